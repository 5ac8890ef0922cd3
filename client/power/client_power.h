#pragma once

#include "client/power/defrag_thread.h"
#include "client/power/user_session.h"
#include "client/power/windows_schemes.h"
#include "client/service/power_layer.h"
#include "shared/model/datetime.h"
#include "shared/model/pc_job.h"
#include "shared/model/scheme_task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

class TClientService;

// How the scheduler picked the next task: retried on every pass, later today, tomorrow's first
// task after midnight, or an earlier task of today that has not fired.
struct TaskSelection {
    bool Repeating = false;
    bool PreMidNight = false;
    bool PostMidNight = false;
    bool AdoptedPrevious = false;
    std::int32_t RepeatTaskIndex = -1; // index in DailyTasks of the task to retry; -1 none
};

// The client's power control, plugged into the service: today's tasks and the scheduler passes,
// the next-task status, the Windows power schemes and plans, and the PC jobs with the
// defragmentation worker. The service owns it; everything runs on the platform and clock the
// service was given.
class TClientPower final : public ClientPowerLayer {
public:
    TClientPower();
    ~TClientPower() override;

    void Attach(TClientService& service) override;
    void Detach() override;

    // --- the daily scheduler ---
    // The caller holds SchemeLock. True when the week file was read.
    void LoadDailyTasks() override;
    void CheckDailyTasks() override;
    void DailyTimerTimer() override;
    NextTaskStatus NextTask() override;
    std::int32_t GetSecondsToShutDown() override;

    void CheckAndProcessDailyTask(const TSchemeTask& task);
    // Recomputes the selection and the next-task status from the day's scheme and tasks.
    void ProcessVSW_ShutDownData(const std::string& name, const std::string& description,
                                 const TSchemeTasks& tasks);
    bool FindRepeatingTask(const TSchemeTasks& tasks, std::int32_t& index);
    bool FindPreMidnightTask(const TSchemeTasks& tasks, std::int32_t& index);
    bool FindPostMidnightTask(const TSchemeTasks& tasks, std::int32_t& index);
    // Seconds until the task at `time` (hh:nn or hh:nn:ss) may act, given its idle minutes.
    std::int32_t CalculateSecondsLeft(std::string time, const std::string& idle, bool repeat,
                                      bool post_midnight);

    // The task time text of the last task carried out ("MostRecentTask" "This"; "00:01" when
    // missing or empty).
    std::string MostRecentTaskText() const;
    const TSchemeTasks& DailyTasks() const { return daily_tasks_; }
    TaskSelection Selection() const;

    // --- Windows power schemes and plans ---
    const WindowsPowerSchemes* WindowsSchemes() override;
    void WriteSchemeToProfiles(const std::vector<std::string>& week_lines) override;
    void SwapWithActiveScheme(const std::string& name) override;
    int DoActivateWindowsPowerScheme(const std::string& name) override;
    bool ApplyPowerPlan(const std::string& plan_id) override;
    std::vector<SchemeNameEntry> GetSchemeNames(bool logged_on_user) override;
    std::optional<std::vector<std::string>> GetSchemeSettings(const std::string& name) override;

    // The Windows scheme routines (the older Windows versions).
    bool WriteSchemeToRegistry(std::uint32_t index, const std::string& name,
                               const std::string& description, bool per_user,
                               const PowerPolicy& policy, std::string& error);
    void ResetUserPowerPolicies(const std::string& user_key);
    bool SaveAsWindowsScheme(const TPowerScheme& scheme);
    void EnsureAdminPowerPolicy();
    bool CreateAsNewWindowsPowerScheme(TPowerSchemes& schemes, const std::string& name,
                                       const std::string& description);
    void ConfigureWindowsScheme(const std::vector<std::string>& lines);
    void ForceInstallScheme(const std::vector<std::string>& lines);

    // --- PC jobs ---
    void LoadJobs() override;
    void ReloadJobsAfterConfigure() override;
    void SaveJobTimes();
    void CheckJobs();
    DefragStart StartDefrag() override;
    const std::vector<TPCJobAction>& Jobs() const { return jobs_; }
    TDefragThread& DefragWorker() { return *defrag_; }

    // --- the user's session ---
    bool RunInUserSession(const std::string& program, const std::string& parameters,
                          const ProcessEnvironment& environment) override;

private:
    void Log(std::string_view text);
    void TaskLog(std::string_view text); // only when "Task Debug" is on
    void SetNoTaskStatus(std::string_view description);
    void ClearSelection();
    std::int32_t IdleSeconds() const;
    std::string ErrorText(std::uint32_t code);
    bool CanUserWritePwrScheme();
    static std::uint32_t NewSchemeIndex(const TPowerSchemes& schemes);
    std::unique_ptr<TPowerScheme> TodayFromLines(const std::vector<std::string>& lines);
    TImpersonation::LogCallback LogSink();

    TClientService* service_ = nullptr;
    TSchemeTasks daily_tasks_;        // guarded by SchemeLock
    mutable std::mutex status_mutex_; // held while the selection and the status are rewritten
    TaskSelection selection_;
    NextTaskStatus status_;
    std::vector<TPCJobAction> jobs_{TPCJobAction(kJobDefrag)};
    std::unique_ptr<PlatformPowerSchemes> windows_;
    std::unique_ptr<TDefragThread> defrag_;
};

} // namespace glx
