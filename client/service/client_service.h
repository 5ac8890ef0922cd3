#pragma once

#include "client/service/client_settings.h"
#include "client/service/debug_log.h"
#include "client/service/power_layer.h"
#include "client/service/service_loop.h"
#include "client/service/sync_thread.h"
#include "client/service/warning_server.h"
#include "platform/platform.h"
#include "shared/model/action_log.h"
#include "shared/model/clock.h"
#include "shared/model/ini_document.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace glx {

class TCommandServer;
class NetworkContext;

// The user's idle time as the warning program reports it or the service assumes it, and the
// flags that make the warning program reset its count. Shared by the command, warning and timer
// threads.
struct IdleState {
    std::atomic<std::int32_t> IdleSeconds{0};
    std::atomic<std::int32_t> IdleReportCount{0};
    std::atomic<std::int32_t> LastCountRead{0};
    std::atomic<bool> IdleResetPending{false};
    std::atomic<bool> SecondResetPending{false};

    void Clear(); // the three numbers 0, IdleResetPending false
};

// Polls whether a user is logged on at the console and reports logons and logoffs.
class TLogonSensor {
public:
    TLogonSensor(ServiceLoop& loop, std::function<bool()> test);

    void SetCheckForLogoffInterval(int ms);
    void SetCheckForLogonInterval(int ms);
    void Start();
    void Stop();
    bool LoggedOn() const { return logged_on_; }

    std::function<void()> OnLogon;
    std::function<void()> OnLogoff;

private:
    void Tick();
    void FollowState();

    ServiceLoop& loop_;
    std::function<bool()> test_;
    ServiceLoop::TimerId timer_;
    int logoff_interval_ = 1000;
    int logon_interval_ = 3000;
    bool logged_on_ = false;
};

// The client service GLXCli: settings, folders and state files, the debug log, the three timers
// and the logon sensor on its own loop, the command server, the power actions and the power
// broadcasts. Everything is per object, so one process can host many clients, each on its own
// platform (simulated PC) and clock.
class TClientService final : private PowerEventSink, private ServiceControlSink {
public:
    static constexpr const char* kServiceName = "GLXCli";
    static constexpr const char* kDisplayName = "Ombrix Greenlatch Client";

    struct Options {
        // The power control; nullptr: NoSchemesPowerLayer.
        std::unique_ptr<ClientPowerLayer> power_layer;
        // Ends the process at once ("UNINSTALL"). Runs on a connection thread.
        std::function<void()> end_process;
        // The network context the command server runs on; nullptr: a context of its own.
        std::shared_ptr<NetworkContext> network;
        // Starts a program in the logged-on user's session (the warning program); empty: the
        // power layer's RunInUserSession.
        UserSessionLauncher launch_in_user_session;
        // The PC's name for the server; empty: the rule over the local machine's lookups.
        TSynchThread::PcNameSource pc_name;
        // The version the client greets with and reports; empty: the build's version.
        std::string version_text;
        // Held back before the greeting and each reply of the command server (a slow PC of a
        // simulated fleet); zero: none.
        std::chrono::milliseconds command_reply_delay{0};
        // Serves and lists only the 16 classic commands, as a client from before "WAKE" does
        // (a simulated fleet's older clients).
        bool classic_commands_only = false;
        // The output folder, Session.ini and the debug log are made when first written instead
        // of at start (a simulated fleet, where thousands of clients start at once in folders
        // that hold none of them yet).
        bool output_folder_when_written = false;
    };

    // NtServiceCreate.
    TClientService(Platform& platform, const Clock& clock, Options options);
    TClientService(Platform& platform, const Clock& clock);
    // NtServiceStop when still running, then NtServiceDestroy.
    ~TClientService();
    TClientService(const TClientService&) = delete;
    TClientService& operator=(const TClientService&) = delete;

    // NtServiceStart, then the start-up steps of NtServiceExecute. The request loop is the host's:
    // Loop().Run() on a thread of its own, or Loop().RunDue() from a test.
    void Start();
    // NtServiceStop: the stop sequence; the command server closes. Idempotent.
    void Stop();
    bool IsRunning() const { return running_; }
    // Set when the service manager (or a shutdown of the PC) asked the service to stop; the stop
    // sequence has then run on the loop and the loop has been told to quit.
    bool StopRequested() const { return stop_requested_; }
    // Set when "UNINSTALL" ended the process.
    bool Terminated() const { return terminated_; }

