/*
 * Tests TManagerEngine end to end. It runs against a version-1 database created in a temporary
 * folder, simulated client PCs (SimFleet), a scripted client, and a fake clock that the tests
 * advance by hand. EngineTest builds one engine per test from TManagerOptions. The option `gated`
 * installs GatedIdentifier, which holds every worker in identification until the test releases it.
 * That makes the worker limits, the queue order and the sliced polls observable while jobs are
 * still running. After a poll, FinishJobs waits for the workers, flushes the store and then
 * delivers posted messages, so the checks that follow see the final state of each PC, of the
 * database and of the change count. The tests cover the delivered version, polling and event
 * storage and spooling, the status texts, the due rule, and closing while a worker is blocked.
 */
#include "console/data/schema.h"
#include "console/engine/manager_engine.h"
#include "console/engine/tests/scripted_client.h"
#include "console/engine/tests/sim_fleet.h"
#include "shared/model/ini_document.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/model/testing/pe_image.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace glx::testing {
namespace {

// Blocks every identification until the test lets it go, and records the order in which PCs were
// started. Identified PCs count as not responding, so a released job ends at once.
class GatedIdentifier final : public IPCIdentifier {
public:
    // Records the PC as started and wakes any WaitForStarts caller. It then blocks until one
    // single release is available or everything is released. Both kinds of waiter share one
    // condition variable, which is why notify_all is used.
    void Identify(TRemotePCInfo& info, const std::string& name, const std::string&) override {
        std::unique_lock lock(mutex_);
        started_.push_back(name);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > 0 || all_released_; });
        // After ReleaseAll, the counter is no longer consumed, so every later call passes straight
        // through.
        if (!all_released_) {
            --released_;
        }
        // Marking the PC as not responding makes each released job end without further contact.
        info.Responding = 0;
    }
    // Install and remove always report failure; none of these tests expects either to succeed.
    bool InstallClient(TRemotePCInfo&, const std::string&, const std::string&) override {
        return false;
    }
    bool RemoveClient(TRemotePCInfo&, const std::string&, const std::string&) override {
        return false;
    }
    // Lets exactly one blocked or future Identify call through.
    void ReleaseOne() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        all_released_ = true;
        changed_.notify_all();
    }
    // Waits (bounded) until count jobs have started; the started names.
    std::vector<std::string> WaitForStarts(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The wait is bounded at 20 seconds. The list is returned even if fewer than count have
        // started, so callers must check its size; a count of 0 returns the current list at once.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_.size() >= count; });
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    // The number of single releases granted but not yet taken by an Identify call.
    int released_ = 0;
    bool all_released_ = false;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        program_ = std::filesystem::path(dir_.path().toStdString()) / "program";
        data_ = std::filesystem::path(dir_.path().toStdString()) / "data";
        std::filesystem::create_directories(program_);
        params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        QString error;
        // Each test gets a new version-1 database, so no rows leak from one test into another.
        ASSERT_TRUE(CreateVersion1Database(params_, &error)) << error.toStdString();
    }
    void TearDown() override {
        // Releasing the gate first means no worker stays blocked in Identify while the engine is
        // being destroyed.
        if (gate_) {
            gate_->ReleaseAll();
        }
        engine_.reset();
    }

    // Writes TuneApp.ini into the program folder. Tests call it before MakeEngine so that
    // Initialise sees the Max Threads value.
    void TuneApp(const std::string& text) { std::ofstream(program_ / "TuneApp.ini") << text; }

    // Passing std::nullopt leaves the delivered version for the engine to find from the program
    // folder. When gated is set, gate_ is a non-owning pointer to the identifier, which the engine
    // then owns.
    void MakeEngine(std::optional<std::string> delivered = "3.2.0.1", bool gated = false) {
        TManagerOptions options;
        options.program_folder = program_;
        options.data_folder = data_;
        options.clock = &clock_;
        options.connection = params_;
        options.delivered_version = std::move(delivered);
        // Both deadlines are five seconds. The closing test relies on finishing well inside the
        // reply deadline.
        options.deadlines.greeting = std::chrono::seconds(5);
        options.deadlines.reply = std::chrono::seconds(5);
        if (gated) {
            auto gate = std::make_unique<GatedIdentifier>();
            gate_ = gate.get();
            options.identifier = std::move(gate);
        }
        engine_ = std::make_unique<TManagerEngine>(std::move(options));
        ASSERT_TRUE(engine_->Initialise()) << engine_->StartupError.toStdString();
        engine_->Settings().Loaded = true;
        engine_->OnChange = [this](TManagerEngine&) { ++changes_; };
    }

    // A scheme with one shutdown task at 18:30, stored.
    std::int32_t AddScheme(const std::string& name) {
        // The schemes lock is held across creation, Add and SaveAll, so no other thread sees a
        // half-built scheme.
        std::unique_lock lock(engine_->SchemesLock());
        auto scheme = engine_->Schemes().NewScheme();
        scheme->SetName(name);
        scheme->SetDescription(name + " hours");
        TSchemeTask* task = scheme->Tasks().Add();
        task->SetTaskType(0);
        // Offset 18 * 60 + 30 = 1110 minutes, which is the 18:30 named in the comment above.
        task->SetOffset(18 * 60 + 30);
        task->SetIdle(15);
        TPowerScheme* added = engine_->Schemes().Add(std::move(scheme));
        EXPECT_TRUE(engine_->Schemes().SaveAll()) << engine_->Schemes().LastError().toStdString();
        // Add takes ownership of the scheme, so the returned pointer is used to read the stored
        // ID.
        return added->ID();
    }

    TComputer* AddPc(const std::string& address, std::int32_t scheme_id = -1) {
        // The address also serves as the PC's name.
        TComputer* pc = engine_->FindOrAddComputer(QString::fromStdString(address),
                                                   QString::fromStdString(address));
        EXPECT_NE(pc, nullptr);
        // A scheme_id of -1 leaves every day without a scheme. Any other ID is set for days 1 to 7
        // and saved.
        if (pc && scheme_id != -1) {
            for (int day = 1; day <= 7; ++day) {
                pc->SetDaySchemeID(day, scheme_id);
            }
            EXPECT_TRUE(pc->Save());
        }
        return pc;
    }

    void FinishJobs() {
        // Workers first, then the store flush, then posted events. Events posted by workers reach
        // the owning thread only when sendPostedEvents runs.
        engine_->Jobs().WaitForWorkers();
        engine_->FlushStore();
        QCoreApplication::sendPostedEvents();
    }

    // One statement in its own transaction on an attachment of the test's own.
    void StoreExec(const QString& text) {
        // Uses its own connection, so the statement runs outside the engine's store. A failed exec
        // is recorded through Fail, and the assertion shows the error.
        DbConnection connection(params_);
        ASSERT_TRUE(connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            return query.exec(text) || connection.Fail(query.lastError());
        })) << connection.LastError().toStdString();
    }

    int EventRows(const TComputer& pc) {
        DbConnection connection(params_);
        // Stays -1 if the count query fails.
        int count = -1;
        connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (!ExecStatement(query, {QStringLiteral("SELECT COUNT(*) FROM PWREVENTS WHERE "
                                                      "COMPUTERID = ?"),
                                       {pc.ID()}}) ||
                !query.next()) {
                return connection.Fail(query.lastError());
            }
            count = query.value(0).toInt();
            return true;
        });
        return count;
    }

    QTemporaryDir dir_;
    std::filesystem::path program_;
    std::filesystem::path data_;
    TConnectionParams params_;
    FakeClock clock_;
    GatedIdentifier* gate_ = nullptr;
    std::unique_ptr<TManagerEngine> engine_;
    int changes_ = 0;
};

