// glxctl's store commands against the private Firebird server of the test fixture (127.0.0.1).
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the trimmed text of one file in the fixture's server folder, or an empty string when it
// cannot be opened, which the test takes to mean the server is not running.
QString ServerFile(const char* name) {
    QFile file(QStringLiteral(GLX_TEST_FIREBIRD_SERVER_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Returns glxctl's exit code, or -1 when it does not finish within 60 seconds or ends abnormally;
// err is filled only on a normal exit, so after a -1 it still holds the previous run's text.
int Glxctl(const QStringList& arguments, QString* err = nullptr) {
    QProcess process;
    process.start(QStringLiteral(GLXCTL_PATH), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    if (err) {
        *err = QString::fromUtf8(process.readAllStandardError());
    }
    return process.exitCode();
}

TEST(GlxctlServerTest, CreatesAndUpgradesThroughTheServer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString port = ServerFile("port");
    ASSERT_FALSE(port.isEmpty()) << "the private server of the test fixture is not running";
    const QString file = dir.filePath(QStringLiteral("GLX.fdb"));
    // Host, port and user are appended after each command's own arguments, so the store file stays
    // the first argument after the subcommand.
    const QStringList server{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("--port"), port,
                             QStringLiteral("--user"), QStringLiteral("SYSDBA")};
    const QStringList password{QStringLiteral("--password-file"),
                               QStringLiteral(GLX_TEST_FIREBIRD_SERVER_DIR "/password")};

    QString err;
    // Create and upgrade both go through the server with the fixture's password file; err is
    // reused, so each assertion prints only the stderr of its own run.
    EXPECT_EQ(Glxctl(QStringList{QStringLiteral("store"), QStringLiteral("create"), file} + server +
                         password,
                     &err),
              0)
        << err.toStdString();
    EXPECT_EQ(Glxctl(QStringList{QStringLiteral("store"), QStringLiteral("upgrade"), file} +
                         server + password,
                     &err),
              0)
        << err.toStdString();

    // Without the password file the default password is tried, which this server refuses.
    EXPECT_NE(Glxctl(QStringList{QStringLiteral("store"), QStringLiteral("upgrade"), file} + server,
                     &err),
              0);
    // The refused login must surface as a connection error on stderr, not just as a non-zero exit
    // code.
    EXPECT_TRUE(err.contains(QStringLiteral("Cannot connect to database ("))) << err.toStdString();
}

} // namespace
