/*
 * Tests TFirebirdDataModule against a store that StoreFixture builds. It covers finding the
 * storage file from a folder and its Settings.ini, connecting, reading the schema version from
 * SYSINT, and stepping that version up to 25. The Upgrade helper hooks SetOnVersionRecorded, so
 * each test sees the versions in the order they are recorded. Several tests use the same hook to
 * change the store between two steps, such as adding groups, a clashing table or a trigger that
 * refuses updates, and so check reuse, rollback and a later resumed start. Results are mostly read
 * back after Disconnect through the fixture's Exec, Scalar and Rows helpers.
 */
#include "console/data/data_module.h"
#include "console/data/schema.h"
#include "console/data/tests/store_fixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <vector>

namespace glx {
namespace {

using testing::StoreFixture;

// Adds two helpers to the store fixture: one runs an upgrade while recording its steps, one reads
// the stored version.
class DataModuleTest : public StoreFixture {
protected:
    // The versions an upgrade records, in order.
    std::vector<int> Upgrade(TFirebirdDataModule& module, bool expect_success = true) {
        // Collected through the callback, so it holds every version the module reported before
        // UpgradeSchema returned, even when the upgrade fails part way.
        std::vector<int> passed;
        module.SetOnVersionRecorded([&](int version) { passed.push_back(version); });
        // A mismatch prints the module's LastError. expect_success=false lets failure tests still
        // get the versions recorded before the failure.
        EXPECT_EQ(module.UpgradeSchema(), expect_success) << module.LastError().toStdString();
        return passed;
    }

