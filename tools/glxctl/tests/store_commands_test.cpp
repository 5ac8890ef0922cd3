/*
 * Runs glxctl's store commands as a separate program through RunGlxctlText and checks each exit
 * code and the exact text it prints. Each test gets a fresh temporary folder from the fixture, and
 * GLX.fdb in it does not exist until a test runs "store create". The tests cover a create followed
 * by two upgrades, the failures (upgrade before create, create twice, a bare "store"), and an
 * upgrade while a DbConnection in this process keeps the same store attached.
 */
#include "console/data/connection.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

class GlxctlStoreTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no command is ever
    // pointed at a folder that was not made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString File() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QTemporaryDir dir_;
};

TEST_F(GlxctlStoreTest, CreateThenUpgradePrintsEveryVersionPassed) {
    const CommandText create =
        RunGlxctlText({QStringLiteral("store"), QStringLiteral("create"), File()});
    ASSERT_EQ(create.exit_code, 0) << create.err.toStdString();

    const CommandText upgrade =
        RunGlxctlText({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err.toStdString();
    // A freshly created store reports version 0, then the upgrade prints one line per version it
    // passes; the list jumps from 13 to 20, so this expected text has to change whenever a new
    // version is added.
    QString expected = QStringLiteral("Store version 0 (System Table missing from Database)\n");
    for (int version : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23, 24, 25}) {
        expected += QStringLiteral("Upgraded to version %1\n").arg(version);
    }
    expected += QStringLiteral("Store is at version 25\n");
    EXPECT_EQ(upgrade.out, expected);

    const CommandText again =
        RunGlxctlText({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    EXPECT_EQ(again.exit_code, 0);
    // A second upgrade passes no version, so only the first and last lines remain.
    EXPECT_EQ(again.out, QStringLiteral("Store version 25\nStore is at version 25\n"));
}

TEST_F(GlxctlStoreTest, FailuresExitNonZeroWithTheMessage) {
    // Upgrade runs before any create here, so the file is missing and the message must name its
    // full path.
    const CommandText missing =
        RunGlxctlText({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Cannot find storage file: ") + File()))
        << missing.err.toStdString();

    ASSERT_EQ(RunGlxctlText({QStringLiteral("store"), QStringLiteral("create"), File()}).exit_code,
              0);
    const CommandText twice =
        RunGlxctlText({QStringLiteral("store"), QStringLiteral("create"), File()});
    EXPECT_NE(twice.exit_code, 0);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("already exists")));

    // A bare "store", with no subcommand and no file, must fail too.
    EXPECT_NE(RunGlxctlText({QStringLiteral("store")}).exit_code, 0);
}

TEST_F(GlxctlStoreTest, UpgradeRunsWhileAnotherProcessHoldsTheStoreOpen) {
    ASSERT_EQ(RunGlxctlText({QStringLiteral("store"), QStringLiteral("create"), File()}).exit_code,
              0);
    TConnectionParams params;
    params.databaseFile = File();
    // held stays attached through the upgrade below, so glxctl has to finish its work beside
    // another open attachment to the same file.
    DbConnection held(params);
    ASSERT_TRUE(held.Open()) << held.LastError().toStdString();

    const CommandText upgrade =
        RunGlxctlText({QStringLiteral("store"), QStringLiteral("upgrade"), File()});
    EXPECT_EQ(upgrade.exit_code, 0) << upgrade.err.toStdString();

    // The held attachment sees the upgraded store.
    int version = 0;
    // The read runs after the upgrade in a transaction of held's own; a failed query or an empty
    // SYSINT is reported through held.Fail, whose LastError text the assertion prints.
    ASSERT_TRUE(held.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT VERSION FROM SYSINT")) || !query.next()) {
            return held.Fail(query.lastError());
        }
        version = query.value(0).toInt();
        return true;
    })) << held.LastError().toStdString();
    EXPECT_EQ(version, 25);
}

} // namespace
} // namespace glx