// The version the console installs is the one of the GLXCli.exe in its program folder, so a newer
// client dropped in is reported as such; without a readable program it is 0.0.0.0.
TEST_F(EngineTest, DeliveredVersionComesFromTheClientProgram) {
    // The client program in the program folder carries version 9.8.7.6. That version becomes the
    // engine's delivered version and also each PC's.
    testing_pe::WritePeImage(program_ / "GLXCli.exe", 9, 8, 7, 6);
    MakeEngine(std::nullopt);
    EXPECT_EQ(engine_->DeliveredVersion(), "9.8.7.6");
    TComputer* pc = AddPc("127.0.0.9");
    EXPECT_EQ(engine_->RemoteInfo(*pc).DeliveredVersion, "9.8.7.6");
}

TEST_F(EngineTest, DeliveredVersionWithoutAClientProgramIsZero) {
    MakeEngine(std::nullopt);
    EXPECT_EQ(engine_->DeliveredVersion(), "0.0.0.0");
    TComputer* pc = AddPc("127.0.0.9");
    EXPECT_EQ(engine_->RemoteInfo(*pc).DeliveredVersion, "0.0.0.0");
}

TEST_F(EngineTest, PollSendsTheWeekAndCollectsEventsOnce) {
    SimFleet fleet(clock_, 1);
    MakeEngine();
    engine_->Settings().CommsPort = fleet.Port();
    const std::int32_t office = AddScheme("Office");
    TComputer* pc = AddPc(fleet.Address(0), office);
    // Job 0's frequency is set to 2 so that the jobs file sent to the client can be checked for
    // it.
    pc->Jobs()[0].SetFrequency(2);
    // A suspend followed by a wake-up 20 minutes later; after the poll they appear as one stored
    // event row.
    fleet.Service(0).ActionLog().LogAction(kActionSuspended);
    clock_.Advance(std::chrono::minutes(20));
    fleet.Service(0).ActionLog().LogAction(kActionWokenUp);
    clock_.Advance(std::chrono::minutes(1));

    engine_->PollTick();
    FinishJobs();

    EXPECT_EQ(pc->ConnectState(), TComputer::kConnectedIdle) << pc->StatusText().toStdString();
    EXPECT_EQ(pc->StatusText(), QString());
    EXPECT_EQ(pc->LastSchemeName(), QStringLiteral("Office"));
    EXPECT_FALSE(pc->UpdateReqd());
    EXPECT_TRUE(pc->IsInstalled());
    EXPECT_GT(changes_, 0) << "job messages reach the owning thread";
    IniDocument week;
    ASSERT_TRUE(week.LoadFromFile(fleet.WeekFile(0)));
    // The week file the client received must match the engine's own lines for this PC. Day section
    // "7" carries the scheme name.
    EXPECT_EQ(week.ToLines(), engine_->WeekLinesFor(*pc));
    EXPECT_EQ(week.ReadString("7", "Name", ""), "Office");
    IniDocument jobs;
    ASSERT_TRUE(jobs.LoadFromFile(fleet.JobsFile(0)));
    EXPECT_EQ(jobs.ReadInteger("Jobs", "0 Frequency", -1), 2);
    EXPECT_EQ(EventRows(*pc), 1);

    // A day later a new action is recorded; the second poll adds it and only it.
    clock_.Advance(std::chrono::hours(25));
    fleet.Service(0).ActionLog().LogAction(kActionShutdown);
    clock_.Advance(std::chrono::minutes(1));
    ASSERT_TRUE(engine_->IsDue(*pc));
    engine_->PollTick();
    FinishJobs();
    EXPECT_EQ(pc->ConnectState(), TComputer::kConnectedIdle) << pc->StatusText().toStdString();
    // Only the new action is added; the first poll's row is not stored a second time.
    EXPECT_EQ(EventRows(*pc), 2);

    // What was saved reads back.
    TFirebirdComputerList stored(*engine_, params_);
    ASSERT_TRUE(stored.LoadAll());
    ASSERT_EQ(stored.Count(), 1u);
    EXPECT_EQ(stored.Item(0)->LastSchemeName(), QStringLiteral("Office"));
    EXPECT_TRUE(stored.Item(0)->IsInstalled());
}

