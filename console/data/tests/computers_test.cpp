/*
 * Tests the computer list, the group list and single PCs against a store at the current version,
 * plus the store-free parts of a PC. Fixture tests use Scalar, Rows and Exec to check the rows
 * behind each call. The free tests use a bare TComputerSettings with a FakeClock to cover the
 * removal wait, dirty marking, status texts, connect addresses, the debug log and history
 * trimming. Parameterised suites give each case a readable name through its PrintTo.
 */
#include "console/data/computer_list.h"
#include "console/data/groups.h"
#include "console/data/tests/store_fixture.h"
#include "shared/model/testing/fake_clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace glx {
namespace {

using testing::StoreFixture;

// A store at the current version with a computer list and a group list on it.
class ComputersTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        CreateCurrent();
    }

    // Declared before context_, so the clock exists when the settings are built from it.
    FakeClock clock_{EncodeDateTime(2024, 3, 5, 14, 30, 15)}; // a Tuesday
    TComputerSettings context_{clock_};
};

// Also reads the ID generator's current value without advancing it and checks that the new PC's ID
// matches it.
TEST_F(ComputersTest, NewPcIsInsertedWithEmptyWeekAndItsIdComesFromTheInsert) {
    TFirebirdComputerList list(context_, params_);
    TComputer* pc = list.AddComputer(QStringLiteral("PC01"), QStringLiteral("10.0.0.1"), 4);
    ASSERT_NE(pc->ID(), -1) << list.LastError().toStdString();
    EXPECT_FALSE(pc->Dirty());
    EXPECT_EQ(pc->ID(), Scalar(QStringLiteral("SELECT GEN_ID(COMPUTERS_ID_GEN, 0) FROM "
                                              "RDB$DATABASE"))
                            .toLongLong());
    const auto rows = Rows(
        QStringLiteral("SELECT APPLYSCHEMEID, DAY1SCHEMEID, DAY2SCHEMEID, DAY3SCHEMEID, "
                       "DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, DAY7SCHEMEID, UPDATEREQD, "
                       "LASTSCHEMENAME, LASTSCHEMEDESC, GROUPID, DISCOVERED, CONNECTED, COMPUTER, "
                       "COMPUTER_UPPER FROM COMPUTERS WHERE ID = ?"),
        {pc->ID()});
    ASSERT_EQ(rows.size(), 1);
    const QVariantList& row = rows.front();
    // All eight schemes (apply plus seven days) start at -1, meaning no scheme.
    for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(row[column].toInt(), -1) << "column " << column;
    }
    EXPECT_EQ(row[8].toInt(), 0);
    EXPECT_EQ(row[9].toString(), QStringLiteral("Unknown"));
    EXPECT_EQ(row[10].toString(), QStringLiteral("Unknown"));
    EXPECT_EQ(row[11].toLongLong(), 4);
    EXPECT_EQ(DateTimeFromValue(row[12]), EncodeDateTime(2024, 3, 5, 14, 30, 15));
    // Connected is not taken from the clock, unlike Discovered.
    EXPECT_EQ(DateTimeFromValue(row[13]), 0); // never connected: the zero date-time
    // COMPUTER_UPPER holds the upper-cased name; "PC01" is already upper case.
    EXPECT_EQ(row[15].toString(), QStringLiteral("PC01"));
}

// Sixteen rows in all; each thread checks that every ID it got back points to a row with the name
// it inserted.
TEST_F(ComputersTest, ConcurrentInsertersEachGetTheirOwnRowsIdentity) {
    constexpr int kPerThread = 8;
    auto insert = [this](const QString& prefix, std::vector<std::pair<QString, qint64>>* made) {
        TFirebirdComputerList list(context_, params_);
        for (int i = 0; i < kPerThread; ++i) {
            const TComputer* pc = list.AddComputer(prefix + QString::number(i), QString(), -1);
            made->emplace_back(pc->ComputerName(), pc->ID());
        }
    };
    std::vector<std::pair<QString, qint64>> first;
    std::vector<std::pair<QString, qint64>> second;
    std::thread a(insert, QStringLiteral("A"), &first);
    std::thread b(insert, QStringLiteral("B"), &second);
    a.join();
    b.join();
    for (const auto* made : {&first, &second}) {
        ASSERT_EQ(made->size(), static_cast<std::size_t>(kPerThread));
        for (const auto& [name, id] : *made) {
            EXPECT_EQ(Scalar(QStringLiteral("SELECT COMPUTER FROM COMPUTERS WHERE ID = ?"), {id})
                          .toString(),
                      name);
        }
    }
}

