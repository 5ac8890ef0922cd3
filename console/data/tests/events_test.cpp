/*
 * Tests power-event collection into the PWREVENTS table, the on-disk keeping of events the store
 * refuses, a PC's last event time, wake marking, and database backup naming and copying. Each
 * EventsTest starts from a freshly created store holding one PC. ScriptedEvents plays the client:
 * each test sets its answer with Answer, and CollectEvents pulls events from it. Event blocks are
 * built with TActionLogStreamWriter, so every record a test stores is a plain TPOAction. The clock
 * is fixed, so stored wake-invoke times can be compared exactly with clock_.Now().
 */
#include "console/data/backup.h"
#include "console/data/computer_list.h"
#include "console/data/event_spool.h"
#include "console/data/power_events.h"
#include "console/data/tests/store_fixture.h"
#include "shared/model/testing/fake_clock.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace glx {
namespace {

using testing::StoreFixture;

// A client's answers to "EVENTS", recorded with the since-value it was asked with.
class ScriptedEvents : public IEventsSource {
public:
    // Each call records the since-value before answering, so tests can check both how often the
    // client was asked and from what time.
    bool GetEvents(std::string& reply, std::string& block, TDateTime since) override {
        asked_since.push_back(since);
        reply = reply_;
        block = block_;
        return ok_;
    }
    // The answer holds for every later GetEvents until it is changed.
    void Answer(bool ok, std::string reply, std::string block = {}) {
        ok_ = ok;
        reply_ = std::move(reply);
        block_ = std::move(block);
    }
    std::vector<TDateTime> asked_since;

private:
    bool ok_ = true;
    std::string reply_ = "NONE";
    std::string block_;
};

// An action log block holding the given records as they stand.
std::string Block(const std::vector<TPOAction>& actions) {
    // Records go into the stream in the given order, which is the form a client sends after an
    // "OK" reply.
    TActionLogStreamWriter writer;
    for (const TPOAction& action : actions) {
        writer.AppendRecord(action);
    }
    return writer.Stream();
}

class EventsTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        CreateCurrent();
        list_ = std::make_unique<TFirebirdComputerList>(context_, params_);
        pc_ = list_->AddComputer(QStringLiteral("PC01"), QStringLiteral("10.0.0.1"), -1);
        // Every test needs a stored PC, so the test stops here if AddComputer gave back ID -1.
        ASSERT_NE(pc_->ID(), -1);
    }

    int EventCount() { return Scalar(QStringLiteral("SELECT COUNT(*) FROM PWREVENTS")).toInt(); }

    FakeClock clock_{EncodeDateTime(2024, 3, 5, 14, 30, 15)};
    // Built from clock_, so it must stay declared after clock_, because members are initialised in
    // declaration order.
    TComputerSettings context_{clock_};
    std::unique_ptr<TFirebirdComputerList> list_;
    TComputer* pc_ = nullptr;
    ScriptedEvents client_;
};

TEST_F(EventsTest, NoneLeavesTheTableAsItIsAndCountsAsSuccess) {
    client_.Answer(true, "NONE");
    EXPECT_TRUE(pc_->CollectEvents(client_));
    EXPECT_EQ(EventCount(), 0);
    ASSERT_EQ(client_.asked_since.size(), 1u);
    // A PC with no stored events is asked for everything since the zero date-time.
    EXPECT_EQ(client_.asked_since.front(), 0);

    // When the client call fails, the collection fails and nothing is written.
    client_.Answer(false, "");
    EXPECT_FALSE(pc_->CollectEvents(client_));
    EXPECT_EQ(EventCount(), 0);
}