    ServiceLoop& Loop() { return loop_; }
    Platform& GetPlatform() { return platform_; }
    const Clock& GetClock() const { return clock_; }
    ClientPowerLayer& PowerLayer() { return *power_; }
    TActionLogFileWriter& ActionLog() { return action_log_; }
    TCommandServer* CommandServer() { return command_server_.get(); }
    TWarningServer& WarningServer() { return *warning_server_; }
    // The warning server's bound port (0 when it is not listening).
    std::uint16_t WarningPort() const;

    // --- settings, folders, files ---
    const ClientSettings& Settings() const { return settings_; }
    std::filesystem::path ProgramFolder() const;
    std::filesystem::path SettingsFile() const; // GLXCli.INI
    std::filesystem::path WeekFile() const;     // GLXCli.sch
    std::filesystem::path JobsFile() const;     // GLXCli.pjb
    // Ombrix\Greenlatch\GLXCli in the common application data folder (secured when it exists).
    std::filesystem::path OutputDirectory();
    std::filesystem::path SessionFile(); // Session.ini
    std::string VersionText() const;
    std::uint8_t WindowsVersionCode() const { return version_code_; }
    // The command server's bound port (0 when it is not listening).
    std::uint16_t CommandPort() const;

    // --- the debug log ---
    void DebugMsg(std::string_view text, bool new_section = false);
    bool SetDebugLogging(bool on, bool persist, std::int32_t cap);
    TDebugLog& Log() { return log_; }
    bool TaskDebug() const { return task_debug_; }

    // --- session state (Session.ini) ---
    // Reads the session times; true when the last action was a full shutdown.
    bool LoadSession();
    void SaveSession();
    // Reads Session.ini, or changes and writes it, under the lock that serialises its writers.
    IniDocument ReadSessionFile();
    void EditSessionFile(const std::function<void(IniDocument&)>& edit);
    bool LastActionWasShutdown();
    void SetLastActionWasShutdown(bool value);
    std::atomic<TDateTime> LastOverride{0};
    std::atomic<TDateTime> LastResume{0};

    // --- scheme application ---
    std::mutex SchemeLock;
    std::atomic<bool> LoadPending{false};
    // Applies today's scheme; the caller holds SchemeLock.
    void ApplyCorrectScheme();
    std::atomic<int> DayOfWeek{1}; // 1 = Monday ... 7 = Sunday
    std::atomic<bool> SetWPS{false};
    std::atomic<bool> WarningsEnabled{false};
    std::string LastErrorText; // guarded by SchemeLock

    // --- process-wide flags ---
    std::atomic<bool> UserLoggedOn{false};
    std::atomic<bool> ServiceStopping{false};
    std::atomic<bool> LaunchWarningProgram{true};
    std::atomic<bool> Warn30Sent{false};
    std::atomic<bool> Warn5Sent{false};
    // Set by the warning channel while the warning program is connected: the scheduler then
    // leaves the next-task status as the warning program last saw it.
    std::atomic<bool> LiveWarningConnection{false};
    IdleState Idle;

    // --- server synchronisation schedule ---
    void ScheduleNextSync(int a, int b);
    TDateTime NextSyncTime() const;
    std::atomic<bool> SyncAfterResume{false};
    TSynchThread& SynchThread() { return *sync_thread_; }

