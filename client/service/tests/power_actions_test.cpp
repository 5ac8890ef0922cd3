/*
 * Exercises the client service's power decisions through a started ServiceFixture: the idle gate
 * IsIdleEnough with its resume and override guards, power broadcasts sent by the simulated PC,
 * PerformPowerTask for each task type and its failures, and the idle-reset and keep-awake helpers.
 * Each test drives the service directly, calls Pump so the loop runs the posted work, and then
 * checks up to three places: the action log read back through Records, the MostRecentTask key of
 * GLXCli.INI, and lines of the debug log. Time comes only from clock_, so a sleep hook that
 * advances it by nine hours gives a record exactly nine hours long.
 */
#include "client/service/tests/service_fixture.h"
#include "shared/model/action_log.h"

#include <gtest/gtest.h>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

// SetUp starts the service, so every test of this class begins with it running; the Windows 98
// test further down uses ServiceFixture instead because the PC's version has to be set before
// StartService.
class PowerActionsTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        StartService();
    }
    // A fresh idle report, as the warning program sends it.
    void Report(std::int32_t seconds) {
        // Both fields change, because the gate counts a report as fresh only when IdleReportCount
        // has moved since its last decision; setting the seconds alone would look like no report
        // at all.
        service_->Idle.IdleSeconds = seconds;
        ++service_->Idle.IdleReportCount;
    }
    std::vector<TPOAction> Records() const {
        TActionLogReader reader;
        reader.LoadFromFile(ActionLogFile());
        return reader.Actions();
    }
    // Yields an empty string when the key is absent, which the failed-task cases use to show that
    // no task time was stored.
    std::string MostRecentTask() const {
        IniDocument ini;
        ini.LoadFromFile(WindowsDir() / "GLXCli.INI");
        return ini.ReadString("MostRecentTask", "This", "");
    }
};

// A demand of 10 minutes needs 600 seconds: 600 passes and reports 600; asking again without a new
// report fails and reports 0; 599 is one second short, so it fails but still reports what was
// sent.
TEST_F(PowerActionsTest, IdleGateNeedsAFreshReportOfEnoughSeconds) {
    std::int32_t seconds = -1;
    Report(600);
    EXPECT_TRUE(service_->IsIdleEnough(10, seconds));
    EXPECT_EQ(seconds, 600);
    EXPECT_FALSE(service_->IsIdleEnough(10, seconds)); // no new report since the last decision
    EXPECT_EQ(seconds, 0);
    Report(599);
    EXPECT_FALSE(service_->IsIdleEnough(10, seconds));
    EXPECT_EQ(seconds, 599);
}

// LastResume lies 90 s back. A demand of 0 passes without looking at the guards; a demand of 10
// with a fresh report is refused; 31 s later 121 s have passed, just over the two minutes, and the
// same report passes.
TEST_F(PowerActionsTest, ResumeGuardRefusesForTwoMinutesButNotWithoutIdleDemand) {
    std::int32_t seconds = 0;
    service_->LastResume = clock_.Now() - 90 * kOneSecond;
    EXPECT_TRUE(service_->IsIdleEnough(0, seconds)); // no idle demand: no guards
    Report(3600);
    EXPECT_FALSE(service_->IsIdleEnough(10, seconds));
    EXPECT_TRUE(LogHas("   Less than 2 minutes since the computer was last resumed"));
    clock_.Advance(31s);
    Report(3600);
    EXPECT_TRUE(service_->IsIdleEnough(10, seconds));
}

// The second task comes 3 minutes after the first and is refused; 2 min 1 s later the gap is 5 min
// 1 s, past the five-minute hold, and the same demand passes.
TEST_F(PowerActionsTest, OverrideGuardHoldsASecondTaskForFiveMinutes) {
    std::int32_t seconds = 0;
    service_->LastOverride = clock_.Now(); // the first task started now
    clock_.Advance(3min);                  // the second task's time
    Report(3600);
    EXPECT_FALSE(service_->IsIdleEnough(10, seconds));
    EXPECT_TRUE(LogHas("   Less than 5 minutes have elapsed since the last auto-standby"));
    clock_.Advance(2min + 1s);
    Report(3600);
    EXPECT_TRUE(service_->IsIdleEnough(10, seconds));
}