TEST_F(EventsTest, ActionsBecomeRowsWithDurationAndCompletion) {
    // The 700 ms are dropped on storing, which the checks below show as whole-second times.
    const TDateTime sleep = EncodeDateTime(2024, 3, 4, 22, 0, 0, 700);
    const TDateTime wake = EncodeDateTime(2024, 3, 5, 6, 0, 0, 700);
    const TDateTime open = EncodeDateTime(2024, 3, 5, 12, 0, 0);
    client_.Answer(true, "OK",
                   Block({{kActionAutomaticSuspend, sleep, wake}, {kActionShutdown, open, 0}}));
    ASSERT_TRUE(pc_->CollectEvents(client_)) << pc_->StatusText().toStdString();

    const auto rows = Rows(QStringLiteral("SELECT COMPUTERID, ACTIONTYPE, SLEEPDATETIME, "
                                          "WAKEDATETIME, DURATION, COMPLETED FROM PWREVENTS ORDER "
                                          "BY SLEEPDATETIME"));
    ASSERT_EQ(rows.size(), 2);
    // Eight hours: the duration is 12/30/1899 08:00:00; times keep whole seconds.
    EXPECT_EQ(rows[0][0].toLongLong(), pc_->ID());
    EXPECT_EQ(rows[0][1].toInt(), 4);
    EXPECT_EQ(DateTimeFromValue(rows[0][2]), EncodeDateTime(2024, 3, 4, 22, 0, 0));
    EXPECT_EQ(DateTimeFromValue(rows[0][3]), EncodeDateTime(2024, 3, 5, 6, 0, 0));
    EXPECT_EQ(rows[0][4].toDateTime().date(), QDate(1899, 12, 30));
    EXPECT_EQ(rows[0][4].toDateTime().time(), QTime(8, 0, 0));
    EXPECT_EQ(rows[0][5].toInt(), 1);
    // Not back yet: wake and duration at the zero date-time, not completed.
    EXPECT_EQ(rows[1][1].toInt(), 0);
    EXPECT_EQ(rows[1][3].toDateTime().date(), QDate(1899, 12, 30));
    EXPECT_EQ(rows[1][3].toDateTime().time(), QTime(0, 0, 0));
    EXPECT_EQ(rows[1][4].toDateTime().time(), QTime(0, 0, 0));
    EXPECT_EQ(rows[1][5].toInt(), 0);

    // The next poll asks from the newest stored sleep time.
    client_.Answer(true, "NONE");
    EXPECT_TRUE(pc_->CollectEvents(client_));
    // The newest stored sleep time is open, not the March 4 sleep, and open has no milliseconds,
    // so the exact comparison survives the truncation to seconds.
    EXPECT_EQ(client_.asked_since.back(), open);
    EXPECT_EQ(pc_->LastEventTime(), open);
}

TEST_F(EventsTest, InvalidStreamIsReportedAndNothingIsStored) {
    // A valid two-record block with its last 5 bytes cut off must be rejected just like text that
    // is no block at all.
    std::string truncated = Block({{kActionShutdown, 45000.5, 45000.7}, {1, 45001.0, 0}});
    truncated.resize(truncated.size() - 5);
    for (const std::string& block : {std::string("garbage"), truncated}) {
        client_.Answer(true, "OK", block);
        // The status is cleared first, so the message seen below must come from this collection.
        pc_->SetStatusText(QString());
        EXPECT_FALSE(pc_->CollectEvents(client_));
        EXPECT_EQ(pc_->StatusText(), QStringLiteral("Invalid power action file received"));
    }
    EXPECT_EQ(EventCount(), 0);
}

TEST_F(EventsTest, FailingRowKeepsTheRowsBeforeIt) {
    Exec(QStringLiteral("CREATE EXCEPTION BAD_ROW 'refused'"));
    // The trigger raises an error on the third record only, so the store fails partway through the
    // block.
    Exec(QStringLiteral("CREATE TRIGGER REFUSE_99 FOR PWREVENTS BEFORE INSERT AS BEGIN IF "
                        "(NEW.ACTIONTYPE = 99) THEN EXCEPTION BAD_ROW; END"));
    client_.Answer(
        true, "OK",
        Block({{1, 45000.1, 45000.2}, {2, 45000.3, 0}, {99, 45000.4, 0}, {1, 45000.5, 0}}));
    EXPECT_FALSE(pc_->CollectEvents(client_));
    EXPECT_TRUE(pc_->StatusText().contains(QStringLiteral("refused")))
        << pc_->StatusText().toStdString();
    // No spool folder is set here, so the two rows before the refused one stay and the rest are
    // lost.
    EXPECT_EQ(EventCount(), 2);
}

