/*
 * Checks how power schemes and their tasks are saved to and loaded from the store, and how the
 * visible-warnings setting goes to an INI file in the data folder. Each test builds a
 * TPowerSchemesDB over the fixture's connection and folder, adds schemes through AddScheme and
 * calls SaveAll. It then reads the result back through a second store's LoadAll or with direct
 * SQL. TSchemeTasksDB is used on its own for the task table: loading a scheme's tasks, deleting
 * one, and a load that stops part way. Failures of the store are checked as a StoreError from
 * writes and as a false return with a message from LoadAll.
 */
#include "console/data/schemes_db.h"
#include "console/data/tests/store_fixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace glx {
namespace {

using testing::StoreFixture;

class SchemesTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        CreateCurrent();
    }

    // Each call gives a fresh store, so a second store reads only what the first wrote to the
    // database and the INI file.
    std::unique_ptr<TPowerSchemesDB> Store() {
        return std::make_unique<TPowerSchemesDB>(params_, Folder());
    }

    // A scheme with settings on every column and two tasks, added to the store's list.
    TPowerScheme* AddScheme(TPowerSchemesDB& store, const std::string& name) {
        // Every setting is set away from its default, so a value lost on the way to the database
        // and back shows up in the load test.
        auto scheme = store.NewScheme();
        scheme->SetName(name);
        scheme->SetDescription("Evenings");
        scheme->SetSetWPS(true);
        scheme->SetVideoTimeoutAC(600);
        scheme->SetVideoTimeoutDC(300);
        scheme->SetSpinDownTimeoutAC(1200);
        scheme->SetSpinDownTimeoutDC(0xFFFFFFF0u);
        scheme->SetIdleActionAC(kPowerActionSleep);
        scheme->SetIdleActionDC(kPowerActionHibernate);
        scheme->SetIdleTimeoutAC(900);
        scheme->SetIdleTimeoutDC(450);
        scheme->SetHibernateTimeoutAC(3600);
        scheme->SetHibernateTimeoutDC(1800);
        scheme->SetIdleActionFlagsAC(0x80000004u);
        scheme->SetIdleActionFlagsDC(0x00000003u);
        scheme->SetPowerPlanID("{A1841308-3541-4FAB-BC81-F71556F20B4A}");
        scheme->SetShowVisibleWarnings("1");
        // Tasks are added in reverse offset order, 1380 then 465, so the load test can check that
        // they come back sorted by offset.
        TSchemeTask* late = scheme->Tasks().Add();
        late->SetTaskType(kTaskShutdown);
        late->SetOffset(1380);
        late->SetIdle(15);
        late->SetRepeat(true);
        TSchemeTask* early = scheme->Tasks().Add();
        early->SetTaskType(kTaskStandby);
        early->SetOffset(465);
        early->SetTaskInfo("note");
        // Ownership passes to the store; the returned pointer is what the tests use after SaveAll
        // to read the ID and revision.
        return store.Add(std::move(scheme));
    }

    int TaskRows() { return Scalar(QStringLiteral("SELECT COUNT(*) FROM SCHEMETASKS")).toInt(); }
};