// Platform 9x version 4.10 gives version code 3; there any non-zero idle demand fails even with
// 6000 idle seconds reported, while a demand of 0 still passes.
TEST_F(ServiceFixture, IdleGateOnWindows98CancelsTasksWithAnIdleDemand) {
    pc_->UpdateState([](SimPcState& s) {
        s.version.platform = OsPlatform::Windows9x;
        s.version.major = 4;
        s.version.minor = 10;
    });
    StartService();
    ASSERT_EQ(service_->WindowsVersionCode(), 3);
    std::int32_t seconds = 0;
    service_->Idle.IdleSeconds = 6000;
    ++service_->Idle.IdleReportCount;
    EXPECT_FALSE(service_->IsIdleEnough(1, seconds));
    EXPECT_TRUE(service_->IsIdleEnough(0, seconds));
    EXPECT_TRUE(LogHas("Operating system does not support user idle time functions"));
}

// An automatic suspend is open for 8 hours; resume code 18 closes it at that moment, and code 7
// two seconds later neither closes it again nor adds a record, though LastResume moves to the
// later one. Both reset flags, the sync request, the cleared report count and the session file's
// Last Resume follow from the resume.
TEST_F(PowerActionsTest, ResumeNotifications18Then7LeaveOneClosedRecord) {
    service_->ActionLog().LogAction(kActionAutomaticSuspend);
    clock_.Advance(8h);
    pc_->Broadcast(18);
    Pump();
    const TDateTime first = clock_.Now();
    clock_.Advance(2s);
    pc_->Broadcast(7);
    Pump();
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ActionCode, kActionAutomaticSuspend);
    EXPECT_NEAR(records[0].EndTime, first, kOneSecond / 10);
    EXPECT_NEAR(service_->LastResume, clock_.Now(), kOneSecond / 10);
    EXPECT_TRUE(service_->Idle.IdleResetPending);
    EXPECT_TRUE(service_->Idle.SecondResetPending);
    EXPECT_TRUE(service_->SyncAfterResume);
    EXPECT_EQ(service_->Idle.IdleReportCount, 0);
    IniDocument session;
    session.LoadFromFile(service_->SessionFile());
    EXPECT_NEAR(session.ReadDateTime("Session", "Last Resume", 0), clock_.Now(), kOneSecond);
    EXPECT_TRUE(LogHas("--  Broadcast message:  Operation resuming automatically after event. --"));
    EXPECT_TRUE(LogHas("--  Broadcast message:  Operation resuming after suspension. --"));
}

// None of these codes writes the action log; known codes get their own log text and 42, which has
// none, gets the unknown-message line with its number.
TEST_F(PowerActionsTest, OtherBroadcastsAreLoggedOnly) {
    for (std::uint32_t code : {0u, 2u, 9u, 10u, 11u, 42u}) {
        pc_->Broadcast(code);
    }
    Pump();
    EXPECT_FALSE(std::filesystem::exists(ActionLogFile()));
    EXPECT_TRUE(LogHas("--  Broadcast message:  Request for permission to suspend. --"));
    EXPECT_TRUE(LogHas("--  Broadcast message: Battery power is low. --"));
    EXPECT_TRUE(LogHas("-- Unknown WM_POWERBROADCAST Message received: 42"));
}

// Type 2 is standby; the sleep hook moves the clock 9 hours while the PC sleeps, so the record
// spans 9/24 of a day. The record is booked as kActionSuspended for the task, the shutdown
// privilege was enabled first, and the task's time is stored as "22:00".
TEST_F(PowerActionsTest, StandbyTaskSleepsWakesAndStoresMostRecentTask) {
    pc_->SetSleepHook([this](bool) { clock_.Advance(9h); });
    service_->PerformPowerTask(2, EncodeTime(22, 0, 0));
    Pump();
    EXPECT_TRUE(pc_->EnabledPrivileges().count("SeShutdownPrivilege"));
    EXPECT_EQ(pc_->State().suspends, 1);
    EXPECT_EQ(MostRecentTask(), "22:00");
    EXPECT_TRUE(service_->Idle.IdleResetPending);
    EXPECT_TRUE(service_->LaunchWarningProgram);
    // One record for the sleep, booked to the task that caused it and closed by the wake; the
    // suspend Windows announced is only logged.
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ActionCode, kActionSuspended);
    EXPECT_NEAR(records[0].EndTime - records[0].StartTime, 9.0 / 24, kOneSecond);
    EXPECT_TRUE(LogHas("--  Broadcast message:  System is suspending operation. --"));
    EXPECT_TRUE(LogHas("     System Suspend/Sleep initiated ok"));
}

