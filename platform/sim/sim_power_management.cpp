// The simulated PC's power management: shutdown, suspend, execution state, capabilities.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <chrono>
#include <thread>

namespace glx {

// --- PowerManagement ---

bool SimulatedPc::PrivilegeEnabledLocked(std::string_view name) const {
    // The lookup matches the name exactly as EnablePrivilege stored it, so a privilege enabled
    // with different letter case is not found here. The caller must hold mutex_.
    return enabled_privileges_.count(std::string(name)) > 0;
}

// The configured shutdown behaviour decides the outcome. Fail returns the configured error. Ignore
// reports success and changes nothing. PowerOff marks the PC off, counts the shutdown and saves
// the state. On that path the caller's lock is released before returning, which the caller's
// unique_lock tracks.
SysResult SimulatedPc::PowerOffLocked(std::unique_lock<std::mutex>& lock) {
    switch (state_.shutdown) {
    case SimShutdownBehaviour::Fail:
        return SysResult::Failure(state_.shutdown_error);
    case SimShutdownBehaviour::Ignore:
        return SysResult::Success();
    case SimShutdownBehaviour::PowerOff:
        break;
    }
    state_.powered_on = false;
    ++state_.shutdowns;
    SaveStateLocked();
    // The hook is copied while the lock is still held, so the call after unlocking uses a stable
    // copy even if shutdown_hook_ is replaced meanwhile.
    const std::function<void()> hook = shutdown_hook_;
    // The lock is released before the Shutdown control and the hook run, because a sink that calls
    // back into this object (ReportStatus takes mutex_) would otherwise block on the non-recursive
    // mutex.
    lock.unlock();
    // Windows tells the running services that the system shuts down; the call itself returns.
    SendServiceControl(ServiceControl::Shutdown);
    if (hook) {
        hook();
    }
    return SysResult::Success();
}

SysResult SimulatedPc::InitiateSystemShutdown(const ShutdownRequest& request) {
    std::unique_lock lock(mutex_);
    // The request is recorded before any check, so refused requests also show up in
    // last_shutdown_.
    last_shutdown_ = request;
    // Any remote machine name fails, whatever it is; only the local PC can be shut down.
    if (!request.machine.empty()) {
        return SysResult::Failure(53); // the network path was not found
    }
    if (!PrivilegeEnabledLocked("SeShutdownPrivilege")) {
        return SysResult::Failure(win_error::kPrivilegeNotHeld);
    }
    return PowerOffLocked(lock);
}

SysResult SimulatedPc::ExitWindows(std::uint32_t flags) {
    std::unique_lock lock(mutex_);
    // Only the shutdown, power-off and reboot bits power down. Any other flag combination succeeds
    // without a privilege check.
    const bool powers_down =
        (flags & (exit_windows::kShutdown | exit_windows::kPowerOff | exit_windows::kReboot)) != 0;
    if (!powers_down) {
        return SysResult::Success(); // a log-off; the simulated user stays
    }
    if (!PrivilegeEnabledLocked("SeShutdownPrivilege")) {
        return SysResult::Failure(win_error::kPrivilegeNotHeld);
    }
    return PowerOffLocked(lock);
}

// The force and wake-event arguments are ignored; only hibernate changes the outcome.
SysResult SimulatedPc::SetSuspendState(bool hibernate, bool /*force*/,
                                       bool /*disable_wake_events*/) {
    // The hook and the sleep time are copied under the lock and used after its scope ends, so the
    // power events and a possibly long wait run without holding mutex_.
    std::function<void(bool)> hook;
    std::uint32_t sleep_seconds = 0;
    {
        std::lock_guard lock(mutex_);
        switch (state_.suspend) {
        case SimSuspendBehaviour::Missing:
            return SysResult::Missing("Function not found: powrprof.dll.SetSuspendState");
        case SimSuspendBehaviour::Fail:
            return SysResult::Failure(state_.suspend_error);
        case SimSuspendBehaviour::Sleep:
            break;
        }
        if (!PrivilegeEnabledLocked("SeShutdownPrivilege")) {
            return SysResult::Failure(win_error::kPrivilegeNotHeld);
        }
        // Hibernation needs s4, while sleep needs any of s1 to s3. For example, a PC with only s3
        // can suspend but fails a hibernate request with 50.
        if (hibernate
                ? !state_.capabilities.s4
                : !(state_.capabilities.s1 || state_.capabilities.s2 || state_.capabilities.s3)) {
            return SysResult::Failure(50); // the request is not supported
        }
        // The matching counter is incremented and saved before any event is delivered.
        ++(hibernate ? state_.hibernations : state_.suspends);
        SaveStateLocked();
        hook = sleep_hook_;
        sleep_seconds = state_.sleep_seconds;
    }
    Deliver(static_cast<std::uint32_t>(PowerEvent::Suspend));
    if (hook) {
        hook(hibernate);
    } else if (sleep_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(sleep_seconds));
    }
    // Waking by a timer or by the user: first the automatic resume, then the resume proper.
    Deliver(static_cast<std::uint32_t>(PowerEvent::ResumeAutomatic));
    Deliver(static_cast<std::uint32_t>(PowerEvent::ResumeSuspend));
    return SysResult::Success();
}

SysResult SimulatedPc::QueryExecutionState(std::uint32_t& state) {
    std::lock_guard lock(mutex_);
    if (state_.execution_state_error != 0) {
        return SysResult::Failure(state_.execution_state_error);
    }
    // The configured system state is combined with this object's thread flags. The continuous bit
    // is masked out, so it is never reported from the thread part.
    state = state_.execution_state | (thread_execution_state_ & ~execution_state::kContinuous);
    return SysResult::Success();
}

std::optional<std::uint32_t> SimulatedPc::SetThreadExecutionState(std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (state_.thread_execution_state_missing) {
        return std::nullopt;
    }
    // The previous state is always returned with the continuous bit set.
    const std::uint32_t previous = thread_execution_state_ | execution_state::kContinuous;
    // Only a call with the continuous bit replaces the stored flags. For example, passing just the
    // continuous bit clears them, while a call without it returns the previous state and changes
    // nothing.
    if ((flags & execution_state::kContinuous) != 0) {
        thread_execution_state_ = flags & ~execution_state::kContinuous;
    }
    return previous;
}

std::optional<SleepCapabilities> SimulatedPc::PowerCapabilities() {
    std::lock_guard lock(mutex_);
    if (state_.capabilities_fail) {
        return std::nullopt;
    }
    return state_.capabilities;
}

void SimulatedPc::SetPowerEventSink(PowerEventSink* sink) {
    // The sink pointer is guarded by sink_mutex_, not mutex_, the same lock SetControlSink uses
    // for the control sink.
    std::lock_guard lock(sink_mutex_);
    power_sink_ = sink;
}

} // namespace glx
