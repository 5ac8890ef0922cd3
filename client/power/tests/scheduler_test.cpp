/*
 * Tests the client's power scheduler on a simulated PC with a fake clock. The suites cover how
 * many seconds a task still waits, which of today's tasks is selected next, and how the periodic
 * passes act on it. Each test sets the clock and settings, starts the power layer and loads a
 * Monday week file through the fixture. Passes run either through a direct CheckDailyTasks call or
 * through AdvanceAndPump, which moves the clock and lets the service's timers fire. Results are
 * read from the simulated PC's counters, the service log, the action log and the settings file.
 */
#include "client/power/tests/power_fixture.h"
#include "shared/protocol/tcp_connection.h"

#include <chrono>
#include <gtest/gtest.h>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

class SchedulerTest : public PowerFixture {};

// --- CalculateSecondsLeft ---

struct SecondsCase {
    const char* name;
    int hour, minute, second; // now
    const char* time;
    const char* idle;
    bool repeat;
    bool post_midnight;
    std::int32_t idle_seconds;
    std::int32_t expected;
};

class SecondsLeftTest : public PowerFixture, public ::testing::WithParamInterface<SecondsCase> {};

// The expected value is the larger of two waits: the seconds until the task's time, and the idle
// seconds still missing, which is the idle minutes times 60 minus the PC's idle seconds. Once a
// repeating task's time has passed, only the idle part is left.
TEST_P(SecondsLeftTest, IsTheLargerOfTimeLeftAndIdleMissing) {
    const SecondsCase& c = GetParam();
    StartPower();
    clock_.Set(EncodeDateTime(2024, 1, 15, c.hour, c.minute, c.second));
    service_->Idle.IdleSeconds = c.idle_seconds;
    EXPECT_EQ(power_->CalculateSecondsLeft(c.time, c.idle, c.repeat, c.post_midnight), c.expected);
}

// At 22:58, 23:00 is 120 s away, but 10 idle minutes still need 600 s, so the result is 600. With
// 420 s already idle, 180 s are missing, which beats 120. PostMidnight counts from 22:00 to 06:00
// tomorrow: 8 × 3600 = 28800. An idle text that does not parse counts as 10 minutes. A malformed
// time counts as 23:59:59, which is 3599 s after 23:00.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondsLeftTest,
    ::testing::Values(
        SecondsCase{"TimeAndIdleEqual", 22, 50, 0, "23:00", "10", false, false, 0, 600},
        SecondsCase{"TimeDominates", 22, 50, 0, "23:00", "10", false, false, 300, 600},
        SecondsCase{"IdleDominates", 22, 58, 0, "23:00", "10", false, false, 0, 600},
        SecondsCase{"IdleHalfDone", 22, 58, 0, "23:00:00", "10", false, false, 420, 180},
        SecondsCase{"PostMidnight", 22, 0, 0, "06:00", "10", false, true, 0, 28800},
        SecondsCase{"RepeatActiveAndIdleEnough", 23, 30, 0, "23:00", "10", true, false, 900, 0},
        SecondsCase{"RepeatActiveWaitsForIdle", 23, 30, 0, "23:00", "10", true, false, 0, 600},
        SecondsCase{"PastTaskWithoutRepeatIsZero", 23, 30, 0, "23:00", "0", false, false, 0, 0},
        SecondsCase{"UnreadableIdleMeansTen", 22, 59, 0, "23:00", "x", false, false, 0, 600},
        SecondsCase{"MalformedTimeMeansEndOfDay", 23, 0, 0, "7:5", "0", false, false, 0, 3599}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the selection of the next task ---

struct SelectionCase {
    const char* name;
    std::vector<TaskSpec> tasks;
    int hour, minute; // now
    const char* most_recent;
    bool valid;
    const char* time;       // the status time
    const char* repeating;  // the status text
    TaskSelection expected; // the flags
    // -1 can't mark a skipped check, because it is itself a result, as in OnlyWakeTasksGiveNoTask.
    std::int32_t seconds;   // -2: not checked
};

class SelectionTest : public PowerFixture, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, PicksTheNextTask) {
    const SelectionCase& c = GetParam();
    clock_.Set(EncodeDateTime(2024, 1, 15, c.hour, c.minute, 0));
    SetSetting("MostRecentTask", "This", c.most_recent);
    StartPower();
    LoadMonday(c.tasks);
    const NextTaskStatus status = power_->NextTask();
    const TaskSelection s = power_->Selection();
    EXPECT_EQ(status.valid, c.valid);
    EXPECT_EQ(status.time, c.time);
    EXPECT_EQ(status.repeating, c.repeating);
    EXPECT_EQ(s.Repeating, c.expected.Repeating);
    EXPECT_EQ(s.PreMidNight, c.expected.PreMidNight);
    EXPECT_EQ(s.PostMidNight, c.expected.PostMidNight);
    EXPECT_EQ(s.AdoptedPrevious, c.expected.AdoptedPrevious);
    EXPECT_EQ(s.RepeatTaskIndex, c.expected.RepeatTaskIndex);
    if (c.seconds != -2) {
        EXPECT_EQ(status.seconds_to_shutdown, c.seconds);
    }
}