// The client forgets what it hands over: what the store refuses is kept beside it and stored by a
// later collection, once, before anything new is asked for.
TEST_F(EventsTest, UnstoredEventsAreKeptAndStoredOnceLater) {
    // With a spool folder, the records the store does not take are written to disk instead of
    // being lost.
    context_.SetEventSpoolFolder(Folder().toStdString() + "/spool");
    // REFUSE_EVENTS acts as a switch: the trigger refuses type 99 only while this table has a row.
    Exec(QStringLiteral("CREATE TABLE REFUSE_EVENTS (X INTEGER)"));
    Exec(QStringLiteral("CREATE EXCEPTION BAD_ROW 'refused'"));
    Exec(QStringLiteral("CREATE TRIGGER REFUSE_99 FOR PWREVENTS BEFORE INSERT AS BEGIN IF "
                        "(NEW.ACTIONTYPE = 99 AND EXISTS (SELECT 1 FROM REFUSE_EVENTS)) THEN "
                        "EXCEPTION BAD_ROW; END"));
    Exec(QStringLiteral("INSERT INTO REFUSE_EVENTS (X) VALUES (1)"));
    const std::filesystem::path spool = pc_->EventSpoolFile();
    ASSERT_FALSE(spool.empty());

    client_.Answer(
        true, "OK",
        Block({{1, 45000.1, 45000.2}, {2, 45000.3, 0}, {99, 45000.4, 0}, {1, 45000.5, 0}}));
    EXPECT_FALSE(pc_->CollectEvents(client_));
    // 4 records arrived and 2 were stored, so the refused one and the one after it, 2 of 4, were
    // kept.
    EXPECT_TRUE(pc_->EventsError().contains(QStringLiteral("2 of 4 kept")))
        << pc_->EventsError().toStdString();
    EXPECT_TRUE(pc_->EventsError().contains(QStringLiteral("refused")))
        << pc_->EventsError().toStdString();
    EXPECT_EQ(EventCount(), 2);
    EXPECT_TRUE(std::filesystem::exists(spool));

    // Still refused: the kept ones stay kept and the client is not asked for more.
    client_.Answer(true, "OK", Block({{1, 45002.0, 0}}));
    // The kept records are retried before the client is asked. They are refused again, so
    // GetEvents is not called and asked_since stays at one entry.
    EXPECT_FALSE(pc_->CollectEvents(client_));
    EXPECT_EQ(client_.asked_since.size(), 1u);
    EXPECT_TRUE(pc_->EventsError().contains(QStringLiteral("2 of 2 kept")))
        << pc_->EventsError().toStdString();
    EXPECT_EQ(EventCount(), 2);

    // The store takes them again: the kept ones go in first, then the new one; each once.
    Exec(QStringLiteral("DELETE FROM REFUSE_EVENTS"));
    // With the switch off, the kept records are stored first. The client is then asked from their
    // newest sleep time, 45000.5, and its record at 45002.0 is stored.
    ASSERT_TRUE(pc_->CollectEvents(client_)) << pc_->EventsError().toStdString();
    EXPECT_TRUE(pc_->EventsError().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(spool));
    // Stored times keep whole seconds only, so the match allows one second, 1/86400 of a day.
    EXPECT_NEAR(client_.asked_since.back(), 45000.5, 1.0 / 86400);
    // One more collection shows the deleted spool file is not replayed, so each event appears
    // exactly once below.
    client_.Answer(true, "NONE");
    ASSERT_TRUE(pc_->CollectEvents(client_));
    const auto rows = Rows(QStringLiteral("SELECT ACTIONTYPE, SLEEPDATETIME FROM PWREVENTS ORDER "
                                          "BY SLEEPDATETIME"));
    std::vector<std::pair<int, TDateTime>> stored;
    for (const auto& row : rows) {
        stored.emplace_back(row[0].toInt(), DateTimeFromValue(row[1]));
    }
    const std::vector<std::pair<int, TDateTime>> expected{
        {1, 45000.1}, {2, 45000.3}, {99, 45000.4}, {1, 45000.5}, {1, 45002.0}};
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stored[i].first, expected[i].first) << i;
        EXPECT_NEAR(stored[i].second, expected[i].second, 1.0 / 86400) << i;
    }
}