TEST_F(SchemesTest, SaveAndLoadKeepEverySettingAndTheTasksInOffsetOrder) {
    auto store = Store();
    // The single and double quotes in the name must come back unchanged.
    TPowerScheme* saved = AddScheme(*store, "O'Neil's \"night\"");
    ASSERT_TRUE(store->SaveAll());
    // SaveAll replaces the -1 ID with the database ID, and the first save leaves the revision at
    // 0.
    ASSERT_NE(saved->ID(), -1);
    EXPECT_EQ(saved->Revision(), 0);

    auto loaded = Store();
    ASSERT_TRUE(loaded->LoadAll()) << loaded->LastError().toStdString();
    ASSERT_EQ(loaded->Count(), 1u);
    const TPowerScheme& back = *loaded->Items(0);
    EXPECT_EQ(back.ID(), saved->ID());
    EXPECT_EQ(back.Name(), "O'Neil's \"night\"");
    EXPECT_EQ(back.Description(), "Evenings");
    EXPECT_TRUE(back.SetWPS());
    EXPECT_EQ(back.VideoTimeoutAC(), 600u);
    EXPECT_EQ(back.VideoTimeoutDC(), 300u);
    EXPECT_EQ(back.SpinDownTimeoutAC(), 1200u);
    EXPECT_EQ(back.SpinDownTimeoutDC(), 0xFFFFFFF0u);
    EXPECT_EQ(back.IdleActionAC(), kPowerActionSleep);
    EXPECT_EQ(back.IdleActionDC(), kPowerActionHibernate);
    EXPECT_EQ(back.IdleTimeoutAC(), 900u);
    // The AC idle timeout also shows in the policy block as DozeTimeoutAc.
    EXPECT_EQ(back.Policy().mach.DozeTimeoutAc, 900u);
    EXPECT_EQ(back.IdleTimeoutDC(), 450u);
    EXPECT_EQ(back.HibernateTimeoutAC(), 3600u);
    EXPECT_EQ(back.HibernateTimeoutDC(), 1800u);
    EXPECT_EQ(back.IdleActionFlagsAC(), 0x80000004u);
    EXPECT_EQ(back.IdleActionFlagsDC(), 0x00000003u);
    EXPECT_EQ(back.PowerPlanID(), "{A1841308-3541-4FAB-BC81-F71556F20B4A}");
    EXPECT_EQ(back.ShowVisibleWarnings(), "1");
    EXPECT_FALSE(back.Modified());
    ASSERT_EQ(back.Tasks().Count(), 2u);
    const TSchemeTask& first = *back.Tasks().Items(0);
    EXPECT_EQ(first.Offset(), 465);
    EXPECT_EQ(first.TaskType(), kTaskStandby);
    EXPECT_EQ(first.TaskInfo(), "note");
    EXPECT_EQ(first.SchemeID(), back.ID());
    EXPECT_NE(first.TaskID(), -1);
    // An offset of 465 minutes after midnight is 7:45, the task's time of day.
    EXPECT_EQ(first.TaskTime(), EncodeTime(7, 45, 0));
    const TSchemeTask& second = *back.Tasks().Items(1);
    // The second task, at offset 1380 (23:00), keeps its idle minutes and repeat flag and loads
    // unmodified.
    EXPECT_EQ(second.Offset(), 1380);
    EXPECT_EQ(second.Idle(), 15);
    EXPECT_TRUE(second.Repeat());
    EXPECT_FALSE(second.Modified());

    // Columns the console keeps at 0, the flag word as an unsigned number.
    const auto row = Rows(QStringLiteral("SELECT AUTOSUSPEND, AUTOSHUTDOWN, AUTOHIBERNATE, "
                                         "ONCEONLY, OVERRIDEAFTER, USERIDLE, IDLEACTIONFLAGSAC "
                                         "FROM SCHEMES"))
                         .front();
    // The first six columns read 0; column 6 reads 0x80000004 back as the positive 2147483652, not
    // as a negative 32-bit value.
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(row[column].toInt(), 0) << column;
    }
    EXPECT_EQ(row[6].toLongLong(), 0x80000004LL);
}

TEST_F(SchemesTest, ColumnValuesAreReadAsTheConsoleReadsThem) {
    Exec(QStringLiteral("INSERT INTO SCHEMES (SCHEMENAME, SETWPS, POWERPLANID, IDLEACTIONAC) "
                        "VALUES ('plain', 2, '', 4294967295)"));
    auto store = Store();
    ASSERT_TRUE(store->LoadAll());
    const TPowerScheme& scheme = *store->Items(0);
    EXPECT_EQ(scheme.PowerPlanID(), std::string(kBalancedPowerPlan)); // empty plan: Balanced
    EXPECT_FALSE(scheme.SetWPS());                                    // only 1 is true
    EXPECT_EQ(scheme.ShowVisibleWarnings(), "0");                     // no entry in the file
    // 4294967295 in IDLEACTIONAC is read as the full unsigned 32-bit value.
    EXPECT_EQ(scheme.IdleActionAC(), 0xFFFFFFFFu);
}

TEST_F(SchemesTest, IdleActionIsWrittenAsItsSignExtendedLowByte) {
    auto store = Store();
    TPowerScheme* scheme = AddScheme(*store, "odd");
    // 0x1FF has low byte 0xFF, which sign-extends to -1 and is stored as the unsigned 32-bit
    // 4294967295, so the 0x100 bit is dropped.
    scheme->SetIdleActionAC(0x1FFu);
    ASSERT_TRUE(store->SaveAll());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IDLEACTIONAC FROM SCHEMES")).toLongLong(),
              4294967295LL);
}

