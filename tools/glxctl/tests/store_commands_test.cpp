#include "console/data/connection.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

// One run of the glxctl program.
struct CommandRun {
    int exit_code = -1;
    QString out;
    QString err;
};

CommandRun Glxctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(GLXCTL_PATH), arguments);
    CommandRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class GlxctlStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString File() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QTemporaryDir dir_;
};

TEST_F(GlxctlStoreTest, CreateThenUpgradePrintsEveryVersionPassed) {
    const CommandRun create = Glxctl({QStringLiteral("store"), QStringLiteral("create"), File()});
    ASSERT_EQ(create.exit_code, 0) << create.err.toStdString();

    const CommandRun upgrade = Glxctl({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err.toStdString();
    QString expected = QStringLiteral("Store version 0 (System Table missing from Database)\n");
    for (int version : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23, 24}) {
        expected += QStringLiteral("Upgraded to version %1\n").arg(version);
    }
    expected += QStringLiteral("Store is at version 24\n");
    EXPECT_EQ(upgrade.out, expected);

    const CommandRun again = Glxctl({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, QStringLiteral("Store version 24\nStore is at version 24\n"));
}

TEST_F(GlxctlStoreTest, FailuresExitNonZeroWithTheMessage) {
    const CommandRun missing = Glxctl({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Cannot find storage file: ") + File()))
        << missing.err.toStdString();

    ASSERT_EQ(Glxctl({QStringLiteral("store"), QStringLiteral("create"), File()}).exit_code, 0);
    const CommandRun twice = Glxctl({QStringLiteral("store"), QStringLiteral("create"), File()});
    EXPECT_NE(twice.exit_code, 0);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("already exists")));

    EXPECT_NE(Glxctl({QStringLiteral("store")}).exit_code, 0);
}

TEST_F(GlxctlStoreTest, UpgradeRunsWhileAnotherProcessHoldsTheStoreOpen) {
    ASSERT_EQ(Glxctl({QStringLiteral("store"), QStringLiteral("create"), File()}).exit_code, 0);
    TConnectionParams params;
    params.databaseFile = File();
    DbConnection held(params);
    ASSERT_TRUE(held.Open()) << held.LastError().toStdString();

    const CommandRun upgrade = Glxctl({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    EXPECT_EQ(upgrade.exit_code, 0) << upgrade.err.toStdString();

    // The held attachment sees the upgraded store.
    int version = 0;
    ASSERT_TRUE(held.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT VERSION FROM SYSINT")) || !query.next()) {
            return held.Fail(query.lastError());
        }
        version = query.value(0).toInt();
        return true;
    })) << held.LastError().toStdString();
    EXPECT_EQ(version, 24);
}

} // namespace
} // namespace glx
