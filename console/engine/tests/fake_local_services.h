#pragma once

#include "console/engine/local_services.h"

#include <map>
#include <string>
#include <vector>

namespace glx::testing {

using glx::ServiceStateCode;
using glx::TLocalServiceManager;
using glx::TLocalServiceSpec;
using glx::TServiceCurrentState;

// An in-memory service manager for tests: services with their state, failures to inject.
class TFakeLocalServices final : public TLocalServiceManager {
public:
    struct Service {
        TLocalServiceSpec spec;
        TServiceCurrentState state = TServiceCurrentState::Stopped;
    };

    bool HasAdministrativeRights() override { return AdministrativeRights; }
    ServiceStateCode ServiceStatus(const std::string& name, std::string* why = nullptr) override;
    TServiceCurrentState CurrentState(const std::string& name, std::string* why = nullptr) override;
    bool Install(const TLocalServiceSpec& spec, std::string& error) override;
    bool Start(const std::string& name, std::string& error) override;
    bool Stop(const std::string& name, std::string& error) override;
    bool Remove(const std::string& name, std::string& error) override;

    bool AdministrativeRights = true;
    // The manager cannot be reached: every answer is Unknown / ManagerUnavailable with this reason.
    std::string Unreachable;
    // Operation ("install", "start", "stop", "remove") -> the reason it fails with.
    std::map<std::string, std::string> Failures;
    // A stop that reports success but leaves the service running.
    bool StopLeavesRunning = false;
    std::map<std::string, Service> Services;
    // Answers CurrentState gives first, one per question, before the service's own state.
    std::vector<TServiceCurrentState> Script;
    // Every operation in order: "install GLXCli", "start GLXCli", ...
    std::vector<std::string> Calls;

private:
    bool Fails(const std::string& operation, const std::string& name, std::string& error);
};

} // namespace glx::testing