TEST_F(ComputersTest, SaveAndLoadAllKeepEveryStoredField) {
    TFirebirdComputerList list(context_, params_);
    // The apostrophes in this name and in the scheme name check that text is bound and never
    // pasted into SQL.
    TComputer* pc = list.AddComputer(QStringLiteral("O'Neil-PC"), QStringLiteral("10.0.0.9"), 3);
    pc->SetMACAddress(QStringLiteral("00-1A-2B-3C-4D-5E"));
    pc->SetConnected(EncodeDateTime(2024, 3, 5, 15, 0, 0));
    pc->SetLastSchemeName(QStringLiteral("Night 'quiet'"));
    pc->SetLastSchemeDesc(QStringLiteral("desc"));
    for (int day = 1; day <= 7; ++day) {
        pc->SetDaySchemeID(day, 10 + day);
    }
    // 0xFFFFFFFE checks that a full unsigned 32-bit value survives the round trip.
    pc->SetExecState(0xFFFFFFFEu);
    pc->SetSupportsSuspend(false);
    pc->SetIsInstalled(true);
    pc->SetAutoWake(true);
    pc->SetWeekDays(false);
    pc->SetWakeTime(QStringLiteral("07:30"));
    pc->Jobs().front().SetFrequency(kJobWeekly);
    ASSERT_TRUE(pc->Save()) << pc->StatusText().toStdString();
    EXPECT_FALSE(pc->Dirty());

    TFirebirdComputerList loaded(context_, params_);
    ASSERT_TRUE(loaded.LoadAll()) << loaded.LastError().toStdString();
    ASSERT_EQ(loaded.Count(), 1u);
    const TComputer* back = loaded.Item(0);
    EXPECT_EQ(back->ID(), pc->ID());
    EXPECT_EQ(back->ComputerName(), QStringLiteral("O'Neil-PC"));
    EXPECT_EQ(back->IPAddress(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(back->MACAddress(), QStringLiteral("00-1A-2B-3C-4D-5E"));
    EXPECT_EQ(back->Discovered(), pc->Discovered());
    EXPECT_EQ(back->Connected(), EncodeDateTime(2024, 3, 5, 15, 0, 0));
    EXPECT_EQ(back->LastSchemeName(), QStringLiteral("Night 'quiet'"));
    EXPECT_EQ(back->LastSchemeDesc(), QStringLiteral("desc"));
    for (int day = 1; day <= 7; ++day) {
        EXPECT_EQ(back->DaySchemeID(day), 10 + day);
    }
    EXPECT_TRUE(back->UpdateReqd()); // set by the day changes
    EXPECT_EQ(back->ExecState(), 0xFFFFFFFEu);
    EXPECT_FALSE(back->SupportsSuspend());
    EXPECT_TRUE(back->IsInstalled());
    EXPECT_TRUE(back->AutoWake());
    EXPECT_FALSE(back->WeekDays());
    EXPECT_EQ(back->WakeTime(), QStringLiteral("07:30"));
    EXPECT_EQ(back->GroupID(), 3);
    EXPECT_EQ(back->Jobs().front().Frequency(), kJobWeekly);
    EXPECT_FALSE(back->Jobs().front().Modified());
    EXPECT_FALSE(back->Dirty());
    // The clock's Tuesday selects day 2, whose scheme was set to 10 + 2.
    EXPECT_EQ(back->TodaysScheme(), 12); // Tuesday
}

TEST_F(ComputersTest, JobsChangedIsStoredAsUpdateReqdAndComesBackOnReload) {
    TFirebirdComputerList list(context_, params_);
    TComputer* pc = list.AddComputer(QStringLiteral("PC01"), QString(), -1);
    pc->SetJobsChanged(true);
    // SetJobsChanged does not set UpdateReqd in memory; only the stored column and a reload bring
    // it back.
    EXPECT_FALSE(pc->UpdateReqd());
    ASSERT_TRUE(pc->Save());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT UPDATEREQD FROM COMPUTERS")).toInt(), 1);
    pc->SetJobsChanged(false);
    ASSERT_TRUE(pc->Reload());
    EXPECT_TRUE(pc->UpdateReqd());
}

TEST_F(ComputersTest, JobRowsAreUpdatedInPlaceAndUnknownFrequenciesIgnored) {
    TFirebirdComputerList list(context_, params_);
    TComputer* pc = list.AddComputer(QStringLiteral("PC01"), QString(), -1);
    pc->Jobs().front().SetFrequency(kJobDaily);
    ASSERT_TRUE(pc->Save());
    pc->Jobs().front().SetFrequency(kJobMonthly);
    ASSERT_TRUE(pc->Save());
    // Saving twice updates the one job row instead of adding a second.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM PCJOBS")).toInt(), 1);
    ASSERT_TRUE(pc->LoadJobs());
    EXPECT_EQ(pc->Jobs().front().Frequency(), kJobMonthly);
    // A frequency the code does not know reads back as kJobNever.
    Exec(QStringLiteral("UPDATE PCJOBS SET JOBFREQ = 7"));
    ASSERT_TRUE(pc->LoadJobs());
    EXPECT_EQ(pc->Jobs().front().Frequency(), kJobNever);
}

TEST_F(ComputersTest, FailedSaveKeepsDirtyAndTellsWhy) {
    TFirebirdComputerList list(context_, params_);
    TComputer* pc = list.AddComputer(QStringLiteral("PC01"), QString(), -1);
    // The value is longer than the column allows, so the store refuses the save.
    pc->SetWakeTime(QStringLiteral("far too long for the column"));
    EXPECT_FALSE(pc->Save());
    EXPECT_TRUE(pc->Dirty());
    EXPECT_FALSE(pc->StatusText().isEmpty());
    ASSERT_FALSE(pc->History().empty());
    EXPECT_EQ(pc->History().back().Message, QStringLiteral("Error saving: ") + pc->StatusText());
    pc->SetWakeTime(QStringLiteral("06:00"));
    EXPECT_TRUE(pc->Save());
    EXPECT_FALSE(pc->Dirty());
}

TEST_F(ComputersTest, DeleteIsRefusedDuringAnActivityAndOtherwiseTakesEventsAndJobs) {
    TFirebirdComputerList list(context_, params_);
    TComputer* pc = list.AddComputer(QStringLiteral("PC01"), QString(), -1);
    pc->Jobs().front().SetFrequency(kJobDaily);
    ASSERT_TRUE(pc->Save());
    Exec(QStringLiteral("INSERT INTO PWREVENTS (COMPUTERID, ACTIONTYPE) VALUES (?, 1)"),
         {pc->ID()});
    int changes = 0;
    // Counts list changes; the refused delete must not fire it, the successful one fires it once.
    list.OnChange = [&] { ++changes; };

    pc->SetActivity(TComputer::kInstalling);
    EXPECT_FALSE(list.DeleteComputer(pc));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM COMPUTERS")).toInt(), 1);

    pc->SetActivity(TComputer::kIdle);
    EXPECT_TRUE(list.DeleteComputer(pc));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(changes, 1);
    // The PC's event and job rows go with it.
    for (const char* table : {"COMPUTERS", "PWREVENTS", "PCJOBS"}) {
        EXPECT_EQ(
            Scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt(), 0)
            << table;
    }
}

TEST_F(ComputersTest, DeleteAllComputersKeepsGroupsAndSchemes) {
    TFirebirdComputerList list(context_, params_);
    list.AddComputer(QStringLiteral("PC01"), QString(), -1);
    list.AddComputer(QStringLiteral("PC02"), QString(), -1);
    Exec(QStringLiteral("INSERT INTO SCHEMES (SCHEMENAME) VALUES ('s')"));
    TConsoleUtilsFirebird utils(params_);
    ASSERT_TRUE(utils.DeleteAllComputers()) << utils.LastError().toStdString();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM COMPUTERS")).toInt(), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM SCHEMES")).toInt(), 1);
    // The group row is not touched by deleting every computer.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GROUPS")).toInt(), 1);
}

