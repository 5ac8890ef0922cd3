#pragma once

#include "platform/platform_error.h"

#include <string_view>

namespace glx {

// What ServiceState reports for a named service.
enum class ServiceStateCode : int {
    ManagerUnavailable = 0, // the service manager cannot be opened
    NotInstalled = 1,
    Stopped = 2, // installed, neither running nor starting
    Running = 3,
    StartPending = 4,
};

// The status the service reports for itself.
enum class ServiceRunStatus { StartPending, Running, StopPending, Stopped };

// Requests the service manager sends to the service.
enum class ServiceControl { Stop, Shutdown, Pause, Continue };

// Receives the service manager's requests for this service.
class ServiceControlSink {
public:
    virtual ~ServiceControlSink() = default;
    virtual void OnServiceControl(ServiceControl control) = 0;
};

// The local service manager: other services' state and control, and this service's own status
// reporting with its accept-stop-and-pause switch.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual ServiceStateCode QueryServiceState(std::string_view name) = 0;
    virtual SysResult StartService(std::string_view name) = 0;
    virtual SysResult StopService(std::string_view name) = 0;
    virtual SysResult DeleteService(std::string_view name) = 0;

    // This service's status as reported to the service manager.
    virtual void ReportStatus(ServiceRunStatus status) = 0;
    // Whether the service accepts stop and pause requests now.
    virtual void SetAcceptStopAndPause(bool accept) = 0;
    // Where this service's control requests go; nullptr stops them.
    virtual void SetControlSink(ServiceControlSink* sink) = 0;
};

} // namespace glx
