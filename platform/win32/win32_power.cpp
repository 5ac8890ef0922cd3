// The Win32 platform: shutdown, suspend, the execution state, sleep capabilities, the power
// broadcasts and the power-profile functions of powrprof.dll.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

#include <cstring>

namespace glx::win32 {

namespace {

// PolicyBytes and PolicyFromBytes copy exactly sizeof(POWER_POLICY) bytes. A header with a
// different layout therefore stops the build instead of silently changing the length of the image
// callers store and send back.
static_assert(sizeof(POWER_POLICY) == 144, "the scheme image the client reads and writes");

// The error a failed call left behind; a call that failed without saying why counts as a call
// this system does not support.
SysResult LastFailure() {
    // GetLastError is read first thing, before any other call can overwrite it; a code of 0
    // becomes ERROR_CALL_NOT_IMPLEMENTED so that a failure never reads as success.
    const DWORD code = GetLastError();
    return SysResult::Failure(code != 0 ? code : ERROR_CALL_NOT_IMPLEMENTED);
}

// STATUS_NOT_IMPLEMENTED: what a missing CallNtPowerInformation gives the callers of the
// NTSTATUS-returning functions.
constexpr std::int32_t kStatusNotImplemented = static_cast<std::int32_t>(0xC0000002);

// Copies the structure's raw memory, padding included, so a 144-byte image comes back exactly as
// ReadPwrScheme received it.
std::vector<std::uint8_t> PolicyBytes(const POWER_POLICY& policy) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&policy);
    return {bytes, bytes + sizeof policy};
}

// Only an image of exactly the structure's size is accepted. For example, 143 or 145 bytes returns
// false and leaves policy untouched, and WritePwrScheme turns that into ERROR_INVALID_PARAMETER.
bool PolicyFromBytes(const std::vector<std::uint8_t>& bytes, POWER_POLICY& policy) {
    if (bytes.size() != sizeof policy) {
        return false;
    }
    std::memcpy(&policy, bytes.data(), sizeof policy);
    return true;
}

// What EnumPwrSchemes hands to its callback.
struct SchemeCollector {
    // Non-owning; points at the vector on EnumPwrSchemes' stack, which outlives the whole
    // enumeration.
    std::vector<PwrSchemeEntry>* schemes;
};

// Runs once per scheme; returning TRUE lets the enumeration go on, so every scheme the system
// reports is appended in the order it arrives.
BOOLEAN CALLBACK CollectScheme(UINT index, DWORD name_size, LPWSTR name, DWORD description_size,
                               LPWSTR description, PPOWER_POLICY policy, LPARAM context) {
    auto* collector = reinterpret_cast<SchemeCollector*>(context);
    // The sizes are in bytes, not characters, and the text is cut at its first NUL. For example,
    // 10 bytes holding "Home\0" give a view of 5 wchar_t and the string "Home". A null pointer
    // gives an empty string.
    const auto text = [](const wchar_t* chars, DWORD bytes) {
        if (chars == nullptr) {
            return std::string();
        }
        std::wstring_view view(chars, bytes / sizeof(wchar_t));
        const auto end = view.find(L'\0');
        return Narrow(end == std::wstring_view::npos ? view : view.substr(0, end));
    };
    PwrSchemeEntry entry;
    entry.index = index;
    entry.name = text(name, name_size);
    entry.description = text(description, description_size);
    // A scheme reported without a policy keeps entry.policy as default-constructed.
    if (policy != nullptr) {
        entry.policy = PolicyBytes(*policy);
    }
    collector->schemes->push_back(std::move(entry));
    return TRUE;
}

} // namespace

// --- PowerManagement ---

SysResult Win32Platform::InitiateSystemShutdown(const ShutdownRequest& request) {
    // The wide copies live until the call returns. An empty machine name or message is passed as
    // nullptr rather than as an empty string.
    std::wstring machine = Wide(request.machine);
    std::wstring message = Wide(request.message);
    if (!InitiateSystemShutdownW(
            machine.empty() ? nullptr : machine.data(), message.empty() ? nullptr : message.data(),
            request.timeout_seconds, request.force_apps_closed, request.reboot)) {
        return LastFailure();
    }
    return SysResult::Success();
}

SysResult Win32Platform::ExitWindows(std::uint32_t flags) {
    // The reason code records the shutdown as planned, in the "other" category; callers choose
    // only the flags.
    if (!ExitWindowsEx(flags, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_MINOR_OTHER |
                                  SHTDN_REASON_FLAG_PLANNED)) {
        return LastFailure();
    }
    return SysResult::Success();
}