// Events the store refuses are not lost: the PC's status and history say so and why, and a later
// poll stores them once.
TEST_F(EngineTest, EventsTheStoreRefusesAreKeptAndStoredByALaterPoll) {
    SimFleet fleet(clock_, 1);
    MakeEngine();
    engine_->Settings().CommsPort = fleet.Port();
    TComputer* pc = AddPc(fleet.Address(0), AddScheme("Office"));
    StoreExec(QStringLiteral("CREATE TABLE REFUSE_EVENTS (X INTEGER)"));
    StoreExec(QStringLiteral("CREATE EXCEPTION NO_EVENTS 'events refused'"));
    // The trigger raises NO_EVENTS on every insert into PWREVENTS while REFUSE_EVENTS has a row,
    // so event storage fails while the schemes still go out.
    StoreExec(QStringLiteral("CREATE TRIGGER REFUSE_ALL FOR PWREVENTS BEFORE INSERT AS BEGIN IF "
                             "(EXISTS (SELECT 1 FROM REFUSE_EVENTS)) THEN EXCEPTION NO_EVENTS; "
                             "END"));
    StoreExec(QStringLiteral("INSERT INTO REFUSE_EVENTS (X) VALUES (1)"));
    fleet.Service(0).ActionLog().LogAction(kActionShutdown);
    clock_.Advance(std::chrono::minutes(1));

    engine_->PollTick();
    FinishJobs();
    const std::string status = pc->StatusText().toStdString();
    // The status leads with the count of events kept and carries the database's exception text.
    // The same message goes into the PC's history.
    EXPECT_EQ(status.find("The Power Events received could not be stored: 1 of 1 kept"), 0u)
        << status;
    EXPECT_NE(status.find("events refused"), std::string::npos) << status;
    bool in_history = false;
    for (const TComputerHistory& entry : pc->History()) {
        in_history = in_history || entry.Message.toStdString() == status;
    }
    EXPECT_TRUE(in_history);
    EXPECT_EQ(pc->LastSchemeName(), QStringLiteral("Office")) << "the schemes still go out";
    EXPECT_EQ(EventRows(*pc), 0);
    // The refused event is kept in the PC's spool file for a later poll.
    EXPECT_TRUE(std::filesystem::exists(pc->EventSpoolFile()));

    StoreExec(QStringLiteral("DELETE FROM REFUSE_EVENTS"));
    // Two polls: the first stores the spooled event and removes the spool file; the second must
    // not store it again, so the count stays at 1.
    for (int poll = 0; poll < 2; ++poll) {
        clock_.Advance(std::chrono::hours(25));
        ASSERT_TRUE(engine_->IsDue(*pc));
        engine_->PollTick();
        FinishJobs();
        EXPECT_EQ(pc->StatusText(), QString());
        EXPECT_EQ(EventRows(*pc), 1) << "poll " << poll;
        EXPECT_FALSE(std::filesystem::exists(pc->EventSpoolFile()));
    }
}