// A PC found without kept events is not looked for on disk at every collection, but a reload
// (another console may have polled it and kept some) looks again.
TEST_F(EventsTest, KeptEventsLeftByAnotherConsoleAreStoredAfterAReload) {
    context_.SetEventSpoolFolder(Folder().toStdString() + "/spool");
    client_.Answer(true, "NONE");
    // This collection finds no kept events, so later collections skip the disk check until the PC
    // is reloaded.
    ASSERT_TRUE(pc_->CollectEvents(client_));
    const std::filesystem::path spool = pc_->EventSpoolFile();
    {
        // A second spool on the same folder writes two records for this PC, as another console
        // would. The scope closes it before the reload, and an empty string from Write means
        // success.
        TEventSpool other(spool.parent_path());
        ASSERT_TRUE(other.Open(true, nullptr));
        ASSERT_EQ(
            other.Write({pc_->ID(), pc_->ComputerName()}, {{1, 45000.1, 45000.2}, {2, 45000.3, 0}}),
            "");
    }
    // After the reload, the next collection looks on disk again and stores the two records even
    // though the client answers "NONE".
    pc_->Reload();
    ASSERT_TRUE(pc_->CollectEvents(client_)) << pc_->EventsError().toStdString();
    EXPECT_EQ(EventCount(), 2);
    EXPECT_FALSE(std::filesystem::exists(spool));
}

TEST_F(EventsTest, LastEventTimeIsThePcsOwnNewestSleep) {
    // A second PC whose row below is the newest of all shows that LastEventTime reads only its own
    // PC's rows.
    TComputer* other = list_->AddComputer(QStringLiteral("PC02"), QString(), -1);
    // Read once with no rows, 0 is kept, which is why the inserts below do not show until
    // ForgetLastEventTime.
    EXPECT_EQ(pc_->LastEventTime(), 0);
    const QString insert = QStringLiteral("INSERT INTO PWREVENTS (COMPUTERID, ACTIONTYPE, "
                                          "SLEEPDATETIME, COMPLETED) VALUES (?, 1, ?, 0)");
    Exec(insert, {pc_->ID(), TimestampValue(EncodeDateTime(2024, 1, 2, 3, 4, 5))});
    Exec(insert, {pc_->ID(), TimestampValue(EncodeDateTime(2024, 2, 2, 3, 4, 5))});
    Exec(insert, {other->ID(), TimestampValue(EncodeDateTime(2024, 3, 2, 3, 4, 5))});
    // Once read, the time is kept (and moved on by the PC's own collections); rows written behind
    // its back are read when it is told to forget it.
    EXPECT_EQ(pc_->LastEventTime(), 0);
    pc_->ForgetLastEventTime();
    EXPECT_EQ(pc_->LastEventTime(), EncodeDateTime(2024, 2, 2, 3, 4, 5));
}

