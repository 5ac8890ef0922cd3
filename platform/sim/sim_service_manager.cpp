// The simulated PC's service control manager.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <algorithm>

namespace glx {

using sim_detail::EqualNoCase;

// --- ServiceManager ---

ServiceStateCode SimulatedPc::QueryServiceState(std::string_view name) {
    // Lookup is case-insensitive; an unknown name reports NotInstalled.
    std::lock_guard lock(mutex_);
    for (const auto& [service, code] : state_.services) {
        if (EqualNoCase(service, name)) {
            return code;
        }
    }
    return ServiceStateCode::NotInstalled;
}

SysResult SimulatedPc::StartService(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (auto& [service, code] : state_.services) {
        // A NotInstalled entry counts as absent. A Stopped or StartPending service jumps straight
        // to Running, and one already running succeeds without a save.
        if (EqualNoCase(service, name) && code != ServiceStateCode::NotInstalled) {
            if (code != ServiceStateCode::Running) {
                code = ServiceStateCode::Running;
                SaveStateLocked();
            }
            return SysResult::Success();
        }
    }
    return SysResult::Failure(win_error::kServiceDoesNotExist);
}

SysResult SimulatedPc::StopService(std::string_view name) {
    bool own = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(state_.services.begin(), state_.services.end(),
                               [&](const auto& entry) { return EqualNoCase(entry.first, name); });
        if (it == state_.services.end() || it->second == ServiceStateCode::NotInstalled) {
            return SysResult::Failure(win_error::kServiceDoesNotExist);
        }
        if (it->second != ServiceStateCode::Running) {
            return SysResult::Failure(win_error::kServiceNotActive);
        }
        // This service is not marked stopped here. It must accept stop, and it is then sent a Stop
        // control; its entry changes only when it reports status. Other services go straight to
        // Stopped.
        own = EqualNoCase(name, kServiceName);
        if (own && !accepts_stop_) {
            return SysResult::Failure(win_error::kInvalidServiceControl);
        }
        if (!own) {
            it->second = ServiceStateCode::Stopped;
            SaveStateLocked();
        }
    }
    // The control is sent outside mutex_, since a sink may call ReportStatus, which takes that
    // lock.
    if (own) {
        SendServiceControl(ServiceControl::Stop);
    }
    return SysResult::Success();
}

SysResult SimulatedPc::DeleteService(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (auto& [service, code] : state_.services) {
        if (EqualNoCase(service, name) && code != ServiceStateCode::NotInstalled) {
            // Windows removes a running service once it has stopped; the simulated PC at once.
            code = ServiceStateCode::NotInstalled;
            SaveStateLocked();
            return SysResult::Success();
        }
    }
    return SysResult::Failure(win_error::kServiceDoesNotExist);
}

void SimulatedPc::ReportStatus(ServiceRunStatus status) {
    std::lock_guard lock(mutex_);
    reported_ = status;
    // reported_ is always updated. The service entry, found by exact-case name unlike the other
    // lookups, is mirrored only while installed. StopPending and Stopped both map to Stopped.
    auto it = state_.services.find(kServiceName);
    if (it != state_.services.end() && it->second != ServiceStateCode::NotInstalled) {
        const ServiceStateCode code =
            status == ServiceRunStatus::Running        ? ServiceStateCode::Running
            : status == ServiceRunStatus::StartPending ? ServiceStateCode::StartPending
                                                       : ServiceStateCode::Stopped;
        if (it->second != code) {
            it->second = code;
            SaveStateLocked();
        }
    }
}

void SimulatedPc::SetAcceptStopAndPause(bool accept) {
    std::lock_guard lock(mutex_);
    // Only StopService reads this flag, and only for this service's own name.
    accepts_stop_ = accept;
}

void SimulatedPc::SetControlSink(ServiceControlSink* sink) {
    std::lock_guard lock(sink_mutex_);
    control_sink_ = sink;
}

} // namespace glx