TEST_F(EngineTest, UnreachablePcIsNotResponding) {
    SimFleet fleet(clock_, 1);
    MakeEngine();
    engine_->Settings().CommsPort = fleet.Port();
    // An address no simulated client listens on, so the connection attempt fails.
    TComputer* pc = AddPc(fleet.UnusedAddress(), AddScheme("Office"));
    engine_->PollTick();
    FinishJobs();
    EXPECT_EQ(pc->ConnectState(), TComputer::kDisconnected);
    EXPECT_EQ(pc->Activity(), TComputer::kIdle);
    EXPECT_EQ(pc->StatusText(), QStringLiteral("PC is not responding"));
    EXPECT_EQ(pc->History().back().Message, QStringLiteral("PC is not responding"));
    // A failed attempt still sets LastAttempt. That is why the PC is not due again within the
    // hour.
    EXPECT_EQ(pc->LastAttempt(), clock_.Now());
    EXPECT_FALSE(engine_->IsDue(*pc)) << "not again within the hour";
}

// A client that turns this console away (it closes at once, as one does for a console not among
// its Allowed Consoles) is told apart from a PC that does not answer.
TEST_F(EngineTest, RefusedByTheClientIsNotNotResponding) {
    NetworkContext network;
    ServerOptions options;
    // The server refuses every connection, loopback included, so the engine's connection is closed
    // as soon as it is made.
    options.alwaysAllowLoopback = false;
    options.acceptFilter = [](const std::string&) { return false; };
    TcpServer refusing(network, options, [](TcpConnection&) {});
    ASSERT_TRUE(refusing.Start());
    MakeEngine();
    engine_->Settings().CommsPort = refusing.Port();
    TComputer* pc = AddPc("127.0.0.1", AddScheme("Office"));
    engine_->PollTick();
    FinishJobs();
    EXPECT_EQ(pc->ConnectState(), TComputer::kDisconnected);
    const std::string status = pc->StatusText().toStdString();
    // The status names the refusal and points to Allowed Consoles, unlike the plain "PC is not
    // responding".
    EXPECT_NE(status.find("refused"), std::string::npos) << status;
    EXPECT_NE(status.find("Allowed Consoles"), std::string::npos) << status;
    EXPECT_EQ(pc->History().back().Message, pc->StatusText());
    refusing.Stop();
}