// A hibernate task sleeps 3 hours, giving a closed kActionHibernated record of 3/24 day; a later
// suspend by code 4 that no task asked for stays open for 2 hours until code 7 and is booked as
// kActionAutomaticSuspend.
TEST_F(PowerActionsTest, HibernateTaskIsOneClosedRecordAndOtherSuspendsStayAutomatic) {
    pc_->SetSleepHook([this](bool) { clock_.Advance(3h); });
    service_->PerformPowerTask(1, EncodeTime(22, 0, 0));
    Pump();
    clock_.Advance(1h);
    pc_->Broadcast(4); // a sleep the client did not ask for
    clock_.Advance(2h);
    pc_->Broadcast(7);
    Pump();
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ActionCode, kActionHibernated);
    EXPECT_NEAR(records[0].EndTime - records[0].StartTime, 3.0 / 24, kOneSecond);
    EXPECT_EQ(records[1].ActionCode, kActionAutomaticSuspend);
    EXPECT_NEAR(records[1].EndTime - records[1].StartTime, 2.0 / 24, kOneSecond);
}

// name becomes the instance's name through the last argument of INSTANTIATE_TEST_SUITE_P; type
// goes to PerformPowerTask; fault is applied to the PC state before the task; log_line must appear
// in the debug log.
struct FailedTaskCase {
    const char* name;
    int type;
    std::function<void(SimPcState&)> fault;
    std::string log_line;
};

class FailedTaskTest : public PowerActionsTest,
                       public ::testing::WithParamInterface<FailedTaskCase> {};

// Whatever the fault, the service logs it, stores no task time, sets no idle reset, keeps running,
// writes no action record and does not mark a shutdown.
TEST_P(FailedTaskTest, FailureIsLoggedAndTheTaskCountsAsNotFired) {
    pc_->UpdateState(GetParam().fault);
    service_->PerformPowerTask(GetParam().type, EncodeTime(22, 0, 0));
    Pump();
    EXPECT_TRUE(LogHas(GetParam().log_line)) << LogText();
    EXPECT_EQ(MostRecentTask(), "");
    EXPECT_FALSE(service_->Idle.IdleResetPending);
    EXPECT_TRUE(service_->IsRunning());
    // Nothing happened to the PC: no open record is left (retries would pile them up), and the
    // next start is not taken for the start after a shutdown.
    EXPECT_TRUE(Records().empty());
    EXPECT_FALSE(service_->LastActionWasShutdown());
}