// A 22:00 standby and a 23:00 shutdown, each needing 10 idle minutes. Shared by selection cases
// and pass tests.
const std::vector<TaskSpec> kEvening{{22, 0, kTaskStandby, 10}, {23, 0, kTaskShutdown, 10}};

// At 22:30 with nothing recorded, the unfired 22:00 standby is adopted and needs 600 s of idle.
// Once "22:00" is recorded, the 23:00 shutdown is next, 1800 s away. At 22:00 with "07:00"
// recorded, nothing remains today, so tomorrow's 06:00 comes next, 28800 s ahead. A passed wake
// task is not adopted. A repeating task is retried when it is the latest passed task, not when a
// later one already ran.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionTest,
    ::testing::Values(SelectionCase{"UnfiredEarlierTaskIsAdopted", kEvening, 22, 30, "", true,
                                    "22:00:00", "TRUE", TaskSelection{true, true, false, true, 0},
                                    600},
                      SelectionCase{"FiredEarlierTaskLeavesTheNext", kEvening, 22, 30, "22:00",
                                    true, "23:00:00", "FALSE",
                                    TaskSelection{false, true, false, false, -1}, 1800},
                      SelectionCase{"LastTaskOfTheDayIsAdopted",
                                    {{7, 0, kTaskShutdown, 10}},
                                    8,
                                    0,
                                    "",
                                    true,
                                    "07:00:00",
                                    "TRUE",
                                    TaskSelection{true, true, false, true, 0},
                                    -2},
                      SelectionCase{"EarlierRepeatingTaskDoesNotCount",
                                    {{7, 0, kTaskStandby, 10, true}, {8, 0, kTaskStandby, 10}},
                                    9,
                                    0,
                                    "08:00",
                                    true,
                                    "07:00:00",
                                    "FALSE",
                                    TaskSelection{false, false, true, false, -1},
                                    -2},
                      SelectionCase{"LatestPassedTaskRepeats",
                                    {{7, 0, kTaskStandby, 10}, {8, 0, kTaskStandby, 10, true}},
                                    9,
                                    0,
                                    "08:00",
                                    true,
                                    "08:00:00",
                                    "TRUE",
                                    TaskSelection{true, false, false, false, 1},
                                    600},
                      SelectionCase{"PostMidnightCountsToTomorrow",
                                    {{6, 0, kTaskShutdown, 10}, {7, 0, kTaskShutdown, 10}},
                                    22,
                                    0,
                                    "07:00",
                                    true,
                                    "06:00:00",
                                    "FALSE",
                                    TaskSelection{false, false, true, false, -1},
                                    28800},
                      SelectionCase{"PreviousWakeTaskIsNotAdopted",
                                    {{21, 0, kTaskWake, 0}, {23, 0, kTaskShutdown, 10}},
                                    22,
                                    0,
                                    "",
                                    true,
                                    "23:00:00",
                                    "FALSE",
                                    TaskSelection{false, true, false, false, -1},
                                    3600},
                      SelectionCase{"OnlyWakeTasksGiveNoTask",
                                    {{6, 0, kTaskWake, 0}, {7, 0, kTaskWake, 0}},
                                    5,
                                    0,
                                    "",
                                    false,
                                    "00:00",
                                    "False",
                                    TaskSelection{},
                                    -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The week file holds only a Wednesday section, so Monday's load yields no tasks, no valid next
// task, -1 seconds and a disabled auto-override timer.
TEST_F(SchedulerTest, NoSectionForTodayMeansNoSchemeAndNoTasks) {
    StartPower();
    std::vector<std::string> lines;
    AppendDay(lines, 3, "Wednesday only", {{22, 0, kTaskShutdown, 10}});
    WriteWeekFile(lines);
    {
        std::lock_guard lock(service_->SchemeLock);
        power_->LoadDailyTasks();
    }
    EXPECT_EQ(power_->DailyTasks().Count(), 0u);
    const NextTaskStatus status = power_->NextTask();
    EXPECT_FALSE(status.valid);
    EXPECT_EQ(status.seconds_to_shutdown, -1);
    EXPECT_EQ(power_->GetSecondsToShutDown(), -1);
    EXPECT_FALSE(service_->Loop().IsEnabled(service_->AutoOverrideTimer()));
    EXPECT_TRUE(LogHas(" No daily tasks - Disabling Power Tasks"));
}

TEST_F(SchedulerTest, TaskWithoutATimeOfDayLeavesNoTaskForTheDay) {
    // A week file whose second task has an offset past the day's last minute.
    StartPower();
    // Tasks are numbered from 0, so "Task 1" is the 23:00 shutdown. Its offset of 1440 minutes is
    // 24 × 60, one past 23:59. The whole list is rejected, so neither the good 22:00 task nor a
    // 00:00 reading of the bad one acts.
    std::vector<std::string> lines;
    AppendDay(lines, 1, "Office", {{22, 0, kTaskStandby, 10}, {23, 0, kTaskShutdown, 0}});
    for (auto& line : lines) {
        // rfind at position 0 tests only for the prefix.
        if (line.rfind("Task 1 Offset=", 0) == 0) {
            line = "Task 1 Offset=1440";
        }
    }
    WriteWeekFile(lines);
    {
        std::lock_guard lock(service_->SchemeLock);
        power_->LoadDailyTasks();
    }
    EXPECT_EQ(power_->DailyTasks().Count(), 0u);
    EXPECT_FALSE(power_->NextTask().valid);
    EXPECT_TRUE(LogHas("Daily tasks not loaded: task time offset 1440"));
    // Nothing acts: not a half-read task at 00:00, nor the good one before it.
    AdvanceAndPump(2min);
    EXPECT_EQ(pc_->State().shutdowns, 0);
    EXPECT_EQ(pc_->State().suspends, 0);
    EXPECT_TRUE(Records().empty());
}

TEST_F(SchedulerTest, NewListLoadedWhileTheWarningProgramIsConnectedRetriesNoOldIndex) {
    // At 14:49 the 14:00 repeating standby lacks its 60 idle minutes, so it is held for retry at
    // index 0. The new list's index 0 is a 23:50 shutdown with no idle need. The checks show that
    // a pass after the reload does not retry index 0 against that list.
    clock_.Set(EncodeDateTime(2024, 1, 15, 14, 49, 0));
    StartPower();
    // A repeating task of the old list, selected for retrying (not idle enough yet).
    LoadMonday({{14, 0, kTaskStandby, 60, true}});
    ASSERT_TRUE(power_->Selection().Repeating);
    ASSERT_EQ(power_->Selection().RepeatTaskIndex, 0);
    // The warning program connects: the selection is frozen. Then a new week file arrives, whose
    // first task is a late shutdown that needs no idle time.
    service_->LiveWarningConnection = true;
    LoadMonday({{23, 50, kTaskShutdown, 0}});
    EXPECT_FALSE(power_->Selection().Repeating);
    EXPECT_EQ(power_->Selection().RepeatTaskIndex, -1);
    power_->CheckDailyTasks();
    EXPECT_EQ(pc_->State().shutdowns, 0);
    EXPECT_FALSE(LogHas("(fake repeat)"));
    EXPECT_TRUE(Records().empty());
}

// --- the passes ---

TEST_F(SchedulerTest, AdoptedTaskIsRetriedUntilItSucceedsThenTheNextIsSelected) {
    // At 22:15 the 22:00 standby has not fired, so it is adopted. Suspending fails until the third
    // phase.
    clock_.Set(EncodeDateTime(2024, 1, 15, 22, 15, 0));
    pc_->UpdateState([](SimPcState& s) { s.suspend = SimSuspendBehaviour::Fail; });
    StartPower();
    LoadMonday(kEvening);
    // Nobody is logged on: the housekeeping counts the PC idle, 600 s by 22:25.
    const auto failures = [this] {
        // Counts every occurrence of the failure line in the whole log. Comparing the count before
        // and after a phase shows whether new attempts were made.
        const std::string log = LogText();
        const std::string line = "Auto Suspend/Sleep failed: Access is denied. ($5)";
        std::size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    // 22:27 is past the point where idle time meets the 10-minute need. A failed attempt stores no
    // most recent task and keeps the task adopted.
    AdvanceAndPump(12min);
    const auto failed = failures();
    EXPECT_GE(failed, 1u);
    EXPECT_EQ(MostRecentTask(), "<none>");
    EXPECT_TRUE(power_->Selection().AdoptedPrevious);
    // The 5-minute guard spaces the retries; a failed attempt leaves no open record behind.
    AdvanceAndPump(6min);
    EXPECT_GT(failures(), failed);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(pc_->State().suspends, 0);

    pc_->UpdateState([](SimPcState& s) { s.suspend = SimSuspendBehaviour::Sleep; });
    // The hook moves the fake clock a minute while the PC sleeps, so the record's end time differs
    // from its start.
    pc_->SetSleepHook([this](bool) { clock_.Advance(1min); });
    AdvanceAndPump(6min);
    EXPECT_EQ(pc_->State().suspends, 1);
    EXPECT_EQ(MostRecentTask(), "22:00");
    // After the success, the next pass selects the 23:00 task and does not suspend the PC again.
    // The one record is the suspension, closed with an end time.
    AdvanceAndPump(18s); // one more pass
    const TaskSelection s = power_->Selection();
    EXPECT_FALSE(s.Repeating);
    EXPECT_FALSE(s.AdoptedPrevious);
    EXPECT_EQ(power_->NextTask().time, "23:00:00");
    EXPECT_EQ(pc_->State().suspends, 1); // not acted on again
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ActionCode, kActionSuspended);
    EXPECT_TRUE(records[0].HasEndTime());
}

TEST_F(SchedulerTest, TaskActsOnlyWithinItsMinute) {
    // With "22:00" recorded, the 23:00 shutdown is next. At 22:59:50 the idle need is met but the
    // minute has not come. 70 s later it is 23:01:00, and the pass within 23:00 has shut the PC
    // down.
    clock_.Set(EncodeDateTime(2024, 1, 15, 22, 40, 0));
    SetSetting("MostRecentTask", "This", "22:00");
    StartPower();
    LoadMonday(kEvening);
    pc_->SetSleepHook([](bool) {});
    AdvanceAndPump(19min + 50s); // 22:59:50, idle long enough
    EXPECT_EQ(pc_->State().shutdowns, 0);
    AdvanceAndPump(70s);
    EXPECT_EQ(pc_->State().shutdowns, 1);
    EXPECT_EQ(MostRecentTask(), "23:00");
}

TEST_F(SchedulerTest, BadTypeAndSameMinuteTasksAreSkippedOrRunWithoutStoppingThePass) {
    clock_.Set(EncodeDateTime(2024, 1, 15, 21, 59, 50));
    StartPower();
    pc_->SetSleepHook([](bool) {});
    // Both tasks share 22:00, and type 7 is unknown. The pass reached at 22:00:20 logs the unknown
    // type and still runs the standby after it.
    LoadMonday({{22, 0, 7, 0}, {22, 0, kTaskStandby, 0}});
    AdvanceAndPump(30s);
    EXPECT_TRUE(LogHas("Unknown Task Type: 7"));
    EXPECT_EQ(pc_->State().suspends, 1);
}

TEST_F(SchedulerTest, LoadPendingEndsAPassAtTheNextTask) {
    clock_.Set(EncodeDateTime(2024, 1, 15, 22, 0, 10));
    StartPower();
    LoadMonday({{22, 0, kTaskStandby, 0}});
    // With LoadPending set, the one pass stops at the 22:00 standby, which would otherwise be due
    // at 22:00:10 with no idle need. LoadPending is cleared right after the pass.
    service_->LoadPending = true;
    power_->CheckDailyTasks();
    service_->LoadPending = false;
    EXPECT_EQ(pc_->State().suspends, 0);
    EXPECT_FALSE(LogHas("***** [2] IS time for task !!!"));
}

TEST_F(SchedulerTest, NewDayWithinAMinuteOfMidnightLoadsTheNewDaysTasks) {
    // This starts 30 s before midnight on Monday. After the tick past midnight, the service is on
    // day 2. The stored most recent task and LastOverride are cleared. Tuesday's two tasks are
    // loaded with 21:00 next, while MostRecentTaskText reads "00:01".
    clock_.Set(EncodeDateTime(2024, 1, 15, 23, 59, 30));
    SetSetting("MostRecentTask", "This", "22:00");
    std::vector<std::string> lines;
    AppendDay(lines, 1, "Monday", {{22, 0, kTaskStandby, 10}});
    AppendDay(lines, 2, "Tuesday", {{6, 0, kTaskWake, 0}, {21, 0, kTaskShutdown, 10}});
    WriteWeekFile(lines);
    StartPower();
    ASSERT_EQ(service_->DayOfWeek, 1);
    ASSERT_EQ(power_->DailyTasks().Count(), 1u);
    // LastOverride is set to now, so clearing it to 0 on the new day is visible.
    service_->LastOverride = clock_.Now();
    AdvanceAndPump(60s); // 00:00:30: the 60-second tick has run once after midnight
    EXPECT_EQ(service_->DayOfWeek, 2);
    EXPECT_EQ(MostRecentTask(), "");
    EXPECT_EQ(power_->MostRecentTaskText(), "00:01");
    EXPECT_EQ(service_->LastOverride, 0);
    EXPECT_EQ(power_->DailyTasks().Count(), 2u);
    EXPECT_EQ(power_->NextTask().scheme_name, "Tuesday");
    EXPECT_EQ(power_->NextTask().time, "21:00:00");
    EXPECT_TRUE(LogHas("New day: Tuesday"));
}

// --- a whole day ---

TEST_F(SchedulerTest, WholeDayStandbyOverTheWireIsRecordedAndCollected) {
    clock_.Set(EncodeDateTime(2024, 1, 15, 21, 0, 0));
    StartPower();
    // The hook skips an hour, so the PC wakes at 23:00 and the open record gets its end time.
    pc_->SetSleepHook([this](bool) { clock_.Advance(1h); });
    {
        TcpConnection c = Connect();
        std::vector<std::string> week;
        AppendDay(week, 1, "Office", {{22, 0, kTaskStandby, 10}});
        // CONFIGSCHEME takes the scheme name, its description and then the week file as counted
        // lines, and answers "OK". The braces close the connection before WaitForConnectionsToEnd.
        c.WriteLine("CONFIGSCHEME");
        c.WriteLine("Office");
        c.WriteLine("Office scheme");
        c.WriteCountedLines(week);
        EXPECT_EQ(c.ReadLine(), "OK");
        c.WriteLine("BYE");
    }
    WaitForConnectionsToEnd();
    ASSERT_EQ(power_->DailyTasks().Count(), 1u);
    EXPECT_EQ(power_->NextTask().time, "22:00:00");

    AdvanceAndPump(59min + 50s); // 21:59:50: idle for long, but not yet time
    EXPECT_EQ(pc_->State().suspends, 0);
    AdvanceAndPump(30s); // the 22:00 pass puts the PC into standby; it wakes at 23:00
    EXPECT_EQ(pc_->State().suspends, 1);
    EXPECT_EQ(MostRecentTask(), "22:00");

    TcpConnection c = Connect();
    // The reply is "OK", a counted block holding the action log, then a second "OK". The same
    // reader parses the block as parses the file.
    c.WriteLine("EVENTS");
    c.WriteLine("0");
    ASSERT_EQ(c.ReadLine(), "OK");
    const std::vector<std::uint8_t> block = c.ReadCountedBlock();
    EXPECT_EQ(c.ReadLine(), "OK");
    TActionLogReader reader;
    reader.LoadFromStream(
        std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    ASSERT_TRUE(reader.IsValid());
    // One record: the standby the client started, closed by the wake.
    ASSERT_EQ(reader.Count(), 1u);
    const TPOAction& closed = *reader.Items(0);
    EXPECT_EQ(closed.ActionCode, kActionSuspended);
    ASSERT_TRUE(closed.HasEndTime());
    // Times are in days, so 1.0 / 24 is the hour the sleep hook skipped. The start may lag 22:00
    // by up to 20 s.
    EXPECT_NEAR(closed.StartTime, EncodeDateTime(2024, 1, 15, 22, 0, 0), 20 * kOneSecond);
    EXPECT_NEAR(closed.EndTime - closed.StartTime, 1.0 / 24, kOneSecond);
}

} // namespace
} // namespace glx::testing