// 45000.25 and 45000.5 fall at whole hours (6:00 and 12:00), so they survive the truncation to
// seconds and compare exactly.
TEST_F(EventsTest, StoredEventsComeBackAsClosedActionRecords) {
    client_.Answer(true, "OK",
                   Block({{kActionHibernated, 45000.25, 45000.5}, {kActionSuspended, 45001.0, 0}}));
    ASSERT_TRUE(pc_->CollectEvents(client_));
    TActionLogReader reader;
    ASSERT_TRUE(pc_->ReadStoredEvents(reader));
    ASSERT_TRUE(reader.IsValid());
    ASSERT_EQ(reader.Count(), 2u);
    EXPECT_EQ(reader.Items(0)->ActionCode, kActionHibernated);
    EXPECT_EQ(reader.Items(0)->StartTime, 45000.25);
    EXPECT_EQ(reader.Items(0)->EndTime, 45000.5);
    EXPECT_EQ(reader.Items(1)->ActionCode, kActionSuspended);
    EXPECT_EQ(reader.Items(1)->EndTime, 0);
}

// A moment that does not exist on the local clock (a daylight-saving gap) is stored and read back
// as the same wall-clock time.
TEST_F(EventsTest, WallClockTimesSurviveADaylightSavingGap) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // In Europe/Berlin, clocks on 31 March 2024 jump from 02:00 to 03:00, so 02:30:15 never occurs
    // locally. The exact equality requires that the time comes back unshifted.
    const TDateTime gap = EncodeDateTime(2024, 3, 31, 2, 30, 15);
    client_.Answer(true, "OK", Block({{kActionAutomaticSuspend, gap, 0}}));
    ASSERT_TRUE(pc_->CollectEvents(client_));
    EXPECT_EQ(pc_->LastEventTime(), gap);
}

TEST_F(EventsTest, MarkWakeSentStampsTheSelectedPcOnly) {
    // Every PC gets a response time, so the test can see MarkWakeSent clear it to null for the
    // target.
    Exec(QStringLiteral("UPDATE COMPUTERS SET WOL_RESPONSETIME = CURRENT_TIMESTAMP"));
    TUpdatePC updater(params_, clock_);
    // With no target set, the call succeeds and changes no row.
    EXPECT_TRUE(updater.MarkWakeSent()); // no PC selected: nothing happens
    EXPECT_EQ(Scalar(QStringLiteral("SELECT WOL_INVOKED FROM COMPUTERS")).toInt(), 0);

    updater.SetTarget(pc_->ID());
    ASSERT_TRUE(updater.MarkWakeSent()) << updater.LastError().toStdString();
    const auto row = Rows(QStringLiteral("SELECT WOL_INVOKED, WOL_RESPONSETIME, WOL_INVOKETIME "
                                         "FROM COMPUTERS"))
                         .front();
    EXPECT_EQ(row[0].toInt(), 1);
    EXPECT_TRUE(row[1].isNull());
    // The invoke time comes from the injected clock, so it matches clock_.Now() exactly.
    EXPECT_EQ(DateTimeFromValue(row[2]), clock_.Now());
}

TEST_F(EventsTest, MarkWakeSentFailureGoesToTheLog) {
    TConnectionParams wrong = params_;
    // Pointing at a file that does not exist makes the update fail when it connects.
    wrong.databaseFile = Folder() + QStringLiteral("/missing.fdb");
    TUpdatePC updater(wrong, clock_);
    QStringList logged;
    updater.OnLog = [&](const QString& line) { logged.append(line); };
    updater.SetTarget(1);
    EXPECT_FALSE(updater.MarkWakeSent());
    EXPECT_FALSE(updater.LastError().isEmpty());
    // The failure is logged once, as a fixed prefix followed by the same text LastError returns.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.front(),
              QStringLiteral("Failed updating the database: ") + updater.LastError());
}

struct BackupNameCase {
    const char* date;
    const char* time;
    const char* expected;
};

// Lets gtest name a failing case by its date and time strings instead of raw bytes.
void PrintTo(const BackupNameCase& c, std::ostream* out) {
    *out << c.date << " " << c.time;
}

class BackupNameTest : public ::testing::TestWithParam<BackupNameCase> {};

