/*
 * Keeps services in memory for tests: Services maps a name to its spec and state, Calls records
 * each install, start, stop and remove as operation and name, and Unreachable, Failures, Script
 * and StopLeavesRunning make calls fail or return chosen states. ServiceStatus and CurrentState
 * neither record calls nor consult Failures.
 */
#include "console/engine/tests/fake_local_services.h"

namespace glx::testing {

bool TFakeLocalServices::Fails(const std::string& operation, const std::string& name,
                               std::string& error) {
    // The call is recorded before any failure is decided, so refused calls appear in Calls too.
    Calls.push_back(operation + " " + name);
    // Unreachable wins over Failures, which is keyed by the operation word, e.g. "start".
    if (!Unreachable.empty()) {
        error = Unreachable;
        return true;
    }
    const auto failure = Failures.find(operation);
    if (failure != Failures.end()) {
        error = failure->second;
        return true;
    }
    return false;
}

ServiceStateCode TFakeLocalServices::ServiceStatus(const std::string& name, std::string* why) {
    if (!Unreachable.empty()) {
        if (why) {
            *why = Unreachable;
        }
        return ServiceStateCode::ManagerUnavailable;
    }
    const auto found = Services.find(name);
    if (found == Services.end()) {
        return ServiceStateCode::NotInstalled;
    }
    switch (found->second.state) {
    case TServiceCurrentState::Running:
        return ServiceStateCode::Running;
    case TServiceCurrentState::StartPending:
        return ServiceStateCode::StartPending;
    // Any state other than Running and StartPending, Unknown included, reads as Stopped.
    default:
        return ServiceStateCode::Stopped;
    }
}

TServiceCurrentState TFakeLocalServices::CurrentState(const std::string& name, std::string* why) {
    // Scripted states are handed out first, one per call in order, even when Unreachable is set.
    if (!Script.empty()) {
        const TServiceCurrentState next = Script.front();
        Script.erase(Script.begin());
        return next;
    }
    if (!Unreachable.empty()) {
        if (why) {
            *why = Unreachable;
        }
        return TServiceCurrentState::Unknown;
    }
    const auto found = Services.find(name);
    if (found == Services.end()) {
        if (why) {
            *why = "The service " + name + " is not installed";
        }
        return TServiceCurrentState::Unknown;
    }
    return found->second.state;
}

bool TFakeLocalServices::Install(const TLocalServiceSpec& spec, std::string& error) {
    if (Fails("install", spec.name, error)) {
        return false;
    }
    if (Services.count(spec.name) != 0) {
        error = "The service " + spec.name + " exists";
        return false;
    }
    // A new service begins Stopped; Start is needed to make it run.
    Services[spec.name] = Service{spec, TServiceCurrentState::Stopped};
    return true;
}

bool TFakeLocalServices::Start(const std::string& name, std::string& error) {
    if (Fails("start", name, error)) {
        return false;
    }
    const auto found = Services.find(name);
    if (found == Services.end()) {
        error = "The service " + name + " is not installed";
        return false;
    }
    found->second.state = TServiceCurrentState::Running;
    return true;
}

bool TFakeLocalServices::Stop(const std::string& name, std::string& error) {
    if (Fails("stop", name, error)) {
        return false;
    }
    const auto found = Services.find(name);
    if (found == Services.end()) {
        error = "The service " + name + " is not installed";
        return false;
    }
    // With StopLeavesRunning the call still succeeds but the state stays as it was, so tests can
    // see a service that does not stop.
    if (!StopLeavesRunning) {
        found->second.state = TServiceCurrentState::Stopped;
    }
    return true;
}

bool TFakeLocalServices::Remove(const std::string& name, std::string& error) {
    if (Fails("remove", name, error)) {
        return false;
    }
    // erase returns the count removed; zero means there was no such service.
    if (Services.erase(name) == 0) {
        error = "The service " + name + " is not installed";
        return false;
    }
    return true;
}

} // namespace glx::testing
