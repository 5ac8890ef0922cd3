// Power actions and idle time: carrying out a task's action, the idle gate with its two guards,
// the idle reset, and the power broadcasts.
#include "client/service/client_service.h"
#include "shared/model/ini_document.h"

#include <cstdio>

namespace glx {

namespace {

// Durations as fractions of a day: 2 minutes is 2/1440, about 0.00139.
constexpr TDateTime kTwoMinutes = 2.0 / (24 * 60);
constexpr TDateTime kFiveMinutes = 5.0 / (24 * 60);

} // namespace

bool TClientService::EnablePrivilege(std::string_view name) {
    return platform_.Security().EnablePrivilege(name);
}

bool TClientService::SuspendSystem(bool hibernate, bool force, bool disable_wake_events,
                                   std::uint32_t& error_code) {
    const SysResult result =
        platform_.Power().SetSuspendState(hibernate, force, disable_wake_events);
    error_code = result.ok ? 0 : result.error; // a missing library or function gives error 0
    return result.ok;
}

std::uint32_t TClientService::KeepAwake(std::uint32_t flags) {
    // An empty result from the platform call becomes 0.
    return platform_.Power().SetThreadExecutionState(flags).value_or(0);
}

std::string TClientService::SuspendErrorText(std::uint32_t code) {
    std::string message = platform_.System().SystemMessage(code);
    // Trailing CR and LF are stripped so the hex code follows the text directly, e.g. code 0x32
    // ends the message with " ($32)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " ($%x)", code);
    return message + suffix;
}

void TClientService::PressControlTwice() {
    UserInput& input = platform_.Input();
    // The control key's scan code is looked up once and reused for both down/up pairs. The double
    // press is used wherever the idle state is reset.
    const auto scan = static_cast<std::uint8_t>(input.MapVirtualKey(kVkControl, 2));
    for (int i = 0; i < 2; ++i) {
        input.KeyEvent(kVkControl, scan, 0);
        input.KeyEvent(kVkControl, scan, kKeyEventKeyUp);
    }
}

void TClientService::StoreMostRecentTask(TDateTime task_time) {
    IniDocument ini;
    ini.LoadFromFile(SettingsFile());
    // Only the first five characters of the time text are kept; a time formatted as "23:30:00" is
    // stored as "23:30".
    ini.WriteString("MostRecentTask", "This", FormatTimeText(task_time).substr(0, 5));
    ini.WriteString("MostRecentTask", "At", FormatDateTimeText(clock_.Now()));
    ini.SaveToFile(SettingsFile());
}

void TClientService::AfterSleepReset() {
    Warn30Sent = false;
    Warn5Sent = false;
    Idle.IdleResetPending = true;
    LaunchWarningProgram = true;
}

bool TClientService::SleepOnRequest(std::uint8_t code, bool hibernate, std::uint32_t& error_code) {
    // The action is logged before the sleep call because the Suspend broadcast can arrive on
    // another thread while SuspendSystem runs. own_sleep_ lets LogSuspendAnnouncement recognise
    // that record as the client's own.
    const std::optional<TPOAction> own = action_log_.LogOwnAction(code);
    {
        std::lock_guard lock(own_sleep_mutex_);
        own_sleep_ = own;
    }
    const bool slept = SuspendSystem(hibernate, true, false, error_code);
    {
        std::lock_guard lock(own_sleep_mutex_);
        // Cleared once the call returns, so a later, unrelated suspend is logged as automatic.
        own_sleep_.reset();
    }
    if (!slept && own) {
        // Nothing happened to the PC: a task that keeps failing leaves no open records behind.
        action_log_.RemoveOpenAction(*own);
    }
    return slept;
}

SysResult TClientService::ShutDownOnRequest(std::uint8_t code,
                                            const std::function<SysResult()>& request) {
    const std::optional<TPOAction> own = action_log_.LogOwnAction(code);
    // Set before the request so the flag is already in place if the shutdown goes ahead; it is
    // reverted below on failure.
    SetLastActionWasShutdown(true);
    const SysResult result = request();
    if (!result.ok) {
        // The PC stays on: the next start must not close whatever record is last then.
        SetLastActionWasShutdown(false);
        if (own) {
            action_log_.RemoveOpenAction(*own);
        }
    }
    return result;
}

void TClientService::PerformPowerTask(int task_type, TDateTime task_time) {
    DebugMsg("     Enabling Shutdown Privileges");
    // The result is ignored; a missing privilege shows up as the power call's failure.
    EnablePrivilege("SeShutdownPrivilege");
    std::uint32_t error = 0;
    // Type 0 powers off with a forced ExitWindows, 1 hibernates and 2 sleeps through a forced
    // SetSuspendState, and any other value is only logged.
    switch (task_type) {
    case 0: {
        DebugMsg("     Initiating System shutdown");
        const SysResult result = ShutDownOnRequest(kActionShutdown, [this] {
            return platform_.Power().ExitWindows(exit_windows::kPowerOff | exit_windows::kForce);
        });
        if (result.ok) {
            DebugMsg("     System shutdown Initiated ok");
            StoreMostRecentTask(task_time);
        } else {
            DebugMsg("     There was an error shutting down the PC: " +
                     platform_.System().SystemMessage(result.error));
        }
        break;
    }
    case 1:
        DebugMsg("     Initiating Hibernation");
        if (!SleepOnRequest(kActionHibernated, true, error)) {
            DebugMsg("Auto - Hibernate failed: " + SuspendErrorText(error));
        } else {
            DebugMsg("     System Hibernate initiated ok");
            StoreMostRecentTask(task_time);
            AfterSleepReset();
            // Only hibernation also asks for the second idle reset.
            Idle.SecondResetPending = true;
        }
        break;
    case 2:
        DebugMsg("     Initiating Suspend/Sleep");
        DebugMsg("     Setting System Power State");
        if (!SleepOnRequest(kActionSuspended, false, error)) {
            DebugMsg("Auto Suspend/Sleep failed: " + SuspendErrorText(error));
        } else {
            DebugMsg("     System Suspend/Sleep initiated ok");
            StoreMostRecentTask(task_time);
            AfterSleepReset();
        }
        break;
    default:
        DebugMsg("Unknown Task Type: " + std::to_string(task_type));
        break;
    }
}

bool TClientService::IsIdleEnough(std::int32_t idle_minutes, std::int32_t& idle_seconds) {
    idle_seconds = 0;
    // A task with no idle requirement passes at once, reporting 0 idle seconds.
    if (idle_minutes <= 0) {
        return true;
    }
    // Version codes 2 to 5 are refused outright, so tasks with idle minutes never fire on them.
    if (version_code_ >= 2 && version_code_ <= 5) {
        DebugMsg("   Operating system does not support user idle time functions - cannot "
                 "determine idle time so cancelling task");
        return false;
    }
    // Every decision needs a report (or assumption) newer than the previous decision.
    const std::int32_t count = Idle.IdleReportCount;
    // A report is consumed only once. If IdleReportCount is still 7 as at the last decision,
    // idle_seconds stays 0 and the check fails, so one stale figure cannot fire two tasks.
    if (count != Idle.LastCountRead) {
        idle_seconds = Idle.IdleSeconds;
        Idle.LastCountRead = count;
    }
    // The 64-bit product cannot overflow. A 30-minute task needs 1800 seconds, so a report of 1799
    // fails.
    if (static_cast<std::int64_t>(idle_seconds) < static_cast<std::int64_t>(idle_minutes) * 60) {
        return false;
    }
    const TDateTime now = clock_.Now();
    // These guards run after the report was consumed, so a task held back here needs a fresh
    // report before it can pass.
    if (LastResume + kTwoMinutes > now) {
        DebugMsg("   Less than 2 minutes since the computer was last resumed");
        return false;
    }
    if (LastOverride + kFiveMinutes > now) {
        DebugMsg("   Less than 5 minutes have elapsed since the last auto-standby");
        return false;
    }
    return true;
}

void TClientService::ResetUserIdleTimer() {
    // Counters are cleared both before and after the first key presses. LastCountRead 0 matching
    // IdleReportCount 0 means IsIdleEnough sees no fresh report until a new one is counted.
    Idle.IdleSeconds = 0;
    Idle.IdleReportCount = 0;
    Idle.LastCountRead = 0;
    Idle.IdleResetPending = true;
    PressControlTwice();
    Warn30Sent = false;
    Warn5Sent = false;
    Idle.IdleResetPending = true;
    LaunchWarningProgram = true;
    Idle.IdleSeconds = 0;
    Idle.IdleReportCount = 0;
    Idle.LastCountRead = 0;
    PressControlTwice();
    Idle.SecondResetPending = true;
}

void TClientService::OnPowerBroadcast(std::uint32_t code) {
    // Handled at once on the thread that delivers it: the suspend must be recorded before the PC
    // sleeps, whichever thread asked for the sleep. Everything the handler touches is thread-safe.
    HandlePowerBroadcast(code);
}

void TClientService::ResumeHandling(std::uint32_t code) {
    // record logs the wake, resumed stamps LastResume, and reset clears the idle state and presses
    // Control twice.
    const auto record = [this] { action_log_.LogAction(kActionWokenUp); };
    const auto reset = [this] {
        Warn30Sent = false;
        Warn5Sent = false;
        Idle.IdleResetPending = true;
        Idle.SecondResetPending = true;
        LaunchWarningProgram = true;
        Idle.IdleSeconds = 0;
        Idle.IdleReportCount = 0;
        Idle.LastCountRead = 0;
        PressControlTwice();
    };
    const auto resumed = [this] { LastResume = clock_.Now(); };
    // For ResumeAutomatic the idle reset runs before the wake is recorded; for the other resume
    // events it runs last.
    if (code == static_cast<std::uint32_t>(PowerEvent::ResumeAutomatic)) {
        reset();
        record();
        resumed();
    } else {
        record();
        resumed();
        reset();
    }
    // Every resume kind sets SyncAfterResume, schedules the next sync and saves the session.
    SyncAfterResume = true;
    ScheduleNextSync(60, 180);
    SaveSession();
}

void TClientService::LogSuspendAnnouncement() {
    std::optional<TPOAction> own;
    {
        std::lock_guard lock(own_sleep_mutex_);
        // Copied under the lock because SleepOnRequest sets and clears own_sleep_ on another
        // thread.
        own = own_sleep_;
    }
    // The client's own sleep is already recorded, and the wake closes that record; any other
    // suspend (or one whose record was collected meanwhile) is recorded as automatic.
    if (own) {
        action_log_.LogActionUnlessOpen(kActionAutomaticSuspend, *own);
    } else {
        action_log_.LogAction(kActionAutomaticSuspend);
    }
}

void TClientService::HandlePowerBroadcast(std::uint32_t code) {
    // Codes outside the handled PowerEvent values fall to default and are logged with their
    // number.
    switch (static_cast<PowerEvent>(code)) {
    case PowerEvent::QuerySuspend:
        DebugMsg("--  Broadcast message:  Request for permission to suspend. --");
        break;
    case PowerEvent::QuerySuspendFailed:
        DebugMsg("--  Broadcast message:  Suspension request denied. --");
        break;
    case PowerEvent::Suspend:
        DebugMsg("--  Broadcast message:  System is suspending operation. --");
        LogSuspendAnnouncement();
        break;
    case PowerEvent::ResumeCritical:
        DebugMsg("--  Broadcast message:  Operation resuming after critical suspension. --");
        ResumeHandling(code);
        break;
    case PowerEvent::ResumeSuspend:
        DebugMsg("--  Broadcast message:  Operation resuming after suspension. --");
        ResumeHandling(code);
        break;
    case PowerEvent::BatteryLow:
        DebugMsg("--  Broadcast message: Battery power is low. --");
        break;
    case PowerEvent::PowerStatusChange:
        DebugMsg("--  Broadcast message:  Power status has changed. --");
        break;
    case PowerEvent::OemEvent:
        DebugMsg("--  Broadcast message:  OEM-defined event occurred. --");
        break;
    case PowerEvent::ResumeAutomatic:
        DebugMsg("--  Broadcast message:  Operation resuming automatically after event. --");
        ResumeHandling(code);
        break;
    default:
        DebugMsg("-- Unknown WM_POWERBROADCAST Message received: " + std::to_string(code));
        break;
    }
}

} // namespace glx