    // Reads SYSINT with the fixture's own query rather than the module's GetVersion, so it shows
    // what is actually stored.
    int SysIntVersion() { return Scalar(QStringLiteral("SELECT VERSION FROM SYSINT")).toInt(); }
};

TEST_F(DataModuleTest, MissingFileStopsStartWithItsFullPath) {
    const auto module = TFirebirdDataModule::DataModuleCreate(Folder());
    EXPECT_FALSE(module->Connect());
    const QString expected = QStringLiteral("Cannot find storage file: ") +
                             QDir::cleanPath(QDir(Folder()).filePath(QStringLiteral("GLX.fdb")));
    EXPECT_EQ(module->LastError(), expected);
}

TEST_F(DataModuleTest, SettingsFileChoosesTheStorageFolderAndIsMadeOwnerOnly) {
    const QString settings = QDir(Folder()).filePath(QStringLiteral("Settings.ini"));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Storage]\r\nPath=" + QFile::encodeName(Folder()) + "/db/\r\nPassword=secret\r\n");
    file.close();
    // Starts group- and other-readable, so the final check can show DataModuleCreate strips those
    // bits.
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const auto module = TFirebirdDataModule::DataModuleCreate(Folder());
    EXPECT_EQ(module->ConnectionParams().databaseFile, Folder() + QStringLiteral("/db/GLX.fdb"));
    EXPECT_EQ(module->ConnectionParams().password, QStringLiteral("secret"));
    // The settings give no user, so Sysdba is what the module uses when none is given.
    EXPECT_EQ(module->ConnectionParams().user, QStringLiteral("Sysdba"));
    EXPECT_TRUE(module->ConnectionParams().IsEmbedded());
    // Only the group and other read bits are masked. An empty result means both were removed while
    // the owner's bits are not checked.
    EXPECT_EQ(QFile::permissions(settings) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST_F(DataModuleTest, Version1StoreReachesCurrentVersionInOneStartWithItsDataMoved) {
    CreateVersion1();
    // Two PCs with a single scheme each (one never given any) and one already named in upper case.
    Exec(QStringLiteral("INSERT INTO COMPUTERS (COMPUTER, APPLYSCHEMEID) VALUES ('pc01', 7)"));
    Exec(QStringLiteral("INSERT INTO COMPUTERS (COMPUTER, APPLYSCHEMEID) VALUES ('Pc02', NULL)"));

    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect()) << module.LastError().toStdString();
    // A store without SYSINT reads as version 0 and says why, yet Connect itself succeeded.
    EXPECT_EQ(module.GetVersion(), 0);
    EXPECT_EQ(module.LastError(), QStringLiteral("System Table missing from Database"));
    // Starts at 2 because the store begins at version 1, and jumps from 13 to 20, so versions 14
    // to 19 are never recorded on the way.
    const std::vector<int> expected{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23, 24, 25};
    EXPECT_EQ(Upgrade(module), expected);
    EXPECT_EQ(module.GetVersion(), 25);
    module.Disconnect();

    // Exactly one version row, so each step updates it rather than adding rows.
    EXPECT_EQ(Rows(QStringLiteral("SELECT VERSION FROM SYSINT")).size(), 1);
    EXPECT_EQ(SysIntVersion(), 25);
    // Step 2 to 3: each PC's days take its single scheme.
    const auto days = Rows(QStringLiteral(
        "SELECT COMPUTER, DAY1SCHEMEID, DAY2SCHEMEID, DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, "
        "DAY6SCHEMEID, DAY7SCHEMEID, COMPUTER_UPPER, GROUPID FROM COMPUTERS ORDER BY COMPUTER"));
    // The checks below expect 'Pc02' at index 0 and 'pc01' at index 1 in this ordering.
    ASSERT_EQ(days.size(), 2);
    // The default group that step 13 to 20 created or reused.
    const qlonglong group = Scalar(QStringLiteral("SELECT GROUPID FROM GROUPS WHERE GROUPNAME = ?"),
                                   {QStringLiteral("Ungrouped Computers")})
                                .toLongLong();
    // Columns 1 to 7 of the query are DAY1SCHEMEID to DAY7SCHEMEID. Column 8 is COMPUTER_UPPER and
    // column 9 is GROUPID.
    for (int day = 1; day <= 7; ++day) {
        EXPECT_EQ(days[0][day].toLongLong(), -1) << "day " << day; // Pc02 had no scheme
        // 'pc01' had APPLYSCHEMEID 7, so all seven days copy 7.
        EXPECT_EQ(days[1][day].toLongLong(), 7) << "day " << day;
    }
    // Step 12 to 13 fills the upper-case copy, step 13 to 20 moves both PCs into the default group.
    EXPECT_EQ(days[0][8].toString(), QStringLiteral("PC02"));
    EXPECT_EQ(days[1][8].toString(), QStringLiteral("PC01"));
    EXPECT_EQ(days[0][9].toLongLong(), group);
    EXPECT_EQ(days[1][9].toLongLong(), group);
    // Guards the two equalities above: a missing group and a missing GROUPID could both read as 0
    // and still match.
    EXPECT_GT(group, 0);
    // The day columns end NOT NULL without a default, as if they had been added that way.
    const auto flags = Rows(QStringLiteral(
        "SELECT RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE FROM "
        "RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME = 'COMPUTERS' AND RF.RDB$FIELD_NAME STARTING WITH 'DAY'"));
    // STARTING WITH 'DAY' must find exactly the seven day columns and no other DAY-prefixed field.
    ASSERT_EQ(flags.size(), 7);
    for (const auto& row : flags) {
        // A null flag of 1 marks NOT NULL. The two null default sources cover both the column and
        // its domain.
        EXPECT_EQ(row[0].toInt(), 1);
        EXPECT_TRUE(row[1].isNull());
        EXPECT_TRUE(row[2].isNull());
    }
    // The lookup index of the newest event is there; nothing else of the schema changed its
    // version.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?"),
                     {QStringLiteral("IDX_PWREVENTS_LASTEVENT")})
                  .toInt(),
              1);
}

TEST_F(DataModuleTest, EmptyVersion1StoreUpgradesAndNewRowsNeedTheirDays) {
    CreateVersion1();
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    Upgrade(module);
    module.Disconnect();
    EXPECT_EQ(SysIntVersion(), 25);
    // One group even with no PCs: the default group is made by the upgrade itself.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GROUPS")).toInt(), 1);
    // Without a default the day columns must be given, as the console's insert always does.
    DbConnection connection(params_);
    // When exec fails, the lambda's result comes from Fail, which is given the SQL error. The test
    // expects the whole call to report false.
    const bool inserted = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("INSERT INTO COMPUTERS (COMPUTER) VALUES ('x')")) ||
               connection.Fail(query.lastError());
    });
    // Refused because DAY1SCHEMEID to DAY7SCHEMEID are NOT NULL with no default and the insert
    // omits them.
    EXPECT_FALSE(inserted);
}