TEST_F(EngineTest, OlderClientGetsNothing) {
    SimFleet fleet(clock_, 1);
    // The delivered version is set above the simulated client's version. The PC is reached and
    // reported, but no week is sent and no events are collected.
    MakeEngine("9.0.0.0");
    engine_->Settings().CommsPort = fleet.Port();
    TComputer* pc = AddPc(fleet.Address(0), AddScheme("Office"));
    fleet.Service(0).ActionLog().LogAction(kActionShutdown);
    engine_->PollTick();
    FinishJobs();
    EXPECT_EQ(pc->ConnectState(), TComputer::kConnectedIdle);
    EXPECT_EQ(pc->StatusText().toStdString(),
              "An older client version is installed (" + fleet.Service(0).VersionText() + ")");
    EXPECT_FALSE(std::filesystem::exists(fleet.WeekFile(0)));
    EXPECT_EQ(EventRows(*pc), 0);
}

TEST_F(EngineTest, UpdateWithoutSchemesSendsAnEmptyWeek) {
    SimFleet fleet(clock_, 1);
    MakeEngine();
    engine_->Settings().CommsPort = fleet.Port();
    TComputer* pc = AddPc(fleet.Address(0));
    // A PC without a scheme has no week lines. ApplyNow still contacts it and sends an empty week.
    EXPECT_TRUE(engine_->WeekLinesFor(*pc).empty());
    ASSERT_TRUE(engine_->ApplyNow(*pc));
    FinishJobs();
    EXPECT_EQ(pc->ConnectState(), TComputer::kConnectedIdle) << pc->StatusText().toStdString();
    std::ifstream week(fleet.WeekFile(0), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(week)), std::istreambuf_iterator<char>());
    // The empty week arrives as a single CRLF.
    EXPECT_EQ(text, "\r\n");
    EXPECT_FALSE(pc->UpdateReqd());
}

TEST_F(EngineTest, MaxThreadsBoundsWorkersAndTheQueueRunsOldestFirst) {
    // Max Threads=2 caps the workers at two; the other due PCs wait in the engine's queue.
    TuneApp("[General]\nMax Threads=2\n");
    MakeEngine("3.2.0.1", true);
    const std::int32_t office = AddScheme("Office");
    std::vector<TComputer*> pcs;
    for (int i = 0; i < 5; ++i) {
        pcs.push_back(AddPc("pc" + std::to_string(i), office));
    }
    engine_->PollTick();
    std::vector<std::string> first = gate_->WaitForStarts(2);
    // Sorted because the order between the two concurrent starts is not fixed.
    std::sort(first.begin(), first.end()); // the two run side by side
    EXPECT_EQ(first, (std::vector<std::string>{"pc0", "pc1"}));
    EXPECT_EQ(engine_->Jobs().Running(), 2);
    // The three waiting PCs are queued in list order and each is shown as Queued.
    EXPECT_EQ(engine_->Jobs().QueuedComputers(), (std::vector<TComputer*>{pcs[2], pcs[3], pcs[4]}));
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(pcs[i]->ConnectState(), TComputer::kQueued);
        EXPECT_EQ(pcs[i]->StatusDisplayText().toStdString().find("Queued"), 0u)
            << pcs[i]->StatusDisplayText().toStdString();
    }
    // Each release ends one job as not responding and lets the next queued PC start; at no point
    // are more than two threads live.
    for (std::size_t started = 3; started <= 5; ++started) {
        gate_->ReleaseOne();
        ASSERT_EQ(gate_->WaitForStarts(started).size(), started);
        EXPECT_LE(engine_->Jobs().LiveThreads(), 2u);
    }
    const std::vector<std::string> order = gate_->WaitForStarts(5);
    // The starts after the first two follow the queue, oldest first.
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()),
              (std::vector<std::string>{"pc2", "pc3", "pc4"}));
    gate_->ReleaseAll();
    FinishJobs();
    EXPECT_EQ(engine_->Jobs().Running(), 0);
    for (TComputer* pc : pcs) {
        EXPECT_EQ(pc->StatusText(), QStringLiteral("PC is not responding"));
    }
}

TEST_F(EngineTest, MaxThreadsZeroStartsOneWorkerPerDuePc) {
    // Max Threads=0 places no limit: every due PC gets its own worker at once and nothing is
    // queued.
    TuneApp("[General]\nMax Threads=0\n");
    MakeEngine("3.2.0.1", true);
    const std::int32_t office = AddScheme("Office");
    for (int i = 0; i < 5; ++i) {
        AddPc("pc" + std::to_string(i), office);
    }
    AddPc("no-scheme"); // never connected and without a scheme: not due
    engine_->PollTick();
    EXPECT_EQ(gate_->WaitForStarts(5).size(), 5u);
    EXPECT_EQ(engine_->Jobs().Running(), 5);
    EXPECT_EQ(engine_->Jobs().Queued(), 0u);
    gate_->ReleaseAll();
    FinishJobs();
}