TEST_P(BackupNameTest, FollowsTheDateAndTimeRule) {
    EXPECT_EQ(
        TDatabaseBackup::FileName(QLatin1String(GetParam().date), QLatin1String(GetParam().time)),
        QLatin1String(GetParam().expected));
}

// Day-first dates with a four-digit year, with either separator, give a yyyymmdd_hhmmss name. The
// other two cases record what the same rule yields for a month-first short date and for an ISO
// date with a 12-hour time.
INSTANTIATE_TEST_SUITE_P(
    Formats, BackupNameTest,
    ::testing::Values(BackupNameCase{"13/12/2026", "14:05:09", "GLX_Backup_20261213_140509.FDB"},
                      BackupNameCase{"12/13/26", "14:05:09", "GLX_Backup_0_140509.FDB"},
                      BackupNameCase{"2026-12-13", "2:05:09 PM", "GLX_Backup_213620_20509.FDB"},
                      BackupNameCase{"13.12.2026", "14.05.09", "GLX_Backup_20261213_140509.FDB"}));

// The UK locale's formats give a day-first date, so the name is fully stamped. The US locale's
// name starts like the month-first case above, and the 13 characters compared are exactly
// "GLX_Backup_0_".
TEST(BackupTest, FileNameAtUsesTheLocaleFormats) {
    const QDateTime moment(QDate(2026, 12, 13), QTime(14, 5, 9));
    EXPECT_EQ(
        TDatabaseBackup::FileNameAt(moment, QLocale(QLocale::English, QLocale::UnitedKingdom)),
        QStringLiteral("GLX_Backup_20261213_140509.FDB"));
    EXPECT_EQ(TDatabaseBackup::FileNameAt(moment, QLocale(QLocale::English, QLocale::UnitedStates))
                  .left(13),
              QStringLiteral("GLX_Backup_0_"));
}

class BackupCopyTest : public StoreFixture {};

TEST_F(BackupCopyTest, CopiesAStoreInUseIntoAWorkingDatabase) {
    CreateCurrent();
    // The copy counts 2 groups, so the created store already holds one and this insert adds the
    // second.
    Exec(QStringLiteral("INSERT INTO GROUPS (GROUPNAME) VALUES ('kept')"));
    // Held open through the copy, so the backup is taken from a store that is in use.
    DbConnection held(params_); // the console has the store open meanwhile
    ASSERT_TRUE(held.Open());
    const QString folder = TDatabaseBackup::BackupFolder(Folder() + QStringLiteral("/data"));
    ASSERT_TRUE(TDatabaseBackup::EnsureBackupFolder(folder));
    const QString target = folder + QStringLiteral("GLX_Backup_1.FDB");
    // Copy takes the program folder, which holds the database, not the database file itself.
    ASSERT_EQ(TDatabaseBackup::Copy(Folder(), target), TDatabaseBackup::Result::Copied);

    TConnectionParams copy = params_;
    copy.databaseFile = target;
    DbConnection opened(copy);
    int groups = 0;
    // InTransaction runs the lambda on the copy, and Fail turns a query error into a false result
    // whose text LastError reports.
    ASSERT_TRUE(opened.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM GROUPS")) || !query.next()) {
            return opened.Fail(query.lastError());
        }
        groups = query.value(0).toInt();
        return true;
    })) << opened.LastError().toStdString();
    EXPECT_EQ(groups, 2);
    // The live store left backup mode.
    EXPECT_FALSE(QFile::exists(params_.databaseFile + QStringLiteral(".delta")));
}

// This fixture never calls CreateCurrent, so the folder has no database and Copy must leave no
// target behind.
TEST_F(BackupCopyTest, NothingHappensWithoutADatabaseInTheProgramFolder) {
    const QString target = Folder() + QStringLiteral("/out.FDB");
    EXPECT_EQ(TDatabaseBackup::Copy(Folder(), target), TDatabaseBackup::Result::NothingToCopy);
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
} // namespace glx
