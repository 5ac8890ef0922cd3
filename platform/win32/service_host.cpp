/*
 * Runs the program as a Windows service and adds it to or removes it from the service manager.
 * RunServiceDispatcher publishes its Dispatch through a global and hands the manager a table
 * naming ServiceMain, which the manager calls on its own thread. ServiceMain creates the
 * Win32Platform and registers ControlHandler with that platform as the context. It then attaches
 * the status handle with the registered process type, runs the body and reports the stop.
 * InstallService and UninstallService keep their manager handles in ScopedService, so the handles
 * are closed on every return path.
 */
#include "platform/win32/service_host.h"

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

#include <memory>
#include <vector>

namespace glx::win32 {

namespace {

// The dispatcher's state. The service manager calls ServiceMain without a context, so the one
// dispatcher of the process is found here; it is set only while RunServiceDispatcher runs.
struct Dispatch {
    std::wstring name;
    ServiceBody body;
    std::unique_ptr<Win32Platform> platform; // outlives every call of the control handler
};
Dispatch* g_dispatch = nullptr;

// The context is the platform pointer given at registration, so every control request and its
// answer go through that platform.
DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, void* event_data, void* context) {
    return static_cast<Win32Platform*>(context)->HandleServiceControl(control, event_type,
                                                                      event_data);
}

// The process type the service is registered with: this program registers itself as a
// share-process service, the console registers it as an own-process one. The status reports
// carry the registered type.
DWORD RegisteredServiceType(const std::wstring& name) {
    // Share-process is the fallback whenever the manager, the service or its configuration cannot
    // be read.
    DWORD type = SERVICE_WIN32_SHARE_PROCESS;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return type;
    }
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    if (service != nullptr) {
        DWORD needed = 0;
        // This first call only learns the size in `needed`. If it fails without setting a size,
        // `needed` stays 0, and the size check below skips the second call.
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (needed >= sizeof(QUERY_SERVICE_CONFIGW) &&
            QueryServiceConfigW(service, config, needed, &needed) &&
            (config->dwServiceType & SERVICE_WIN32) != 0) {
            // Only the own-process or share-process bits are kept; any other flags in the type are
            // dropped.
            type = config->dwServiceType & SERVICE_WIN32;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return type;
}

void WINAPI ServiceMain(DWORD /*argc*/, wchar_t** /*argv*/) {
    Dispatch& dispatch = *g_dispatch;
    // The platform must exist before registration, because its pointer is the handler's context.
    // Dispatch owns it until RunServiceDispatcher returns.
    dispatch.platform = std::make_unique<Win32Platform>();
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(
        dispatch.name.c_str(), &ControlHandler, dispatch.platform.get());
    // If the handler cannot be registered, no status can be reported, so the body never runs.
    if (handle == nullptr) {
        return;
    }
    dispatch.platform->AttachServiceStatus(handle, RegisteredServiceType(dispatch.name));
    int code = 1;
    try {
        code = dispatch.body(*dispatch.platform);
    } catch (...) {
        code = 1; // the service ends; the manager hears that it failed
    }
    // An exit code of 0 reports a clean stop; any other code, including 1 from an exception,
    // reports a service-specific error.
    dispatch.platform->ReportServiceStopped(code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

struct ScopedService {
    SC_HANDLE handle = nullptr;
    ~ScopedService() {
        if (handle != nullptr) {
            CloseServiceHandle(handle);
        }
    }
};

} // namespace

DispatchResult RunServiceDispatcher(const std::string& name, ServiceBody body, std::string& error) {
    // A stack object is enough, because StartServiceCtrlDispatcherW blocks until the service has
    // stopped.
    Dispatch dispatch{Wide(name), std::move(body), nullptr};
    g_dispatch = &dispatch;
    // The table ends with an all-null entry and takes the name as a non-const pointer.
    SERVICE_TABLE_ENTRYW table[] = {{dispatch.name.data(), &ServiceMain}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcherW(table);
    // The error is read right away, before anything else can overwrite it.
    const DWORD code = GetLastError();
    g_dispatch = nullptr;
    if (ok) {
        return DispatchResult::Served;
    }
    // This error means the process is not running under the service manager, for example when it
    // is started from a console.
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        return DispatchResult::NotStartedByManager;
    }
    error = "The service dispatcher could not be started (" + std::to_string(code) + ")";
    return DispatchResult::Failed;
}

SysResult InstallService(const ServiceRegistration& registration,
                         const std::filesystem::path& program) {
    ScopedService manager;
    manager.handle =
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (manager.handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    // Quoted, so that a blank in the path cannot start another program.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    // Empty arguments add no trailing blank after the quoted path.
    if (!registration.arguments.empty()) {
        command += L" " + Wide(registration.arguments);
    }
    ScopedService service;
    service.handle = CreateServiceW(
        manager.handle, Wide(registration.name).c_str(), Wide(registration.display_name).c_str(),
        SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS, SERVICE_WIN32_SHARE_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr,
        nullptr, nullptr);
    if (service.handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    std::wstring description = Wide(registration.description);
    SERVICE_DESCRIPTIONW text{description.data()};
    // The result is not checked: the service stays installed even if it has no description.
    ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &text);
    return SysResult::Success();
}

SysResult UninstallService(std::string_view name, unsigned stop_limit_ms) {
    ScopedService manager;
    manager.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager.handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    ScopedService service;
    service.handle = OpenServiceW(manager.handle, Wide(name).c_str(),
                                  SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service.handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    SERVICE_STATUS status{};
    // If the status cannot be queried, the service is not stopped first and is deleted directly.
    if (QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
        // The status is polled every 250 ms. With the default 30000 that is at most 120 checks. A
        // limit of 100 still sleeps once, and a limit of 0 never waits.
        for (unsigned waited = 0; waited < stop_limit_ms; waited += 250) {
            if (!QueryServiceStatus(service.handle, &status) ||
                status.dwCurrentState == SERVICE_STOPPED) {
                break;
            }
            Sleep(250);
        }
    }
    // A service that has not stopped yet is removed once it stops.
    if (!DeleteService(service.handle)) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

void ReportServiceStopped(Platform& platform) {
    // Only a Win32Platform reports anything; any other Platform is left untouched.
    if (auto* win32 = dynamic_cast<Win32Platform*>(&platform)) {
        win32->ReportServiceStopped(NO_ERROR);
    }
}

} // namespace glx::win32