TEST_F(SchemesTest, SavingTwiceCountsRevisionInMemoryOnlyAndInsertsTasksOnce) {
    auto store = Store();
    TPowerScheme* scheme = AddScheme(*store, "twice");
    ASSERT_TRUE(store->SaveAll());
    ASSERT_TRUE(store->SaveAll());
    ASSERT_TRUE(store->SaveAll());
    // Three saves: the first stores the scheme, and each of the two later saves adds one to the
    // in-memory revision while the REVISION column stays 0.
    EXPECT_EQ(scheme->Revision(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT REVISION FROM SCHEMES")).toInt(), 0);
    // The two tasks get their IDs on the first save, and later saves do not insert them again.
    EXPECT_EQ(TaskRows(), 2);
    EXPECT_NE(scheme->Tasks().Items(0)->TaskID(), -1);
}

TEST_F(SchemesTest, DeletingAStoredTaskDeletesAtOnceAndFlushesOnSave) {
    // Scheme 5 and tasks 42 and 43 are inserted with fixed IDs so the deleted ID can be checked by
    // value.
    Exec(QStringLiteral("INSERT INTO SCHEMES (ID, SCHEMENAME) VALUES (5, 's')"));
    Exec(QStringLiteral("INSERT INTO SCHEMETASKS (SCHEMETASKID, SCHEMEID, TASKTYPE, TASKTIME, "
                        "TASKTIMEOFFSET, USERIDLE) VALUES (42, 5, 0, NULL, 600, 0)"));
    Exec(QStringLiteral("INSERT INTO SCHEMETASKS (SCHEMETASKID, SCHEMEID, TASKTYPE, TASKTIME, "
                        "TASKTIMEOFFSET, USERIDLE) VALUES (43, 5, 0, NULL, 700, 0)"));
    TSchemeTasksDB tasks(params_);
    tasks.LoadForScheme(5);
    ASSERT_TRUE(tasks.LastError().isEmpty()) << tasks.LastError().toStdString();
    ASSERT_EQ(tasks.Count(), 2u);
    // Items(0) is task 42, which has the lower offset of 600; its row is deleted at once and its
    // ID is held in DeletedIDs until Save.
    tasks.DeleteTask(tasks.Items(0));
    EXPECT_EQ(TaskRows(), 1);
    EXPECT_EQ(tasks.DeletedIDs, std::vector<std::int32_t>{42});
    tasks.Save();
    EXPECT_TRUE(tasks.DeletedIDs.empty());
    EXPECT_TRUE(tasks.LastError().isEmpty());

    // A task that was never saved has no stored ID, so deleting it records nothing.
    TSchemeTasks plain;
    TSchemeTask* unsaved = plain.Add();
    plain.DeleteTask(unsaved);
    EXPECT_TRUE(plain.DeletedIDs.empty());
}

TEST_F(SchemesTest, TaskWithoutATimeOfDayStopsTheLoadAndKeepsTheTasksBefore) {
    // The first task, at offset 60, loads; the second, at offset 2000, more minutes than a day's
    // 1440, is where the load stops with an error.
    Exec(QStringLiteral("INSERT INTO SCHEMETASKS (SCHEMEID, TASKTYPE, TASKTIMEOFFSET, USERIDLE) "
                        "VALUES (9, 0, 60, 0)"));
    Exec(QStringLiteral("INSERT INTO SCHEMETASKS (SCHEMEID, TASKTYPE, TASKTIMEOFFSET, USERIDLE) "
                        "VALUES (9, 0, 2000, 0)"));
    TSchemeTasksDB tasks(params_);
    tasks.LoadForScheme(9);
    EXPECT_TRUE(tasks.LastError().startsWith(QStringLiteral("Cannot access Tasks table (")))
        << tasks.LastError().toStdString();
    // The task read before the failing row stays in the list, and nothing is marked deleted.
    ASSERT_EQ(tasks.Count(), 1u);
    EXPECT_EQ(tasks.Items(0)->Offset(), 60);
    EXPECT_TRUE(tasks.DeletedIDs.empty());
}

TEST_F(SchemesTest, DeleteSchemeTakesItsTasksAndLeavesTheList) {
    auto store = Store();
    TPowerScheme* scheme = AddScheme(*store, "gone");
    AddScheme(*store, "kept");
    ASSERT_TRUE(store->SaveAll());
    // The scheme's row and its two task rows leave the database at once, while the in-memory list
    // still holds both schemes.
    store->DeleteScheme(scheme->ID());
    EXPECT_EQ(store->Count(), 2u);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM SCHEMES")).toInt(), 1);
    EXPECT_EQ(TaskRows(), 2);
}

TEST_F(SchemesTest, VisibleWarningsLiveInTheDataFolderFile) {
    auto store = Store();
    AddScheme(*store, "shown");
    TPowerScheme* hidden = AddScheme(*store, "hidden");
    // Any text other than "1" is written as 0 and read back as "0".
    hidden->SetShowVisibleWarnings("yes"); // anything but "1" is off
    ASSERT_TRUE(store->SaveAll());
    // The INI file has a fixed name in the store's data folder and holds one name=value line per
    // scheme under the schemeVSWstatus section.
    QFile file(QDir(Folder()).filePath(QStringLiteral("GLXschemeVSW.INI")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[schemeVSWstatus]"));
    EXPECT_TRUE(text.contains("shown=1"));
    EXPECT_TRUE(text.contains("hidden=0"));
    auto loaded = Store();
    ASSERT_TRUE(loaded->LoadAll());
    EXPECT_EQ(loaded->FindByName("shown")->ShowVisibleWarnings(), "1");
    EXPECT_EQ(loaded->FindByName("hidden")->ShowVisibleWarnings(), "0");
}

TEST_F(SchemesTest, StoreFailuresPassToTheCaller) {
    TConnectionParams missing = params_;
    missing.databaseFile = Folder() + QStringLiteral("/missing.fdb");
    TPowerSchemesDB store(missing, Folder());
    // AddScheme works only in memory, so it succeeds against the missing file; the failures come
    // from SaveAll and DeleteScheme.
    AddScheme(store, "lost");
    EXPECT_THROW(store.SaveAll(), StoreError);
    EXPECT_THROW(store.DeleteScheme(1), StoreError);
    // LoadAll does not throw: it returns false and leaves its reason in LastError.
    EXPECT_FALSE(store.LoadAll());
    EXPECT_TRUE(store.LastError().startsWith(QStringLiteral("Cannot access schemes table (")));
}

} // namespace
} // namespace glx