TEST_F(DataModuleTest, ExistingDefaultGroupIsReusedAtStep13) {
    CreateVersion1();
    Exec(QStringLiteral("INSERT INTO COMPUTERS (COMPUTER, APPLYSCHEMEID) VALUES ('pc01', 1)"));
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    qlonglong made = 0;
    module.SetOnVersionRecorded([&](int version) {
        // Runs once version 10 is recorded, well before step 13 to 20 looks for the default group.
        // 'Other' goes in first so the default group is not simply the first row, and MAX(GROUPID)
        // then picks the one just made.
        if (version == 10) {
            Exec(QStringLiteral("INSERT INTO GROUPS (GROUPNAME) VALUES ('Other')"));
            Exec(QStringLiteral("INSERT INTO GROUPS (GROUPNAME) VALUES ('Ungrouped Computers')"));
            made = Scalar(QStringLiteral("SELECT MAX(GROUPID) FROM GROUPS")).toLongLong();
        }
    });
    ASSERT_TRUE(module.UpgradeSchema()) << module.LastError().toStdString();
    module.Disconnect();
    // Still one group of that name: the step reused the existing one instead of adding another.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GROUPS WHERE GROUPNAME = ?"),
                     {QStringLiteral("Ungrouped Computers")})
                  .toInt(),
              1);
    // The PC joined the group made in the hook.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUPID FROM COMPUTERS")).toLongLong(), made);
}

TEST_F(DataModuleTest, EmptySysIntReadsAsZeroAndTheUpgradeFails) {
    CreateVersion1();
    // SYSINT exists but has no row, which reads as version 0 with a different message than a
    // missing table.
    Exec(QStringLiteral("CREATE TABLE SYSINT (\"VERSION\" SMALLINT)"));
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    EXPECT_EQ(module.GetVersion(), 0);
    EXPECT_EQ(module.LastError(), QStringLiteral("Unable to determine DB version"));
    // Nothing recorded: the first step fails while creating SYSINT, which already exists.
    EXPECT_TRUE(Upgrade(module, false).empty());
    EXPECT_TRUE(module.LastError().startsWith(QStringLiteral("Failed creating SysInt table: ")))
        << module.LastError().toStdString();
}

// A version that no step handles fails at once and stays as it is.
class UnhandledVersionTest : public DataModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnhandledVersionTest, FailsWithAMessageAndKeepsTheVersion) {
    // Starts from the current schema and overwrites only the version number.
    CreateCurrent();
    Exec(QStringLiteral("UPDATE SYSINT SET VERSION = ?"), {GetParam()});
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    // Fails before any step runs, and the error contains the unhandled number.
    EXPECT_TRUE(Upgrade(module, false).empty());
    EXPECT_TRUE(module.LastError().contains(QString::number(GetParam())))
        << module.LastError().toStdString();
    module.Disconnect();
    EXPECT_EQ(SysIntVersion(), GetParam());
}

// 14, 17 and 19 lie in the gap the upgrade jumps over. 26 and 200 lie above the current version
// 25.
INSTANTIATE_TEST_SUITE_P(Versions, UnhandledVersionTest, ::testing::Values(14, 17, 19, 26, 200));

TEST_F(DataModuleTest, FailingStepRollsBackItsEarlierStatementsAndKeepsTheVersion) {
    CreateVersion1();
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    // At version 9 a table GROUPS already exists: step 9 to 10 creates its generator first and
    // then fails on the table.
    module.SetOnVersionRecorded([&](int version) {
        // The hook runs just after 9 is recorded and before step 9 to 10 starts, so the clash is
        // in place for that step.
        if (version == 9) {
            Exec(QStringLiteral("CREATE TABLE GROUPS (X INTEGER)"));
        }
    });
    EXPECT_FALSE(module.UpgradeSchema());
    EXPECT_TRUE(module.LastError().startsWith(QStringLiteral("Failed upgrading tables: ")))
        << module.LastError().toStdString();
    // The failed step records nothing, so the store stays at 9.
    EXPECT_EQ(module.GetVersion(), 9);
    module.Disconnect();
    // No generator left: its creation ran in the same transaction as the failing CREATE TABLE and
    // was rolled back with it.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$GENERATORS WHERE "
                                    "RDB$GENERATOR_NAME = 'GROUPS_GROUPID_GEN'"))
                  .toInt(),
              0);
}