TEST_F(ComputersTest, FindByNameIgnoresCase) {
    // A plain list with no store behind it; lookups need no database.
    TComputerList list(context_);
    list.AddComputer(QStringLiteral("PC01"), QString(), -1);
    EXPECT_NE(list.FindByName(QStringLiteral("pc01")), nullptr);
    EXPECT_EQ(list.FindByName(QString()), nullptr);
    EXPECT_EQ(list.FindByName(QStringLiteral("pc02")), nullptr);
}

TEST_F(ComputersTest, GroupsLoadMakesTheDefaultGroupOnceAndCountsMembers) {
    Exec(QStringLiteral("DELETE FROM GROUPS"));
    TFirebirdGroupList groups(params_);
    ASSERT_TRUE(groups.Load()) << groups.LastError().toStdString();
    // A second Load finds the default group and does not insert another.
    ASSERT_TRUE(groups.Load());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GROUPS")).toInt(), 1);
    ASSERT_EQ(groups.Count(), 1u);
    EXPECT_EQ(groups.Item(0)->GroupName(), QStringLiteral("Ungrouped Computers"));
    EXPECT_EQ(groups.DefaultGroupID(), groups.Item(0)->GroupID());

    TGroupInfo* office = groups.AddGroup(QStringLiteral("Smith's office"));
    ASSERT_NE(office, nullptr);
    TFirebirdComputerList list(context_, params_);
    list.AddComputer(QStringLiteral("PC01"), QString(), office->GroupID());
    list.AddComputer(QStringLiteral("PC02"), QString(), office->GroupID());
    office->SetGroupName(QStringLiteral("Lab"));
    ASSERT_TRUE(groups.SaveChanged());
    EXPECT_FALSE(office->Changed());

    ASSERT_TRUE(groups.Load());
    ASSERT_NE(groups.FindByName(QStringLiteral("lab")), nullptr);
    // Member counts are taken at load time, so the renamed group reports both PCs and the default
    // group none.
    EXPECT_EQ(groups.FindByName(QStringLiteral("lab"))->MemberCount(), 2);
    EXPECT_EQ(groups.FindByID(groups.DefaultGroupID())->MemberCount(), 0);

    const qint64 lab = groups.FindByName(QStringLiteral("Lab"))->GroupID();
    ASSERT_TRUE(groups.DeleteGroup(lab));
    EXPECT_EQ(groups.FindByID(lab), nullptr);
    // Deleting a group leaves its PCs with the old group ID.
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT COUNT(*) FROM COMPUTERS WHERE GROUPID = ?"), {lab}).toInt(),
        2); // the PCs are not touched
}

