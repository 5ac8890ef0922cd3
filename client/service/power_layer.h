#pragma once

#include "platform/user_sessions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glx {

class TClientService;
class WindowsPowerSchemes;

// A Windows power scheme as "GetSchemeNames" lists it.
struct SchemeNameEntry {
    std::string name;
    std::string description;
};

// The outcome of starting the defragmentation worker ("DEFRAG").
struct DefragStart {
    enum class Result { Started, Failed, Busy } result = Result::Failed;
    std::string error; // why it failed
};

// The next power task as the warning program shows it: which task comes next, after how many idle
// minutes, and the seconds left until it may act.
struct NextTaskStatus {
    bool valid = false;
    std::string scheme_name = "Unknown";
    std::string scheme_description = "Unknown";
    std::string time = "00:00";          // the task's time of day, hh:nn:ss
    std::string idle_minutes = "0";      // the task's idle minutes in decimal
    std::string type = "Not applicable"; // "ShutDown", "Hibernate" or "Sleep"
    std::string repeating = "False";     // "TRUE" or "FALSE" once a task was selected
    bool post_midnight = false;          // the task is tomorrow's first, after midnight
    bool adopted_previous = false;       // an earlier task of today that has not fired
    std::int32_t seconds_to_shutdown = 86399;
};

// The client's power control as the service calls it: the Windows power schemes and plans, the
// daily scheduler and the PC jobs with the defragmentation worker. The service owns one; until the
// client power library supplies the full one, NoSchemesPowerLayer stands in, which behaves as a PC
// without Windows power schemes, power plans, scheduled tasks or a defragmenter.
class ClientPowerLayer {
public:
    virtual ~ClientPowerLayer() = default;

    // Called once when the service object is created, before anything else.
    virtual void Attach(TClientService& service) = 0;
    // Called once when the service object is destroyed: end the workers.
    virtual void Detach() = 0;

    // The daily scheduler: today's tasks, the 17.5-second pass and the 60-second tick.
    virtual void LoadDailyTasks() = 0;
    virtual void CheckDailyTasks() = 0;
    virtual void DailyTimerTimer() = 0;
    // The next task's status for the warning channel, and its seconds recomputed now (-1: none).
    virtual NextTaskStatus NextTask() { return {}; }
    virtual std::int32_t GetSecondsToShutDown() { return -1; }

    // The PC's Windows power schemes, read when a scheme is loaded from the week file (its
    // policy starts from the active one); nullptr: none.
    virtual const WindowsPowerSchemes* WindowsSchemes() { return nullptr; }
    // Windows power schemes (the older Windows versions).
    virtual void WriteSchemeToProfiles(const std::vector<std::string>& week_lines) = 0;
    virtual void SwapWithActiveScheme(const std::string& name) = 0;
    // 0 not found, 1 activation failed (LastErrorText says why), 2 activated.
    virtual int DoActivateWindowsPowerScheme(const std::string& name) = 0;
    // Power plans (Windows Vista and later); false with LastErrorText set on failure.
    virtual bool ApplyPowerPlan(const std::string& plan_id) = 0;
    // The PC's Windows power schemes in enumeration order; as the logged-on user sees them when
    // logged_on_user is set.
    virtual std::vector<SchemeNameEntry> GetSchemeNames(bool logged_on_user) = 0;
    // The named Windows scheme's text form in section "General" (section line, its lines, an
    // empty line); nothing when no scheme has that name.
    virtual std::optional<std::vector<std::string>> GetSchemeSettings(const std::string& name) = 0;

    // PC jobs: load from the jobs file and Session.ini; reset all (frequency and last performed
    // 0), write the times and load again ("CONFIGJOBS").
    virtual void LoadJobs() = 0;
    virtual void ReloadJobsAfterConfigure() = 0;
    virtual DefragStart StartDefrag() = 0;

    // Starts a program in the logged-on user's session, its window shown, not waited for (the
    // warning program), with `environment` set on top of the service's: false when nobody is
    // logged on or the start failed (logged).
    virtual bool RunInUserSession(const std::string& /*program*/, const std::string& /*parameters*/,
                                  const ProcessEnvironment& /*environment*/) {
        return false;
    }
};

// The stand-in power layer: a PC without Windows power schemes, power plans, scheduled tasks or a
// defragmenter, answering as such a PC does.
class NoSchemesPowerLayer final : public ClientPowerLayer {
public:
    void Attach(TClientService& service) override;
    void Detach() override {}
    void LoadDailyTasks() override {}
    void CheckDailyTasks() override {}
    void DailyTimerTimer() override {}
    void WriteSchemeToProfiles(const std::vector<std::string>&) override {}
    void SwapWithActiveScheme(const std::string&) override {}
    int DoActivateWindowsPowerScheme(const std::string&) override { return 0; }
    bool ApplyPowerPlan(const std::string& plan_id) override;
    std::vector<SchemeNameEntry> GetSchemeNames(bool) override { return {}; }
    std::optional<std::vector<std::string>> GetSchemeSettings(const std::string&) override {
        return std::nullopt;
    }
    void LoadJobs() override {}
    void ReloadJobsAfterConfigure() override {}
    DefragStart StartDefrag() override;

private:
    TClientService* service_ = nullptr;
};

} // namespace glx