// The due rule, case by case (check frequency 1 day).
struct DueCase {
    const char* name;
    // Hours before the fake clock's now; a negative value is stored as 0, which means never.
    double last_attempt_hours_ago; // < 0: never attempted
    double connected_hours_ago;    // < 0: never connected
    bool has_scheme;
    bool update_reqd;
    bool jobs_changed;
    bool due;
};

class DueRule : public EngineTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DueRule, Decides) {
    const DueCase& c = GetParam();
    MakeEngine();
    TComputer* pc = AddPc("pc", c.has_scheme ? AddScheme("Office") : -1);
    const TDateTime now = clock_.Now();
    // TDateTime counts in days, so hours are divided by 24. For example, 0.5 hours becomes now -
    // 0.0208.
    pc->SetConnected(c.connected_hours_ago < 0 ? 0 : now - c.connected_hours_ago / 24);
    pc->SetLastAttempt(c.last_attempt_hours_ago < 0 ? 0 : now - c.last_attempt_hours_ago / 24);
    pc->SetUpdateReqd(c.update_reqd);
    pc->SetJobsChanged(c.jobs_changed);
    EXPECT_EQ(engine_->IsDue(*pc), c.due) << c.name;
}

// An attempt half an hour ago blocks the PC even when an update is required, unless that attempt
// reached the PC (connected equals attempted). The remaining cases are due only when never
// connected with a scheme, when an update is required, when the last connection is more than a day
// old, or when jobs have changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DueRule,
    ::testing::Values(
        DueCase{"attempted half an hour ago", 0.5, -1, true, true, false, false},
        DueCase{"never connected, no scheme", -1, -1, false, true, false, false},
        DueCase{"never connected, scheme", 2, -1, true, false, false, true},
        DueCase{"update required", 2, 3, false, true, false, true},
        DueCase{"update required, reached half an hour ago", 0.5, 0.5, false, true, false, true},
        DueCase{"update required, failed half an hour ago", 0.5, 3, false, true, false, false},
        DueCase{"connected two days ago", 30, 48, false, false, false, true},
        DueCase{"connected today", 2, 3, false, false, false, false},
        DueCase{"jobs changed", 2, 3, false, false, true, true}),
    [](const auto& param_info) {
        // gtest accepts only letters, digits and underscores in parameter names, so every other
        // character becomes an underscore.
        std::string name = param_info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// The timer's poll decides its PCs a slice at a time: each due PC is queued once across the
// slices, OnPoll hears of them once when the poll has ended, in list order; a PC removed or added
// between slices is skipped (the added one waits for the next poll); a stop between slices queues
// no more.
struct SliceCase {
    const char* name;
    std::size_t slice;
    // The number of slices after which StopEverything is called. The PCs decided before the stop
    // are the first min(8, stop_after * slice).
    int stop_after;   // slices before a stop; -1: none
    int remove_index; // the PC removed after the first slice; -1: none
};

class PollSlices : public EngineTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(PollSlices, QueueEachDuePcOnce) {
    const SliceCase& c = GetParam();
    TuneApp("[General]\nMax Threads=0\n");
    MakeEngine("3.2.0.1", true);
    const std::int32_t office = AddScheme("Office");
    // pc3 has no scheme and was never contacted, so it is never queued.
    constexpr std::size_t kNotDue = 3; // no scheme and never contacted
    std::vector<TComputer*> pcs;
    for (std::size_t i = 0; i < 8; ++i) {
        pcs.push_back(AddPc("pc" + std::to_string(i), i == kNotDue ? -1 : office));
    }
    std::vector<std::vector<TComputer*>> told;
    engine_->OnPoll = [&](TManagerEngine&, const std::vector<TComputer*>& queued) {
        told.push_back(queued);
    };
    if (c.stop_after >= 0) {
        // Released up front so that StopEverything does not wait for workers held in Identify.
        gate_->ReleaseAll(); // the stop waits for no blocked worker
    }
    ASSERT_TRUE(engine_->BeginPoll());
    ASSERT_TRUE(engine_->PollRunning());
    std::size_t slices = 0;
    TComputer* late = nullptr;
    while (engine_->PollRunning()) {
        ASSERT_LT(slices, 20u);
        EXPECT_TRUE(told.empty()) << "told before the poll ended";
        // The first slice runs before the late PC is added and before any removal, so both happen
        // between slices.
        engine_->ContinuePoll(c.slice);
        ++slices;
        if (slices == 1) {
            late = AddPc("late", office);
            if (c.remove_index >= 0) {
                ASSERT_TRUE(engine_->RemoveComputer(pcs[static_cast<std::size_t>(c.remove_index)]));
            }
        }
        if (static_cast<int>(slices) == c.stop_after) {
            engine_->StopEverything();
        }
    }
    // Once the poll has ended, ContinuePoll reports that there is nothing left to decide.
    EXPECT_FALSE(engine_->ContinuePoll(c.slice));

    // For example, with "stopped_after_two_slices" (slice 2) four PCs are decided, and pc0, pc1
    // and pc2 are expected. With "three_at_a_time_one_removed", pc5 is removed before its slice,
    // so it is skipped.
    const std::size_t decided =
        c.stop_after < 0 ? pcs.size()
                         : std::min(pcs.size(), static_cast<std::size_t>(c.stop_after) * c.slice);
    std::vector<TComputer*> expected;
    std::set<std::string> expected_names;
    for (std::size_t i = 0; i < decided; ++i) {
        if (i != kNotDue && static_cast<int>(i) != c.remove_index) {
            expected.push_back(pcs[i]);
            expected_names.insert("pc" + std::to_string(i));
        }
    }
    // OnPoll fires once, after the last slice, with the queued PCs in list order.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], expected);
    EXPECT_EQ(late->ConnectState(), TComputer::kDisconnected) << "the next poll's";
    if (c.stop_after < 0) {
        // The slices are the rounded-up quotient; for example, eight PCs three at a time take
        // three slices.
        EXPECT_EQ(slices, (pcs.size() + c.slice - 1) / c.slice);
        const std::vector<std::string> started = gate_->WaitForStarts(expected.size());
        EXPECT_EQ(started.size(), expected.size()) << "each started once";
        EXPECT_EQ(std::set<std::string>(started.begin(), started.end()), expected_names);
        // The gate is still closed in this branch, so every queued job is still running.
        EXPECT_EQ(engine_->Jobs().Running(), static_cast<int>(expected.size()));
        // The next poll takes the late PC and none of those still at work.
        told.clear();
        // PollTick returns the number queued: only the late PC, since the others still have jobs
        // running.
        EXPECT_EQ(engine_->PollTick(), 1);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], (std::vector<TComputer*>{late}));
    } else {
        FinishJobs();
        // WaitForStarts(0) returns at once with every name that started; none may lie beyond the
        // stop.
        for (const std::string& name : gate_->WaitForStarts(0)) {
            EXPECT_TRUE(expected_names.count(name)) << name << " started after the stop";
        }
        for (std::size_t i = decided; i < pcs.size(); ++i) {
            if (static_cast<int>(i) != c.remove_index) {
                EXPECT_EQ(pcs[i]->LastAttempt(), 0.0) << "pc" << i << " contacted after the stop";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PollSlices,
                         ::testing::Values(SliceCase{"one_at_a_time", 1, -1, -1},
                                           SliceCase{"three_at_a_time_one_removed", 3, -1, 5},
                                           SliceCase{"all_at_once", 100, -1, -1},
                                           SliceCase{"stopped_after_two_slices", 2, 2, -1},
                                           SliceCase{"stopped_after_the_first_one_removed", 3, 1,
                                                     6}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The "needs update" mark as a worker clears it: a change saved while the worker sent the week it
// built earlier keeps the mark, and the PC is due again within the hour of that contact; the
// contact that sends the newest week clears it.
TEST_F(EngineTest, ChangeDuringAContactKeepsTheMarkAndIsDueAgain) {
    MakeEngine();
    TComputer* pc = AddPc("pc", AddScheme("Office"));
    // The generation is read as a worker would read it before building the week. The day change
    // that follows advances it.
    const std::uint64_t built = pc->UpdateGeneration(); // the worker builds the week
    pc->SetDaySchemeID(3, -1);                          // the window saves a change meanwhile
    clock_.Advance(std::chrono::minutes(1));
    pc->SetConnected(clock_.Now()); // the contact reached the PC
    // The generation read earlier is now stale, so the mark is kept and is flagged as having
    // arrived during the contact. That flag makes the PC due although it was reached a minute ago.
    EXPECT_FALSE(pc->ClearUpdateReqd(built));
    EXPECT_TRUE(pc->UpdateReqd());
    EXPECT_TRUE(pc->UpdateArrivedDuringContact());
    EXPECT_TRUE(engine_->IsDue(*pc)) << "due again, though contacted a minute ago";

    const std::uint64_t newest = pc->UpdateGeneration();
    clock_.Advance(std::chrono::minutes(1));
    pc->SetConnected(clock_.Now());
    // Clearing with the current generation removes both the mark and the flag, and the PC is no
    // longer due.
    EXPECT_TRUE(pc->ClearUpdateReqd(newest));
    EXPECT_FALSE(pc->UpdateReqd());
    EXPECT_FALSE(pc->UpdateArrivedDuringContact());
    EXPECT_FALSE(engine_->IsDue(*pc));
}

TEST_F(EngineTest, ApplyNowIgnoresTheHourButNotARunningJob) {
    MakeEngine("3.2.0.1", true);
    TComputer* pc = AddPc("pc", AddScheme("Office"));
    // An attempt half an hour ago with an update required keeps PollTick from starting a job.
    pc->SetLastAttempt(clock_.Now() - 0.5 / 24);
    pc->SetUpdateReqd(true);
    engine_->PollTick();
    EXPECT_EQ(engine_->Jobs().Running(), 0) << "contacted less than an hour ago";
    ASSERT_TRUE(engine_->ApplyNow(*pc));
    EXPECT_EQ(gate_->WaitForStarts(1).size(), 1u);
    // While the job runs, a second ApplyNow and an uninstall are both refused.
    EXPECT_FALSE(engine_->ApplyNow(*pc)) << "already being checked";
    EXPECT_FALSE(engine_->UninstallClient(*pc));
    gate_->ReleaseAll();
    FinishJobs();
    EXPECT_EQ(pc->ConnectState(), TComputer::kDisconnected);
}

// Closing while a worker is blocked in a read: the read is cut short, the worker ends before the
// PCs are freed, and its late messages go nowhere.
TEST_F(EngineTest, ClosingWhileAWorkerIsBlockedFreesNothingInUse) {
    ScriptedClient client;
    // The handlers answer the commands of a normal contact. GETACTIVESCHEME reads its argument and
    // never replies, so the worker blocks in a read.
    client.On("EVENTS", [](TcpConnection& c) {
        c.ReadLine();
        c.WriteLine("NONE");
    });
    client.On("CONFIGSCHEME", [](TcpConnection& c) {
        c.ReadLine();
        c.ReadLine();
        c.ReadCountedLines();
        c.WriteLine("OK");
    });
    client.On("ACTIVATESCHEME", [](TcpConnection& c) {
        c.ReadLine();
        c.WriteLine("OK");
    });
    client.On("CONFIGJOBS", [](TcpConnection& c) {
        c.ReadCountedLines();
        c.WriteLine("OK");
    });
    client.On("GETACTIVESCHEME", [](TcpConnection& c) { c.ReadLine(); }); // never answers
    MakeEngine();
    engine_->Settings().CommsPort = client.Port();
    TComputer* pc = AddPc("127.0.0.1", AddScheme("Office"));
    pc->SetMACAddress(QStringLiteral("00-11-22-33-44-55"));
    engine_->PollTick();
    // Polls for up to about ten seconds until the client has received GETACTIVESCHEME.
    for (int i = 0; i < 10000; ++i) {
        const auto commands = client.Commands();
        if (std::find(commands.begin(), commands.end(), "GETACTIVESCHEME") != commands.end()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine_->Jobs().Running(), 1);
    QCoreApplication::sendPostedEvents();
    // Only the job-started message has been delivered so far.
    EXPECT_EQ(changes_, 1) << "the job-started message";
    const auto started = std::chrono::steady_clock::now();
    engine_->Shutdown();
    engine_.reset(); // frees the PCs; the worker must be gone by then
    // The reply deadline is five seconds, so finishing within four means Shutdown interrupted the
    // read rather than waiting for it to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
        << "the blocked read was not cut short";
    // Any message the worker posted late must be dropped, since the engine it was meant for is
    // gone.
    QCoreApplication::sendPostedEvents(); // late messages have no target any more
    EXPECT_EQ(changes_, 1) << "nothing is delivered once the engine is gone";
}

} // namespace
} // namespace glx::testing