TEST(ComputerListTest, WaitForRemovalsWaitsAtMostNineRoundsForABusyPc) {
    FakeClock clock;
    TComputerSettings context(clock);
    TComputerList list(context);
    TComputer* busy = list.AddComputer(QStringLiteral("BUSY"), QString(), -1);
    TComputer* idle = list.AddComputer(QStringLiteral("IDLE"), QString(), -1);
    busy->SetConnectState(TComputer::kBusy);
    idle->SetConnectState(TComputer::kConnectedIdle);
    int waits = 0;
    // Only the busy PC keeps the loop going: 9 rounds of 300 ms, 2.7 s at most.
    list.WaitForRemovals([&](std::chrono::milliseconds span) {
        EXPECT_EQ(span, std::chrono::milliseconds(300));
        ++waits;
    });
    EXPECT_EQ(waits, 9);
    // A PC whose worker lets go during the wait ends it.
    waits = 0;
    list.WaitForRemovals([&](std::chrono::milliseconds) {
        if (++waits == 2) {
            // The second wait lets go of the busy PC, so the loop ends after it.
            busy->SetConnectState(TComputer::kDisconnected);
        }
    });
    EXPECT_EQ(waits, 2);
}

// Setters of stored fields mark the PC dirty only on a real change.
TEST(ComputerFieldsTest, DaySchemeChangesMarkDirtyAndUpdateOnlyWhenDifferent) {
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    // Setting -1 on a day that already holds -1 is no change.
    pc.SetDaySchemeID(3, -1);
    EXPECT_FALSE(pc.Dirty());
    EXPECT_FALSE(pc.UpdateReqd());
    pc.SetDaySchemeID(3, 8);
    EXPECT_TRUE(pc.Dirty());
    EXPECT_TRUE(pc.UpdateReqd());
    EXPECT_TRUE(pc.HasAnyDayScheme());
    EXPECT_FALSE(pc.SameSchemeAllWeek());
    pc.SetConnected(45000.5);
    // SetConnected also updates LastAttempt.
    EXPECT_EQ(pc.LastAttempt(), 45000.5);
}

// What the PC list shows for each engine state.
struct StatusCase {
    int connect_state;
    int activity;
    int service_status;
    bool older;
    const char* text;
};

// Names each test instance in gtest output by its expected text.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.text;
}

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, ShowsTheStateText) {
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    const StatusCase& c = GetParam();
    pc.SetConnectState(c.connect_state);
    pc.SetActivity(c.activity);
    pc.SetClientFacts({c.service_status, c.older, QStringLiteral("3.0.0.9")});
    EXPECT_EQ(pc.StatusDisplayText(), QLatin1String(c.text));
}