SysResult Win32Platform::SetSuspendState(bool hibernate, bool force, bool disable_wake_events) {
    // Get binds the function on first use and returns null when powrprof.dll or the export is
    // absent.
    auto* suspend = set_suspend_state_.Get();
    if (suspend == nullptr) {
        return SysResult::Missing(set_suspend_state_.MissingText());
    }
    if (!suspend(hibernate, force, disable_wake_events)) {
        return LastFailure();
    }
    return SysResult::Success();
}

SysResult Win32Platform::QueryExecutionState(std::uint32_t& state) {
    auto* call = call_nt_power_information_.Get();
    if (call == nullptr) {
        return SysResult::Missing(call_nt_power_information_.MissingText());
    }
    EXECUTION_STATE current = 0;
    // Output-only query: no input buffer, and the state is written into current. A negative
    // NTSTATUS means failure.
    const LONG status = call(SystemExecutionState, nullptr, 0, &current, sizeof current);
    if (status < 0) {
        auto* to_error = nt_status_to_error_.Get();
        // Without RtlNtStatusToDosError the raw NTSTATUS bits become the error code, e.g.
        // 0xC0000002 instead of its Win32 equivalent.
        return SysResult::Failure(to_error != nullptr ? to_error(status)
                                                      : static_cast<std::uint32_t>(status));
    }
    state = current;
    return SysResult::Success();
}

std::optional<std::uint32_t> Win32Platform::SetThreadExecutionState(std::uint32_t flags) {
    auto* set_state = set_thread_execution_state_.Get();
    if (set_state == nullptr) {
        return std::nullopt;
    }
    // The function returns the previous state, or 0 on failure, so a failed call and a missing
    // function both give nullopt.
    const EXECUTION_STATE previous = set_state(flags);
    if (previous == 0) {
        return std::nullopt;
    }
    return previous;
}

std::optional<SleepCapabilities> Win32Platform::PowerCapabilities() {
    auto* get_capabilities = get_pwr_capabilities_.Get();
    if (get_capabilities == nullptr) {
        return std::nullopt;
    }
    SYSTEM_POWER_CAPABILITIES capabilities{};
    if (!get_capabilities(&capabilities)) {
        return std::nullopt;
    }
    SleepCapabilities sleep;
    sleep.s1 = capabilities.SystemS1;
    sleep.s2 = capabilities.SystemS2;
    sleep.s3 = capabilities.SystemS3;
    sleep.s4 = capabilities.SystemS4;
    sleep.s5 = capabilities.SystemS5;
    return sleep;
}

void Win32Platform::SetPowerEventSink(PowerEventSink* sink) {
    {
        std::lock_guard lock(sink_mutex_);
        power_sink_ = sink;
    }
    // The two mutexes are taken one after the other, never nested. A non-null sink while running
    // as a service leaves any existing window as it is; a null sink always stops the window.
    bool service = false;
    {
        std::lock_guard lock(status_mutex_);
        service = status_handle_ != nullptr;
    }
    // A service hears of power events from the service manager; a program started otherwise
    // keeps a hidden window for the broadcasts.
    if (sink != nullptr && !service) {
        StartPowerWindow();
    } else if (sink == nullptr) {
        StopPowerWindow();
    }
}

void Win32Platform::DeliverPowerEvent(std::uint32_t code) {
    // The lock is held during OnPowerBroadcast, so SetPowerEventSink(nullptr) waits for a delivery
    // in progress. A sink calling SetPowerEventSink from inside the callback would block on this
    // non-recursive mutex.
    std::lock_guard lock(sink_mutex_);
    if (power_sink_ != nullptr) {
        power_sink_->OnPowerBroadcast(code);
    }
}

namespace {

constexpr const wchar_t* kPowerWindowClass = L"GLXCliPowerWindow";

} // namespace

