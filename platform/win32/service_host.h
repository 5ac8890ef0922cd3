#pragma once

// The service framework of the Windows client: the service manager's dispatcher, the service's
// control handler and status, and the program's own install and uninstall. No Windows header is
// needed to use it.

#include "platform/platform.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace glx::win32 {

// How the service is registered with the service manager.
struct ServiceRegistration {
    std::string name;
    std::string display_name;
    std::string description;
    // Appended to the quoted program path in the service's command line; may be empty.
    std::string arguments;
};

// What the service does: runs on the service's own thread once the service manager has started
// it, with the machine's platform (its status "start pending", its control requests and power
// events going to the platform's sinks), and returns the exit code once the service has stopped.
using ServiceBody = std::function<int(Platform& platform)>;

enum class DispatchResult {
    Served,              // the service ran and has stopped
    NotStartedByManager, // the program was started by hand, not by the service manager
    Failed,              // the dispatcher could not be started (see `error`)
};

// Connects the program to the service manager and serves the named service until it stops.
// Only one dispatcher runs per process.
DispatchResult RunServiceDispatcher(const std::string& name, ServiceBody body, std::string& error);

// Registers the program as a share-process service that starts with Windows and whose failures
// are ignored. The program's path is quoted in the service's command line.
SysResult InstallService(const ServiceRegistration& registration,
                         const std::filesystem::path& program);

// Stops the service when it runs (waiting up to `stop_limit_ms` for it) and removes it.
SysResult UninstallService(std::string_view name, unsigned stop_limit_ms = 30000);

// Reports "stopped" for this service before the process ends from inside the service (the
// console's uninstall request); does nothing when the platform is not a running service.
void ReportServiceStopped(Platform& platform);

} // namespace glx::win32
