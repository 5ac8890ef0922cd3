/*
 * Tests the defragmentation jobs of the real power control on a simulated PC, where a run is asked
 * for by the "DEFRAG" command over TCP, by CheckJobs when the configured job is due, or by the
 * worker's StartRun. The tests watch the simulated process list, the execution state and the log.
 * A run starts Defrag.Exe on the fixed drives one after another, keeps the PC awake while it
 * lasts, and answers BUSY to any request made meanwhile. The parameterized suites cover the
 * failure replies and the due rule for each frequency. Tests that shape the simulated PC call
 * UpdateState before StartPower, and all of them start the service before sending commands.
 */
#include "client/power/tests/power_fixture.h"

#include <gtest/gtest.h>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s; // bounds every wait on the worker; a healthy run takes milliseconds

// The real power control with its defragmentation worker on a simulated PC.
class JobsTest : public PowerFixture {
protected:
    // Keeps the PC's listing order and matches the file name exactly. Ended processes stay listed,
    // so the count only grows and at(1) is the second run.
    std::vector<SimProcess> DefragRuns() const {
        std::vector<SimProcess> runs;
        for (const auto& process : pc_->Processes()) {
            if (process.program.filename() == "Defrag.Exe") {
                runs.push_back(process);
            }
        }
        return runs;
    }
    // Opens a new connection for each command and returns just the first reply line.
    std::string Command(const std::string& command) {
        TcpConnection c = Connect();
        c.WriteLine(command);
        return c.ReadLine();
    }
    // The lines go as a counted block after the command. A reply other than "OK" is a non-fatal
    // failure, so the test goes on.
    void ConfigureJobs(const std::vector<std::string>& lines) {
        TcpConnection c = Connect();
        c.WriteLine("CONFIGJOBS");
        c.WriteCountedLines(lines);
        EXPECT_EQ(c.ReadLine(), "OK");
    }
    // If the query fails, the expectation fails and 0 is returned.
    std::uint32_t ExecutionState() {
        std::uint32_t state = 0;
        EXPECT_TRUE(pc_->Power().QueryExecutionState(state).ok);
        return state;
    }
    // Returns false if the worker is still busy after kLimit.
    bool WaitIdle() { return power_->DefragWorker().WaitUntilIdle(kLimit); }
};

// Masking with both flags ignores other bits: the result equals kAwake only when both are held,
// and 0 when neither is.
constexpr std::uint32_t kAwake =
    execution_state::kSystemRequired | execution_state::kDisplayRequired;

// With C: fixed, D: a CD-ROM and E: fixed, a run must start the defragmenter on C:, then on E:
// only after C: ends, and never on D:.
TEST_F(JobsTest, DefragRunsOnEachFixedDriveInTurnKeepsThePcAwakeAndIsBusyMeanwhile) {
    pc_->UpdateState([](SimPcState& s) {
        s.drives = {{'C', DriveType::Fixed}, {'D', DriveType::CdRom}, {'E', DriveType::Fixed}};
    });
    StartPower();
    // Before any run, neither flag is held.
    EXPECT_EQ(ExecutionState() & kAwake, 0u);

    EXPECT_EQ(Command("DEFRAG"), "OK");
    ASSERT_EQ(DefragRuns().size(), 1u);
    const SimProcess first = DefragRuns()[0];
    EXPECT_EQ(first.command_line,
              (pc_->System().SystemDirectory() / "Defrag.Exe").string() + " C:");
    EXPECT_EQ(first.account, "SYSTEM");
    EXPECT_FALSE(first.shown);
    EXPECT_EQ(ExecutionState() & kAwake, kAwake);

    // A second request and a due job find the worker busy: no second run.
    EXPECT_EQ(Command("DEFRAG"), "BUSY");
    ConfigureJobs({"[Jobs]", "0 Frequency=1"});
    // On the fixture's Monday the daily job is due, but the worker is busy, so no second process
    // appears.
    power_->CheckJobs();
    EXPECT_EQ(power_->Jobs()[0].LastPerformed, clock_.Now()); // counts as performed
    EXPECT_EQ(DefragRuns().size(), 1u);

    ASSERT_TRUE(pc_->EndProcess(first.process_id));
    // The worker moves to E: only after the C: process has ended.
    ASSERT_TRUE(pc_->WaitForProcessCount(2, kLimit));
    const SimProcess second = DefragRuns().at(1);
    EXPECT_TRUE(second.command_line.ends_with(" E:"));
    EXPECT_EQ(Command("DEFRAG"), "BUSY");
    ASSERT_TRUE(pc_->EndProcess(second.process_id));

    // Ending E: leaves no fixed drive, so the run ends and the flags are released.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(DefragRuns().size(), 2u); // never D:
    EXPECT_EQ(ExecutionState() & kAwake, 0u);
    EXPECT_TRUE(LogHas("Defrag: Starting the Defragger with Params: C:"));
    EXPECT_TRUE(LogHas("Defrag: Starting the Defragger with Params: E:"));
    EXPECT_FALSE(LogHas("Params: D:"));
    EXPECT_TRUE(LogHas("Defrag: Restoring Thread Execution State"));
}

