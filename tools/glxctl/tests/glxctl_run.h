#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>

namespace glx {

// One finished run of the glxctl program under test: its exit code (-1 when it crashed or did
// not end within a minute) and what it printed, as Qt texts.
struct CommandText {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs glxctl (GLXCTL_PATH, set by the build) with the arguments in the environment and waits up
// to a minute; a run that does not end by then is killed and fails the test.
inline CommandText
RunGlxctlText(const QStringList& args,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GLXCTL_PATH), args);
    CommandText run;
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished) << "glxctl " << args.join(QLatin1Char(' ')).toStdString();
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The same with the texts as standard strings.
struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline CommandRun RunGlxctl(const QStringList& args) {
    const CommandText run = RunGlxctlText(args);
    return {run.exit_code, run.out.toStdString(), run.err.toStdString()};
}

} // namespace glx