// Step 2 to 3 runs in two transactions. A failure in the second, which fills the day columns,
// leaves version 2, and a later UpgradeSchema call must finish the step.
TEST_F(DataModuleTest, WeekColumnsStepFinishesOnTheNextStartAfterItsSecondTransactionFailed) {
    CreateVersion1();
    Exec(QStringLiteral("INSERT INTO COMPUTERS (COMPUTER, APPLYSCHEMEID) VALUES ('pc01', 5)"));
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    // A trigger that refuses every update makes the fill of the day columns fail.
    module.SetOnVersionRecorded([&](int version) {
        // The trigger exists before step 2 to 3 starts, so every UPDATE of COMPUTERS in that step
        // raises NO_UPDATE.
        if (version == 2) {
            Exec(QStringLiteral("CREATE EXCEPTION NO_UPDATE 'no update'"));
            Exec(QStringLiteral("CREATE TRIGGER REFUSE FOR COMPUTERS BEFORE UPDATE AS BEGIN "
                                "EXCEPTION NO_UPDATE; END"));
        }
    });
    EXPECT_FALSE(module.UpgradeSchema());
    // Version stays 2 although the first transaction of the step may already be committed.
    EXPECT_EQ(module.GetVersion(), 2);
    Exec(QStringLiteral("DROP TRIGGER REFUSE"));
    // Clears the hook so the second run does not recreate the trigger.
    module.SetOnVersionRecorded({});
    EXPECT_TRUE(module.UpgradeSchema()) << module.LastError().toStdString();
    module.Disconnect();
    // The rerun copied APPLYSCHEMEID 5 into the days.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DAY7SCHEMEID FROM COMPUTERS")).toLongLong(), 5);
}

TEST_F(DataModuleTest, TableAndFieldLookups) {
    CreateCurrent();
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect());
    // Lookups ignore the case of the given name.
    EXPECT_TRUE(module.TableExists(QStringLiteral("computers")));
    EXPECT_TRUE(module.TableExists(QStringLiteral("PWREVENTS")));
    // Only tables count, not views.
    EXPECT_FALSE(module.TableExists(QStringLiteral("GROUPTOTALS"))); // a view
    EXPECT_FALSE(module.TableExists(QStringLiteral("NOSUCH")));
    // A name holding quotes is looked up as a name and matches nothing.
    EXPECT_FALSE(module.TableExists(QStringLiteral("x' OR 'a'='a")));
    EXPECT_TRUE(module.FieldExists(QStringLiteral("sysint"), QStringLiteral("version")));
    EXPECT_TRUE(module.FieldExists(QStringLiteral("SCHEMES"), QStringLiteral("POWERPLANID")));
    // Absent in the current schema, so FieldExists reports false for a real table with an unknown
    // field.
    EXPECT_FALSE(module.FieldExists(QStringLiteral("SCHEMES"), QStringLiteral("SUSPENDAFTER")));
}

TEST_F(DataModuleTest, GroupTotalsCountsAnEmptyGroupAsZero) {
    CreateCurrent();
    Exec(QStringLiteral("INSERT INTO GROUPS (GROUPNAME) VALUES ('Empty')"));
    const auto rows =
        Rows(QStringLiteral("SELECT TRIM(GROUPNAME), TOTALPCS FROM GROUPTOTALS ORDER BY 1"));
    // Two rows: the default group from the current schema plus 'Empty'. ORDER BY 1 sorts by the
    // trimmed name, so 'Empty' comes first.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("Empty"));
    EXPECT_EQ(rows[0][1].toInt(), 0);
}

TEST_F(DataModuleTest, CreateRefusesAnExistingFile) {
    CreateVersion1();
    QString error;
    EXPECT_FALSE(CreateVersion1Database(params_, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("already exists")));
}

} // namespace
} // namespace glx