// The name becomes the test name suffix, the fault is applied to the simulated state, and the
// reply is the exact expected line.
struct DefragFailureCase {
    const char* name;
    std::function<void(SimPcState&)> fault;
    std::string reply;
};

class DefragFailureTest : public JobsTest,
                          public ::testing::WithParamInterface<DefragFailureCase> {};

TEST_P(DefragFailureTest, RepliesFailWithTheReasonAndEndsTheRun) {
    pc_->UpdateState([](SimPcState& s) {
        s.drives = {{'C', DriveType::Fixed}, {'E', DriveType::Fixed}};
    });
    // Applied after the two fixed drives, so the "NoFixedDrive" case replaces them.
    pc_->UpdateState(GetParam().fault);
    StartPower();
    EXPECT_EQ(Command("DEFRAG"), GetParam().reply);
    // A failed start ends the run at once, without any process.
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(DefragRuns().empty());              // E: is not tried after C: failed
    EXPECT_EQ(ExecutionState() & kAwake, 0u);       // restored after a failed run too
    EXPECT_EQ(Command("DEFRAG"), GetParam().reply); // idle again, not BUSY
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DefragFailureTest,
    ::testing::Values(
        DefragFailureCase{"DefragmenterAbsent", [](SimPcState& s) { s.defragmenter = false; },
                          "FAIL: Defrag.exe not found"},
        DefragFailureCase{"AccessDenied", [](SimPcState& s) { s.launch_error = 5; },
                          "FAIL: Access Denied"},
        DefragFailureCase{"NoFixedDrive",
                          [](SimPcState& s) {
                              // Neither removable nor CD-ROM counts as fixed.
                              s.drives = {{'A', DriveType::Removable}, {'D', DriveType::CdRom}};
                          },
                          "FAIL: No fixed drives found"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the due rule through "CONFIGJOBS" and the job check ---

struct DueStep {
    // The clock is set to this time just before CheckJobs.
    TDateTime now;
    // Says whether that check starts a run and stamps LastPerformed with now.
    bool due;
};

struct DueCase {
    const char* name;
    const char* frequency; // nullptr: no jobs file at all
    // The clock at service start and at "CONFIGJOBS".
    TDateTime received;
    std::vector<DueStep> steps;
};

class JobDueTest : public JobsTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(JobDueTest, StartsTheDefragmenterOncePerPeriod) {
    const auto& c = GetParam();
    // Makes each Defrag.Exe process end by itself, so WaitIdle returns without the test ending it.
    pc_->UpdateState([](SimPcState& s) { s.end_at_once = {"Defrag.Exe"}; });
    clock_.Set(c.received);
    StartPower();
    if (c.frequency != nullptr) {
        // Without a jobs file, Jobs()[0] is still read below and must never become due.
        ConfigureJobs({"[Jobs]", std::string("0 Frequency=") + c.frequency});
    }
    std::size_t runs = 0;
    for (const auto& step : c.steps) {
        // A step that is not due must leave this value unchanged.
        const TDateTime before = power_->Jobs()[0].LastPerformed;
        clock_.Set(step.now);
        power_->CheckJobs();
        ASSERT_TRUE(WaitIdle());
        runs += step.due ? 1 : 0;
        // The step time goes into the failure message to tell which step failed.
        EXPECT_EQ(DefragRuns().size(), runs) << FormatDateTimeText(step.now);
        EXPECT_EQ(power_->Jobs()[0].LastPerformed, step.due ? step.now : before)
            << FormatDateTimeText(step.now);
    }
}

// Example for daily: received on Saturday 13 January at 10:00, the check at 10:01 does not run.
// 00:01 on Sunday runs and stamps the time, 23:59 the same Sunday does not, and 00:00 Monday runs
// again. For monthly, both December checks wait, then 31 January and 1 February each run because
// each starts a new month.
INSTANTIATE_TEST_SUITE_P(
    Frequencies, JobDueTest,
    ::testing::Values(
        // Its last run counts as 30 December 1899, a Saturday.
        DueCase{"DailyReceivedOnSaturdayWaitsForSunday",
                "1",
                EncodeDateTime(2024, 1, 13, 10, 0, 0),
                {{EncodeDateTime(2024, 1, 13, 10, 1, 0), false},
                 {EncodeDateTime(2024, 1, 14, 0, 1, 0), true},
                 {EncodeDateTime(2024, 1, 14, 23, 59, 0), false},
                 {EncodeDateTime(2024, 1, 15, 0, 0, 0), true}}},
        DueCase{"DailyReceivedOnMondayRunsAtOnce",
                "1",
                EncodeDateTime(2024, 1, 15, 9, 0, 0),
                {{EncodeDateTime(2024, 1, 15, 9, 1, 0), true},
                 {EncodeDateTime(2024, 1, 15, 18, 0, 0), false}}},
        DueCase{"MonthlyReceivedInDecemberWaitsForJanuary",
                "3",
                EncodeDateTime(2023, 12, 10, 9, 0, 0),
                {{EncodeDateTime(2023, 12, 10, 9, 1, 0), false},
                 {EncodeDateTime(2023, 12, 31, 23, 59, 0), false},
                 {EncodeDateTime(2024, 1, 31, 12, 0, 0), true},
                 {EncodeDateTime(2024, 2, 1, 0, 0, 0), true}}},
        // Weeks of the month belong to the month of their Thursday: 11-17 March 2024 is the
        // second week of March, 8-14 April the second of April.
        DueCase{"WeeklyComparesOnlyTheWeekNumber",
                "2",
                EncodeDateTime(2024, 3, 12, 9, 0, 0),
                {{EncodeDateTime(2024, 3, 12, 9, 1, 0), true},
                 {EncodeDateTime(2024, 3, 17, 23, 0, 0), false},
                 {EncodeDateTime(2024, 4, 9, 9, 0, 0), false},
                 {EncodeDateTime(2024, 4, 16, 9, 0, 0), true}}},
        DueCase{"FrequencySevenIsNeverDue",
                "7",
                EncodeDateTime(2024, 1, 15, 9, 0, 0),
                {{EncodeDateTime(2024, 1, 15, 9, 1, 0), false},
                 {EncodeDateTime(2024, 2, 20, 9, 0, 0), false}}},
        DueCase{"NoJobsFileMeansOff",
                nullptr,
                EncodeDateTime(2024, 1, 15, 9, 0, 0),
                {{EncodeDateTime(2024, 1, 16, 9, 0, 0), false},
                 {EncodeDateTime(2024, 3, 1, 9, 0, 0), false}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(JobsTest, DueJobRunsFromTheMinuteTimerAndItsTimeSurvivesARestart) {
    pc_->UpdateState([](SimPcState& s) { s.end_at_once = {"Defrag.Exe"}; });
    StartPower(); // Monday 09:00
    ConfigureJobs({"[Jobs]", "0 Frequency=1"});
    // Just over a minute, so the minute timer fires and checks the jobs without a direct CheckJobs
    // call.
    AdvanceAndPump(61s);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(DefragRuns().size(), 1u);
    const TDateTime performed = power_->Jobs()[0].LastPerformed;
    EXPECT_GT(performed, EncodeDateTime(2024, 1, 15, 9, 0, 0));
    EXPECT_TRUE(LogHas("Starting Defrag Thread"));
    EXPECT_TRUE(LogHas("Defrag Thread started successfully"));

    DestroyService();
    // A restart must reload the frequency and the last run time.
    StartPower();
    EXPECT_EQ(power_->Jobs()[0].Frequency(), 1);
    // Compared only to within a second, not exactly.
    EXPECT_NEAR(power_->Jobs()[0].LastPerformed, performed, kOneSecond);
    AdvanceAndPump(2min); // still Monday: done today
    EXPECT_EQ(DefragRuns().size(), 1u);
    // A new "CONFIGJOBS" forgets the last run: due again at once.
    ConfigureJobs({"[Jobs]", "0 Frequency=1"});
    // Zero counts as the Saturday named above, so a Monday check is due.
    EXPECT_EQ(power_->Jobs()[0].LastPerformed, 0.0);
    power_->CheckJobs();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(DefragRuns().size(), 2u);
}

TEST_F(JobsTest, StoppingTheServiceDuringARunLeavesTheDefragmenterToFinishAlone) {
    StartPower();
    EXPECT_EQ(Command("DEFRAG"), "OK");
    // Stopping must not wait for the defragmenter, but the execution state must still be released.
    DestroyService(); // returns although the defragmenter still runs
    ASSERT_EQ(DefragRuns().size(), 1u);
    EXPECT_TRUE(DefragRuns()[0].running);
    EXPECT_EQ(ExecutionState() & kAwake, 0u);
}

TEST_F(JobsTest, FailedStartIsLoggedAndCountsAsPerformed) {
    pc_->UpdateState([](SimPcState& s) { s.defragmenter = false; });
    StartPower();
    ConfigureJobs({"[Jobs]", "0 Frequency=1"});
    // The start fails because Defrag.exe is absent, yet the time is stamped, so the job is not
    // retried until the next period.
    power_->CheckJobs();
    EXPECT_EQ(power_->Jobs()[0].LastPerformed, clock_.Now());
    EXPECT_TRUE(LogHas("Error starting Defrag Thread: Defrag.exe not found"));
}

// The worker's thread ends after each run; a run asked for while it is ending must still start.
TEST_F(JobsTest, RunsStartedRightAfterTheLastOneEndedAllRun) {
    StartPower();
    constexpr std::size_t kRuns = 30;
    // Each run is started as soon as the previous one is idle, catching a start that would land
    // while the worker's thread is ending.
    for (std::size_t i = 1; i <= kRuns; ++i) {
        const DefragStart start = power_->DefragWorker().StartRun();
        // On failure, the message shows the run number and the worker's error text.
        ASSERT_EQ(start.result, DefragStart::Result::Started) << "run " << i << " " << start.error;
        ASSERT_EQ(DefragRuns().size(), i);
        ASSERT_TRUE(pc_->EndProcess(DefragRuns().back().process_id));
        ASSERT_TRUE(WaitIdle()) << "run " << i;
    }
    EXPECT_EQ(ExecutionState() & kAwake, 0u);
}

} // namespace
} // namespace glx::testing