// Only with connect state 2 does the service status pick the text, and only there does the older
// flag add the client version.
INSTANTIATE_TEST_SUITE_P(
    States, StatusTextTest,
    ::testing::Values(StatusCase{0, 2, 3, false, "Disconnected"},
                      StatusCase{1, 0, 0, false, "Queued (Initialising)"},
                      StatusCase{1, 3, 0, false, "Queued (Removing client)"},
                      StatusCase{2, 0, 0, false, "Client status unknown"},
                      StatusCase{2, 0, 1, false, "Client not installed"},
                      StatusCase{2, 0, 2, false, "Client not started"},
                      StatusCase{2, 0, 3, false, "Ready"},
                      StatusCase{2, 0, 3, true, "An older client version is running (3.0.0.9)"},
                      StatusCase{2, 0, 4, false, "Client starting"},
                      StatusCase{3, 1, 0, false, "Connecting"},
                      StatusCase{3, 2, 0, false, "Installing client"}));

struct AddressCase {
    const char* name;
    const char* ip;
    const char* expected;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name << " " << c.ip;
}

class ConnectAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ConnectAddressTest, PrefersDnsNamesThenTheAddress) {
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    pc.SetComputerName(QLatin1String(GetParam().name));
    pc.SetIPAddress(QLatin1String(GetParam().ip));
    EXPECT_EQ(pc.ConnectAddress(), QLatin1String(GetParam().expected));
}

// A dotted name is used as is and a plain name falls back to the IP address; a leading double
// backslash is stripped and the name is used even when the address is "Error" or empty.
INSTANTIATE_TEST_SUITE_P(Names, ConnectAddressTest,
                         ::testing::Values(AddressCase{"pc1.example.lan", "10.0.0.1",
                                                       "pc1.example.lan"},
                                           AddressCase{"PC1", "10.0.0.1", "10.0.0.1"},
                                           AddressCase{"\\\\PC1", "Error", "PC1"},
                                           AddressCase{"\\\\PC1.x", "", "PC1.x"}));

TEST(ComputerDebugLogTest, NameCannotLeaveTheLogFolder) {
    FakeClock clock;
    QTemporaryDir dir;
    TComputerSettings context(clock, 6960, {QStringLiteral("Debug-All")});
    TComputer pc(context);
    pc.SetFolder(dir.path());
    // The path parts must not carry the log file out of the temporary folder.
    pc.SetComputerName(QStringLiteral("../../etc/passwd"));
    EXPECT_TRUE(pc.DebugLogOn());
    EXPECT_TRUE(pc.DebugLogFile().startsWith(dir.path() + QLatin1Char('/')));
    EXPECT_FALSE(pc.DebugLogFile().mid(dir.path().size() + 1).contains(QLatin1Char('/')));
    pc.AddHistory(QStringLiteral("hello"));
    QFile log(pc.DebugLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The time stamp comes from the default fake clock.
    EXPECT_EQ(log.readAll(), QByteArray("01/15/2024 09:00:00   hello\n"));
}

// A PC polled for months keeps only its newest history in memory; its debug log keeps it all.
TEST(ComputerHistoryTest, MemoryKeepsTheNewestEntriesAndTheLogKeepsEvery) {
    FakeClock clock;
    QTemporaryDir dir;
    TComputerSettings context(clock, 6960, {QStringLiteral("Debug-All")});
    TComputer pc(context);
    pc.SetFolder(dir.path());
    pc.SetComputerName(QStringLiteral("PC1"));
    constexpr int kEntries = 1000;
    for (int i = 0; i < kEntries; ++i) {
        pc.AddHistory(QString::number(i));
        ASSERT_LE(pc.History().size(), TComputer::kMaxHistory) << i;
    }
    EXPECT_EQ(pc.HistoryAdded(), static_cast<std::uint64_t>(kEntries));
    // Trimming leaves at least nine tenths of the cap, so memory keeps most of the recent history.
    EXPECT_GE(pc.History().size(), TComputer::kMaxHistory * 9 / 10);
    // The ones kept are the newest, in order.
    for (std::size_t i = 0; i < pc.History().size(); ++i) {
        // Example: with 900 kept, entry i holds the number 100 + i.
        EXPECT_EQ(pc.History()[i].Message.toInt(),
                  kEntries - static_cast<int>(pc.History().size() - i))
            << i;
    }
    QFile log(pc.DebugLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One line per entry: the log keeps all 1000 even though memory trimmed them.
    EXPECT_EQ(log.readAll().count('\n'), kEntries);
}

} // namespace
} // namespace glx