    // --- power actions and idle time ---
    // A task's action: 0 shut down, 1 hibernate, 2 standby; task_time is its time of day.
    void PerformPowerTask(int task_type, TDateTime task_time);
    bool IsIdleEnough(std::int32_t idle_minutes, std::int32_t& idle_seconds);
    void ResetUserIdleTimer();
    bool EnablePrivilege(std::string_view name);
    bool SuspendSystem(bool hibernate, bool force, bool disable_wake_events,
                       std::uint32_t& error_code);
    // A sleep the client asks for itself (a standby or hibernate task, the HIBERNATE command):
    // records `code` first, then suspends. While the request runs, Windows' announcement that the
    // system is suspending is logged but not recorded over the client's own open record, so the
    // wake closes the record of whoever caused the sleep. A request that fails takes its record
    // back. True when the PC slept; `error_code` as SuspendSystem's.
    bool SleepOnRequest(std::uint8_t code, bool hibernate, std::uint32_t& error_code);
    // Records a shutdown the client starts itself (`code`) and marks it for the next start; a
    // request that fails takes both back.
    SysResult ShutDownOnRequest(std::uint8_t code, const std::function<SysResult()>& request);
    // SetThreadExecutionState; the previous flags (0 when the function is missing).
    std::uint32_t KeepAwake(std::uint32_t flags);
    // The power broadcast handler (runs on the loop).
    void HandlePowerBroadcast(std::uint32_t code);
    // The error text of a failed suspend: the system message and " ($code)".
    std::string SuspendErrorText(std::uint32_t code);
    // Presses Ctrl twice, so that Windows' own input idle timer restarts.
    void PressControlTwice();
    // Records "MostRecentTask" in GLXCli.INI.
    void StoreMostRecentTask(TDateTime task_time);

    // --- logon and logoff ---
    TLogonSensor& LogonSensor() { return logon_sensor_; }
    void OnLogon();
    void OnLogoff();
    // Ends the warning program when a user is logged on (TerminateWarningProgram).
    void StopWarningProgram();

    // Timers (exposed so tests can tell whether they run).
    ServiceLoop::TimerId AutoOverrideTimer() const { return auto_override_timer_; }
    ServiceLoop::TimerId DailyTimer() const { return daily_timer_; }
    ServiceLoop::TimerId HousekeepingTimer() const { return housekeeping_timer_; }

    // "UNINSTALL": the service removes itself and the process ends.
    void Uninstall();
    // The command server's connection start and end (the accept-stop-and-pause switch).
    void ConnectionStarted(const std::string& peer);
    void ConnectionEnded();

private:
    void NtServiceCreate();
    void NtServiceStart();
    void NtServiceExecute();
    void NtServiceStop();
    void NtServiceDestroy();
    void RegisterFirewallException();
    void HousekeepingTimerTimer();
    void StartSynchronisation();
    void SynchronisationComplete(TSynchThread& thread);
    void ClearWarningFlagsAndIdle();
    void AfterSleepReset();
    void ResumeHandling(std::uint32_t code);
    void LogSuspendAnnouncement();
    std::filesystem::path CommonDataFolder();
    bool CreateEmptyFileWithRetry(const std::filesystem::path& file);
    // Makes the output folder with its permissions when it is missing; true when it exists.
    bool EnsureOutputDirectory();
    // Before a write into the output folder: makes it when the client makes it only on demand.
    void PrepareOutputWrite();
    // Reads Session.ini; the caller holds session_mutex_.
    IniDocument ReadSessionLocked();

    // PowerEventSink / ServiceControlSink
    void OnPowerBroadcast(std::uint32_t code) override;
    void OnServiceControl(ServiceControl control) override;

    Platform& platform_;
    const Clock& clock_;
    Options options_;
    std::unique_ptr<ClientPowerLayer> power_;
    ServiceLoop loop_;
    TDebugLog log_;
    TActionLogFileWriter action_log_;
    std::mutex own_sleep_mutex_;
    std::optional<TPOAction> own_sleep_; // the record of the client's own sleep while it runs
    ClientSettings settings_;
    std::uint8_t version_code_ = 0;
    bool task_debug_ = false;
    std::mutex session_mutex_; // Session.ini is read, changed and written whole
    mutable std::mutex sync_mutex_;
    TDateTime next_sync_time_ = 0;
    std::mt19937 random_;
    TLogonSensor logon_sensor_;
    ServiceLoop::TimerId auto_override_timer_ = 0;
    ServiceLoop::TimerId daily_timer_ = 0;
    ServiceLoop::TimerId housekeeping_timer_ = 0;
    std::unique_ptr<TCommandServer> command_server_;
    std::unique_ptr<TWarningServer> warning_server_;
    std::unique_ptr<TSynchThread> sync_thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> terminated_{false};
};

} // namespace glx
