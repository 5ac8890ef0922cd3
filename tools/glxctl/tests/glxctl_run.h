#pragma once

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>

namespace glx {

// One finished run of the glxctl program under test: its exit code and what it printed.
struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs glxctl (GLXCTL_PATH, set by the build) with the arguments and waits up to a minute.
inline CommandRun RunGlxctl(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(GLXCTL_PATH), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

} // namespace glx
