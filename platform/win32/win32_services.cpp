// The Win32 platform: the local service manager, this service's status and its control requests.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

namespace glx::win32 {

namespace {

// A service manager handle closed at the end of its scope.
struct ScopedService {
    // Null means nothing is open; the destructor closes only a non-null handle, so any early
    // return releases exactly what was opened.
    SC_HANDLE handle = nullptr;
    ~ScopedService() {
        if (handle != nullptr) {
            CloseServiceHandle(handle);
        }
    }
};

// Opens the named service with `access`; the failure's code when the manager or the service
// cannot be opened.
SysResult OpenNamedService(std::string_view name, DWORD access, ScopedService& manager,
                           ScopedService& service) {
    // Both handles land in the caller's holders and stay open after return; if the service open
    // fails, the manager handle is still held there and closed with it.
    manager.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager.handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    service.handle = OpenServiceW(manager.handle, Wide(name).c_str(), access);
    if (service.handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

// How long the service manager waits for the next report of a pending state.
constexpr DWORD kPendingWaitHint = 30000;

} // namespace

// Only running and start pending keep their own codes; every other state, such as stop pending or
// paused, reads as Stopped. Any failure to open or query the service gives NotInstalled, whatever
// its error code.
ServiceStateCode Win32Platform::QueryServiceState(std::string_view name) {
    ScopedService manager;
    manager.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager.handle == nullptr) {
        return ServiceStateCode::ManagerUnavailable;
    }
    ScopedService service;
    service.handle = OpenServiceW(manager.handle, Wide(name).c_str(), SERVICE_QUERY_STATUS);
    if (service.handle == nullptr) {
        return ServiceStateCode::NotInstalled;
    }
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.handle, &status)) {
        return ServiceStateCode::NotInstalled;
    }
    switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
        return ServiceStateCode::Running;
    case SERVICE_START_PENDING:
        return ServiceStateCode::StartPending;
    default:
        return ServiceStateCode::Stopped;
    }
}