// Type 0 is the shutdown, 2 standby and 1 hibernate, as in the other tests here; 7 is no known
// type and needs no fault.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedTaskTest,
    ::testing::Values(
        FailedTaskCase{"ShutdownWithoutPrivilege", 0,
                       [](SimPcState& s) { s.denied_privileges = {"SeShutdownPrivilege"}; },
                       "     There was an error shutting down the PC: A required privilege is not "
                       "held by the client."},
        FailedTaskCase{"StandbyRefused", 2,
                       [](SimPcState& s) {
                           // The suspend fails with error 5, which the expected line shows as its
                           // text followed by "($5)".
                           s.suspend = SimSuspendBehaviour::Fail;
                           s.suspend_error = 5;
                       },
                       "Auto Suspend/Sleep failed: Access is denied. ($5)"},
        FailedTaskCase{"HibernateWithoutPowrprof", 1,
                       [](SimPcState& s) { s.suspend = SimSuspendBehaviour::Missing; },
                       "Auto - Hibernate failed: The operation completed successfully. ($0)"},
        FailedTaskCase{"UnknownType", 7, [](SimPcState&) {}, "Unknown Task Type: 7"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// LastActionWasShutdown and the task time are set inside PerformPowerTask itself, before Pump; the
// PC then powers off on the loop, which requests the stop and leaves one kActionShutdown record.
TEST_F(PowerActionsTest, ShutdownTaskStopsTheServiceAndMarksTheShutdown) {
    service_->PerformPowerTask(0, EncodeTime(23, 30, 0));
    EXPECT_TRUE(service_->LastActionWasShutdown());
    EXPECT_EQ(MostRecentTask(), "23:30");
    Pump();
    EXPECT_TRUE(service_->StopRequested());
    EXPECT_FALSE(pc_->State().powered_on);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ActionCode, kActionShutdown);
}

// An automatic suspend record is left open for 72 hours, then three shutdown attempts 5 minutes
// apart all fail. After a restart that record is the only one and is still open: the failed
// attempts added nothing, and the start does not treat it as the end of a shutdown.
TEST_F(PowerActionsTest, FailedShutdownLeavesTheLastRecordOpenAtTheNextStart) {
    service_->ActionLog().LogAction(kActionAutomaticSuspend); // days old, never closed
    clock_.Advance(72h);
    pc_->UpdateState([](SimPcState& s) { s.shutdown = SimShutdownBehaviour::Fail; });
    for (int attempt = 0; attempt < 3; ++attempt) {
        service_->PerformPowerTask(0, EncodeTime(23, 30, 0));
        clock_.Advance(5min);
    }
    DestroyService();
    StartService();
    Pump();
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ActionCode, kActionAutomaticSuspend);
    EXPECT_FALSE(records[0].HasEndTime());
}

// No sleep hook and no Pump: the hibernation is counted, the task time stored and both reset flags
// set by the call itself.
TEST_F(PowerActionsTest, HibernateTaskSetsBothResetFlags) {
    service_->PerformPowerTask(1, EncodeTime(21, 15, 0));
    EXPECT_EQ(pc_->State().hibernations, 1);
    EXPECT_EQ(MostRecentTask(), "21:15");
    EXPECT_TRUE(service_->Idle.SecondResetPending);
    EXPECT_TRUE(service_->Idle.IdleResetPending);
}

// Besides clearing the idle counts and setting the reset and relaunch flags, the reset sends 8
// Ctrl key events alternating down (even index, flags 0) and up (odd index), that is four presses.
TEST_F(PowerActionsTest, ResetUserIdleTimerClearsTheCountsAndPressesCtrlTwiceTwice) {
    Report(500);
    service_->Warn30Sent = true;
    service_->LaunchWarningProgram = false;
    service_->ResetUserIdleTimer();
    EXPECT_EQ(service_->Idle.IdleSeconds, 0);
    EXPECT_EQ(service_->Idle.IdleReportCount, 0);
    EXPECT_EQ(service_->Idle.LastCountRead, 0);
    EXPECT_TRUE(service_->Idle.IdleResetPending);
    EXPECT_TRUE(service_->Idle.SecondResetPending);
    EXPECT_TRUE(service_->LaunchWarningProgram);
    EXPECT_FALSE(service_->Warn30Sent);
    const auto keys = pc_->KeyEvents();
    ASSERT_EQ(keys.size(), 8u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].virtual_key, kVkControl);
        EXPECT_EQ(keys[i].flags, i % 2 == 0 ? 0u : kKeyEventKeyUp);
    }
}

// KeepAwake returns the flags in force before the call: restoring with the first call's result
// gets back the 0x80000003 just set. When the simulated PC lacks the execution-state call,
// KeepAwake returns 0, while the PC's own query still succeeds.
TEST_F(PowerActionsTest, KeepAwakeReturnsThePreviousFlagsOrZeroWhenMissing) {
    const std::uint32_t before = service_->KeepAwake(0x80000003);
    EXPECT_EQ(service_->KeepAwake(before), 0x80000003u);
    std::uint32_t state = 0;
    pc_->UpdateState([](SimPcState& s) { s.thread_execution_state_missing = true; });
    EXPECT_EQ(service_->KeepAwake(0x80000003), 0u);
    EXPECT_TRUE(pc_->Power().QueryExecutionState(state).ok);
}

} // namespace
} // namespace glx::testing
