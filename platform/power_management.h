#pragma once

#include "platform/platform_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace glx {

// The power broadcasts Windows sends to the service's power window, as project events. The codes
// are Windows' own; an unknown code arrives as it is.
enum class PowerEvent : std::uint32_t {
    QuerySuspend = 0,
    QuerySuspendFailed = 2,
    Suspend = 4,
    ResumeCritical = 6,
    ResumeSuspend = 7,
    BatteryLow = 9,
    PowerStatusChange = 10,
    OemEvent = 11,
    ResumeAutomatic = 18,
};

// The system execution state flags as Windows reports them.
namespace execution_state {
inline constexpr std::uint32_t kSystemRequired = 0x00000001;
inline constexpr std::uint32_t kDisplayRequired = 0x00000002;
inline constexpr std::uint32_t kUserPresent = 0x00000004;
inline constexpr std::uint32_t kContinuous = 0x80000000;
} // namespace execution_state

// The ExitWindowsEx flags the client uses.
namespace exit_windows {
inline constexpr std::uint32_t kLogoff = 0x0;
inline constexpr std::uint32_t kShutdown = 0x1;
inline constexpr std::uint32_t kReboot = 0x2;
inline constexpr std::uint32_t kForce = 0x4;
inline constexpr std::uint32_t kPowerOff = 0x8;
} // namespace exit_windows

// The sleep states the machine supports (GetPwrCapabilities).
struct SleepCapabilities {
    bool s1 = false;
    bool s2 = false;
    bool s3 = false;
    bool s4 = false; // hibernate
    bool s5 = true;  // soft off
    friend bool operator==(const SleepCapabilities&, const SleepCapabilities&) = default;
};

// Receives the power broadcasts; the service turns each into work on its own loop.
class PowerEventSink {
public:
    virtual ~PowerEventSink() = default;
    // `code` is the broadcast's code (see PowerEvent); unknown codes are passed on unchanged.
    virtual void OnPowerBroadcast(std::uint32_t code) = 0;
};

// A system shutdown request (InitiateSystemShutdown).
struct ShutdownRequest {
    std::string machine; // empty = this machine
    std::string message;
    std::uint32_t timeout_seconds = 0;
    bool force_apps_closed = true;
    bool reboot = false;
};

// Shutdown, suspend and hibernate, the execution state and sleep capabilities, power broadcasts.
class PowerManagement {
public:
    virtual ~PowerManagement() = default;

    virtual SysResult InitiateSystemShutdown(const ShutdownRequest& request) = 0;
    virtual SysResult ExitWindows(std::uint32_t flags) = 0;
    // SetSuspendState from powrprof.dll, bound at run time. Returns once the machine has woken.
    virtual SysResult SetSuspendState(bool hibernate, bool force, bool disable_wake_events) = 0;
    // CallNtPowerInformation(SystemExecutionState); the error code on failure.
    virtual SysResult QueryExecutionState(std::uint32_t& state) = 0;
    // SetThreadExecutionState from kernel32.dll, bound at run time: the previous flags, or nothing
    // when the function is missing or fails.
    virtual std::optional<std::uint32_t> SetThreadExecutionState(std::uint32_t flags) = 0;
    // GetPwrCapabilities; nothing when the call fails.
    virtual std::optional<SleepCapabilities> PowerCapabilities() = 0;
    // Where the power broadcasts go; nullptr stops them. The sink must outlive its registration.
    virtual void SetPowerEventSink(PowerEventSink* sink) = 0;
};

} // namespace glx