// Success means the manager accepted the start request, not that the service is already running.
SysResult Win32Platform::StartService(std::string_view name) {
    ScopedService manager;
    ScopedService service;
    if (auto opened = OpenNamedService(name, SERVICE_START, manager, service); !opened.ok) {
        return opened;
    }
    if (!StartServiceW(service.handle, 0, nullptr)) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

// Success means the stop control was delivered; the service may still be stopping, and the status
// returned with it is not used.
SysResult Win32Platform::StopService(std::string_view name) {
    ScopedService manager;
    ScopedService service;
    if (auto opened = OpenNamedService(name, SERVICE_STOP, manager, service); !opened.ok) {
        return opened;
    }
    SERVICE_STATUS status{};
    if (!ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

SysResult Win32Platform::DeleteService(std::string_view name) {
    ScopedService manager;
    ScopedService service;
    if (auto opened = OpenNamedService(name, DELETE, manager, service); !opened.ok) {
        return opened;
    }
    // A running service is removed once it has stopped.
    if (!::DeleteService(service.handle)) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

// The whole record is reset so no exit code or checkpoint from an earlier run carries over, then
// start pending is reported at once with checkpoint 1.
void Win32Platform::AttachServiceStatus(SERVICE_STATUS_HANDLE handle, DWORD service_type) {
    std::lock_guard lock(status_mutex_);
    status_handle_ = handle;
    status_ = {};
    status_.dwServiceType = service_type;
    SetStatusLocked(SERVICE_START_PENDING);
}

// Caller must hold status_mutex_; until AttachServiceStatus sets a handle, every report is
// dropped. Example: START_PENDING three times sends checkpoints 1, 2, 3, each with a 30000 ms
// hint; RUNNING next sends checkpoint 0 and hint 0.
void Win32Platform::SetStatusLocked(DWORD state) {
    if (status_handle_ == nullptr) {
        return;
    }
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    // A repeat of the same pending state counts as progress; any other change restarts the count.
    if (pending && status_.dwCurrentState == state) {
        ++status_.dwCheckPoint; // still on the way
    } else {
        status_.dwCheckPoint = pending ? 1 : 0;
    }
    status_.dwCurrentState = state;
    status_.dwWaitHint = pending ? kPendingWaitHint : 0;
    DWORD accepted = 0;
    // Pending and stopped states accept no controls at all.
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED) {
        accepted = SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
        if (accept_stop_and_pause_) {
            accepted |= SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
        }
    }
    status_.dwControlsAccepted = accepted;
    SetServiceStatus(status_handle_, &status_);
}

void Win32Platform::ReportStatus(ServiceRunStatus status) {
    std::lock_guard lock(status_mutex_);
    switch (status) {
    case ServiceRunStatus::StartPending:
        SetStatusLocked(SERVICE_START_PENDING);
        break;
    case ServiceRunStatus::Running:
        SetStatusLocked(SERVICE_RUNNING);
        break;
    case ServiceRunStatus::StopPending:
    case ServiceRunStatus::Stopped:
        // The service object has stopped, but the process still tears it down: the framework
        // reports "stopped" once that is done (ReportServiceStopped), so the service manager
        // never sees a stopped service that still holds its port.
        SetStatusLocked(SERVICE_STOP_PENDING);
        break;
    }
}

// The exit code is stored before the final report, so it goes out with STOPPED and with any later
// interrogate.
void Win32Platform::ReportServiceStopped(DWORD exit_code) {
    std::lock_guard lock(status_mutex_);
    status_.dwWin32ExitCode = exit_code;
    SetStatusLocked(SERVICE_STOPPED);
}

// The same value again sends nothing; while running or paused the state is re-sent at once so the
// new controls apply, in other states they take effect at the next report.
void Win32Platform::SetAcceptStopAndPause(bool accept) {
    std::lock_guard lock(status_mutex_);
    if (accept_stop_and_pause_ == accept) {
        return;
    }
    accept_stop_and_pause_ = accept;
    if (status_.dwCurrentState == SERVICE_RUNNING || status_.dwCurrentState == SERVICE_PAUSED) {
        SetStatusLocked(status_.dwCurrentState);
    }
}

// Swapped under the lock DeliverControl holds while calling the sink, so once this returns a
// replaced sink receives no further calls.
void Win32Platform::SetControlSink(ServiceControlSink* sink) {
    std::lock_guard lock(sink_mutex_);
    control_sink_ = sink;
}

void Win32Platform::DeliverControl(ServiceControl control) {
    std::lock_guard lock(sink_mutex_);
    if (control_sink_ != nullptr) {
        control_sink_->OnServiceControl(control);
    }
}

DWORD Win32Platform::HandleServiceControl(DWORD control, DWORD event_type, void* /*event_data*/) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
        {
            std::lock_guard lock(status_mutex_);
            // Only stop is refused while stop and pause are off; shutdown always goes through.
            if (control == SERVICE_CONTROL_STOP && !accept_stop_and_pause_) {
                return ERROR_INVALID_SERVICE_CONTROL; // a console is connected
            }
            SetStatusLocked(SERVICE_STOP_PENDING);
        }
        // Stop pending is reported before the sink hears of the request, and the status lock is
        // released first; STOPPED itself comes later from ReportServiceStopped.
        DeliverControl(control == SERVICE_CONTROL_STOP ? ServiceControl::Stop
                                                       : ServiceControl::Shutdown);
        return NO_ERROR;
    }
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: {
        {
            std::lock_guard lock(status_mutex_);
            if (!accept_stop_and_pause_) {
                return ERROR_INVALID_SERVICE_CONTROL;
            }
            // The service has nothing to hold back while paused; the state is the manager's.
            SetStatusLocked(control == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING);
        }
        DeliverControl(control == SERVICE_CONTROL_PAUSE ? ServiceControl::Pause
                                                        : ServiceControl::Continue);
        return NO_ERROR;
    }
    // Re-sends the stored record as it is; going through SetStatusLocked would raise the
    // checkpoint of a pending state.
    case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard lock(status_mutex_);
        if (status_handle_ != nullptr) {
            SetServiceStatus(status_handle_, &status_);
        }
        return NO_ERROR;
    }
    case SERVICE_CONTROL_POWEREVENT:
        // The broadcast's code (PBT_...) comes as the event type.
        DeliverPowerEvent(event_type);
        return NO_ERROR;
    default:
        // Any other control code is answered as not implemented.
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

} // namespace glx::win32