LRESULT CALLBACK Win32Platform::PowerWindowProc(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
    // WM_NCCREATE carries the Win32Platform pointer passed to CreateWindowExW; it is stored in
    // GWLP_USERDATA. A broadcast arriving before that finds null and is skipped.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_POWERBROADCAST) {
        auto* self = reinterpret_cast<Win32Platform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            self->DeliverPowerEvent(static_cast<std::uint32_t>(wparam));
        }
        return TRUE; // a suspend request is granted
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Win32Platform::StartPowerWindow() {
    std::lock_guard lock(window_mutex_);
    // A second start while the thread exists does nothing, so repeated non-null sinks create one
    // window.
    if (window_thread_ != nullptr) {
        return;
    }
    struct Start {
        Win32Platform* self;
        HANDLE ready;
    };
    // Start lives in this frame; the manual-reset event, created unsignaled, makes this function
    // wait until the thread has finished reading it.
    Start start{this, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (start.ready == nullptr) {
        return;
    }
    const auto run = [](void* parameter) -> DWORD {
        auto* start_info = static_cast<Start*>(parameter);
        Win32Platform* self = start_info->self;
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &Win32Platform::PowerWindowProc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kPowerWindowClass;
        RegisterClassW(&window_class); // fails harmlessly when registered already
        // A hidden top-level window: message-only windows do not receive broadcasts.
        HWND window = CreateWindowExW(0, kPowerWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, instance, self);
        SetEvent(start_info->ready); // `start_info` is gone after this
        // If the window could not be created the thread ends with 1, but window_thread_ stays set
        // until StopPowerWindow, so no retry happens meanwhile.
        if (window == nullptr) {
            return 1;
        }
        MSG message;
        // GetMessageW returns 0 for WM_QUIT and -1 on error; either ends the loop, and the window
        // is destroyed on its own thread.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        DestroyWindow(window);
        return 0;
    };
    DWORD thread_id = 0;
    // If CreateThread fails, window_thread_ stays null and a later SetPowerEventSink tries again;
    // the event is closed on both paths.
    window_thread_ = CreateThread(nullptr, 0, run, &start, 0, &thread_id);
    if (window_thread_ != nullptr) {
        window_thread_id_ = thread_id;
        WaitForSingleObject(start.ready, INFINITE);
    }
    CloseHandle(start.ready);
}

void Win32Platform::StopPowerWindow() {
    std::lock_guard lock(window_mutex_);
    if (window_thread_ == nullptr) {
        return;
    }
    // WM_QUIT ends the thread's message loop. The wait is capped at 5 seconds; the handle is
    // closed and the fields cleared even if the thread has not exited by then.
    PostThreadMessageW(window_thread_id_, WM_QUIT, 0, 0);
    WaitForSingleObject(window_thread_, 5000);
    CloseHandle(window_thread_);
    window_thread_ = nullptr;
    window_thread_id_ = 0;
}

// --- PowerSchemesApi ---

SysResult Win32Platform::EnumPwrSchemes(std::vector<PwrSchemeEntry>& schemes) {
    auto* enumerate = enum_pwr_schemes_.Get();
    if (enumerate == nullptr) {
        return SysResult::Missing(enum_pwr_schemes_.MissingText());
    }
    // Results are gathered in a local vector, so the caller's vector is untouched when enumeration
    // fails.
    std::vector<PwrSchemeEntry> found;
    SchemeCollector collector{&found};
    if (!enumerate(&CollectScheme, reinterpret_cast<LPARAM>(&collector))) {
        return LastFailure();
    }
    schemes = std::move(found);
    return SysResult::Success();
}

SysResult Win32Platform::ReadPwrScheme(std::uint32_t index, std::vector<std::uint8_t>& policy) {
    auto* read = read_pwr_scheme_.Get();
    if (read == nullptr) {
        return SysResult::Missing(read_pwr_scheme_.MissingText());
    }
    POWER_POLICY image{};
    if (!read(index, &image)) {
        return LastFailure();
    }
    policy = PolicyBytes(image);
    return SysResult::Success();
}

SysResult Win32Platform::WritePwrScheme(std::uint32_t index, const std::string& name,
                                        const std::string& description,
                                        const std::vector<std::uint8_t>& policy) {
    auto* write = write_pwr_scheme_.Get();
    if (write == nullptr) {
        return SysResult::Missing(write_pwr_scheme_.MissingText());
    }
    POWER_POLICY image{};
    if (!PolicyFromBytes(policy, image)) {
        return SysResult::Failure(ERROR_INVALID_PARAMETER);
    }
    // WritePwrScheme takes the index by pointer; whatever it leaves there is not passed back to
    // the caller.
    UINT scheme = index;
    const std::wstring wide_name = Wide(name);
    const std::wstring wide_description = Wide(description);
    if (!write(&scheme, wide_name.c_str(), wide_description.c_str(), &image)) {
        return LastFailure();
    }
    return SysResult::Success();
}

SysResult Win32Platform::GetActivePwrScheme(std::uint32_t& index) {
    auto* get_active = get_active_pwr_scheme_.Get();
    if (get_active == nullptr) {
        return SysResult::Missing(get_active_pwr_scheme_.MissingText());
    }
    UINT active = 0;
    if (!get_active(&active)) {
        return LastFailure();
    }
    index = active;
    return SysResult::Success();
}

SysResult Win32Platform::SetActivePwrScheme(std::uint32_t index) {
    auto* set_active = set_active_pwr_scheme_.Get();
    if (set_active == nullptr) {
        return SysResult::Missing(set_active_pwr_scheme_.MissingText());
    }
    // Both policy pointers are null, so only the index is passed when activating the scheme.
    if (!set_active(index, nullptr, nullptr)) {
        return LastFailure();
    }
    return SysResult::Success();
}

SysResult Win32Platform::CanUserWritePwrScheme(bool& allowed) {
    auto* can_write = can_user_write_pwr_scheme_.Get();
    if (can_write == nullptr) {
        return SysResult::Missing(can_user_write_pwr_scheme_.MissingText());
    }
    // Any nonzero BOOLEAN counts as allowed; the call itself cannot report failure here.
    allowed = can_write() != FALSE;
    return SysResult::Success();
}

std::int32_t Win32Platform::ReadAdminPowerPolicy(AdminPowerPolicy& policy) {
    auto* call = call_nt_power_information_.Get();
    if (call == nullptr) {
        return kStatusNotImplemented;
    }
    ADMINISTRATOR_POWER_POLICY current{};
    // The NTSTATUS is returned unchanged; policy is filled only when the status is non-negative
    // and is left as it was otherwise.
    const LONG status = call(AdministratorPowerPolicy, nullptr, 0, &current, sizeof current);
    if (status >= 0) {
        policy.MinSleep = static_cast<std::uint32_t>(current.MinSleep);
        policy.MaxSleep = static_cast<std::uint32_t>(current.MaxSleep);
        policy.MinVideoTimeout = current.MinVideoTimeout;
        policy.MaxVideoTimeout = current.MaxVideoTimeout;
        policy.MinSpindownTimeout = current.MinSpindownTimeout;
        policy.MaxSpindownTimeout = current.MaxSpindownTimeout;
    }
    return status;
}

std::int32_t Win32Platform::WriteAdminPowerPolicy(const AdminPowerPolicy& policy) {
    auto* call = call_nt_power_information_.Get();
    if (call == nullptr) {
        return kStatusNotImplemented;
    }
    ADMINISTRATOR_POWER_POLICY wanted{};
    // The numeric sleep states are cast straight to SYSTEM_POWER_STATE; no range check is made
    // here.
    wanted.MinSleep = static_cast<SYSTEM_POWER_STATE>(policy.MinSleep);
    wanted.MaxSleep = static_cast<SYSTEM_POWER_STATE>(policy.MaxSleep);
    wanted.MinVideoTimeout = policy.MinVideoTimeout;
    wanted.MaxVideoTimeout = policy.MaxVideoTimeout;
    wanted.MinSpindownTimeout = policy.MinSpindownTimeout;
    wanted.MaxSpindownTimeout = policy.MaxSpindownTimeout;
    // Input-only set: no output buffer, and the NTSTATUS goes back to the caller as it is.
    return call(AdministratorPowerPolicy, &wanted, sizeof wanted, nullptr, 0);
}

SysResult Win32Platform::PowerSetActiveScheme(const PlanGuid& plan) {
    auto* set_active = power_set_active_scheme_.Get();
    if (set_active == nullptr) {
        return SysResult::Missing(power_set_active_scheme_.MissingText());
    }
    // The 16 bytes in text order: Data1 to Data3 are stored big-end first in the text form.
    GUID guid{};
    // Bytes 0 to 3 are combined most significant first. For example, plan beginning 0x12 0x34 0x56
    // 0x78 gives Data1 0x12345678, and bytes 4 and 5 give Data2 in the same way.
    guid.Data1 = (static_cast<DWORD>(plan[0]) << 24) | (static_cast<DWORD>(plan[1]) << 16) |
                 (static_cast<DWORD>(plan[2]) << 8) | plan[3];
    guid.Data2 = static_cast<WORD>((plan[4] << 8) | plan[5]);
    guid.Data3 = static_cast<WORD>((plan[6] << 8) | plan[7]);
    // Bytes 8 to 15 keep their order, because Data4 is stored byte by byte in both the text form
    // and memory.
    std::copy(plan.begin() + 8, plan.end(), guid.Data4);
    const DWORD status = set_active(nullptr, &guid);
    return status == ERROR_SUCCESS ? SysResult::Success() : SysResult::Failure(status);
}

} // namespace glx::win32
