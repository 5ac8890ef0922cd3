#pragma once

#include "platform/service_manager.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// What installing a service on the console's machine registers.
struct TLocalServiceSpec {
    std::string name;              // the service's name (a unit name without ".service")
    std::string display_name;      // one line
    std::string description;       // one line: what the service does
    std::filesystem::path program; // absolute
    std::vector<std::string> arguments;
    // Started again when it ends with an error ("error control normal"); false: left stopped.
    bool restart_on_failure = true;
};

// A service's current state as the service manager reports it; Unknown when neither the manager
// nor the service can be reached.
enum class TServiceCurrentState : int {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// The service manager of the console's own machine: the sync server and the local client are
// installed, started, stopped and removed through it. Every failure comes with its reason.
class TLocalServiceManager {
public:
    virtual ~TLocalServiceManager() = default;

    // Whether this process may change services (install, start, stop, remove).
    virtual bool HasAdministrativeRights() = 0;
    // ManagerUnavailable, NotInstalled, Stopped, Running or StartPending; `why` says why the
    // manager could not be asked.
    virtual ServiceStateCode ServiceStatus(const std::string& name, std::string* why = nullptr) = 0;
    // One answer of the manager, pending states included.
    virtual TServiceCurrentState CurrentState(const std::string& name,
                                              std::string* why = nullptr) = 0;
    virtual bool Install(const TLocalServiceSpec& spec, std::string& error) = 0;
    virtual bool Start(const std::string& name, std::string& error) = 0;
    virtual bool Stop(const std::string& name, std::string& error) = 0;
    // Removes a stopped service's registration.
    virtual bool Remove(const std::string& name, std::string& error) = 0;
};

// The current state once it has settled: while it is a pending state, waits and asks again, at
// most `max_asks` times in all; then the last answer (a pending state when it never settled).
// Each wait is `wait_step` (kept within 1 to 10 seconds) through `wait`.
TServiceCurrentState
ServiceCurrentState(TLocalServiceManager& manager, const std::string& name,
                    const std::function<void(std::chrono::milliseconds)>& wait,
                    std::chrono::milliseconds wait_step = std::chrono::milliseconds(1000),
                    int max_asks = 10, std::string* why = nullptr);

// How a program ran: whether it started, its exit code and what it wrote.
struct TProcessResult {
    bool started = false;
    int exit_code = -1;
    std::string out;
    std::string err;
    std::string error; // why it did not start or did not end
};
// Runs a program with an argument list (no shell) and waits for it.
using TProcessRunner =
    std::function<TProcessResult(const std::string& program, const std::vector<std::string>& args)>;
// The runner on QProcess, bounded by a time-out.
TProcessRunner QProcessRunner(std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Where the systemd backend keeps its unit files and how it reaches systemctl.
struct TSystemdOptions {
    std::filesystem::path unit_folder = "/etc/systemd/system";
    std::string systemctl = "systemctl";
    // The user's own manager (systemctl --user, units under ~/.config/systemd/user).
    bool user_manager = false;
    // Empty: QProcessRunner().
    TProcessRunner run;
};

// The local service manager on systemd: one unit file per service in the unit folder, enabled,
// started, stopped and disabled with systemctl.
class TSystemdServices final : public TLocalServiceManager {
public:
    explicit TSystemdServices(TSystemdOptions options = {});

    bool HasAdministrativeRights() override;
    ServiceStateCode ServiceStatus(const std::string& name, std::string* why = nullptr) override;
    TServiceCurrentState CurrentState(const std::string& name, std::string* why = nullptr) override;
    bool Install(const TLocalServiceSpec& spec, std::string& error) override;
    bool Start(const std::string& name, std::string& error) override;
    bool Stop(const std::string& name, std::string& error) override;
    bool Remove(const std::string& name, std::string& error) override;

    // A name that is a plain unit name: letters, digits, "_", "." and "-", starting with a letter
    // or digit, at most 64 characters, no "..".
    static bool ValidServiceName(std::string_view name);
    // The unit file's text; empty with `error` for a spec that cannot be written safely (a bad
    // name, a relative program, a control character in any value).
    static std::string UnitText(const TLocalServiceSpec& spec, bool user_manager,
                                std::string& error);
    // One word of a command line as systemd reads it: double-quoted, with "\" and """ escaped,
    // "%" and "$" doubled so that neither specifiers nor variables are expanded.
    static std::string QuoteWord(std::string_view word);
    // The arguments systemctl gets for a verb on a service.
    std::vector<std::string> Arguments(const std::string& verb, const std::string& name) const;
    std::filesystem::path UnitFile(const std::string& name) const;

private:
    // Runs systemctl; false with the reason (its error output, or why it did not run).
    bool Systemctl(const std::vector<std::string>& args, std::string& error,
                   std::string* out = nullptr);
    // LoadState and ActiveState of the unit; false with the reason when systemctl failed.
    bool Show(const std::string& name, std::string& load, std::string& active, std::string& why);

    TSystemdOptions options_;
};

} // namespace glx
