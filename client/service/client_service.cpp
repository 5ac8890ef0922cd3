/*
 * Runs the client as a Windows service on one service loop. Construction wires up the power layer,
 * the debug and action logs, the command and warning servers, the synchronisation thread and the
 * timers. Start reads the settings, chooses the channel, opens the command port, restores the
 * Session.ini state, schedules the first synchronisation and applies today's scheme, and only then
 * enables the timers. A logon sensor polls for the shell process and opens or closes the warning
 * server's local port. Housekeeping starts a synchronisation when one is due; its completion saves
 * the received week file, reapplies the scheme and schedules the next run.
 */
#include "client/service/client_service.h"

#include "client/service/channel_setup.h"
#include "client/service/command_server.h"
#include "client/service/todays_scheme.h"
#include "platform/windows_version.h"
#include "shared/model/ini_document.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#ifndef GLX_VERSION_TEXT
// Used as the version only when Options::version_text is empty, both in VersionText and in the log
// identity.
#define GLX_VERSION_TEXT ""
#endif

namespace glx {

namespace {

// The domain and standard profile lists that RegisterFirewallException writes to when the firewall
// interface call does not accept the program.
constexpr const char* kFirewallLists[] = {
    "\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "DomainProfile\\AuthorizedApplications\\List",
    "\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "StandardProfile\\AuthorizedApplications\\List"};

// Formats one integer into a 160-byte buffer, which snprintf truncates if the output is longer;
// the format must contain a single %lld.
std::string Printf(const char* format, long long value) {
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

// Zeroes the idle counters that housekeeping accumulates and drops any pending idle reset.
void IdleState::Clear() {
    IdleSeconds = 0;
    IdleReportCount = 0;
    LastCountRead = 0;
    IdleResetPending = false;
}

// --- TLogonSensor ---

TLogonSensor::TLogonSensor(ServiceLoop& loop, std::function<bool()> test)
    : loop_(loop), test_(std::move(test)) {
    // The timer is created disabled at the logon interval; Start enables it, and FollowState later
    // moves it between the two intervals.
    timer_ = loop_.AddTimer(
        std::chrono::milliseconds(logon_interval_), [this] { Tick(); }, false);
}

void TLogonSensor::SetCheckForLogoffInterval(int ms) {
    // Negative values are ignored, and an unchanged value does not reprogram the timer.
    if (ms < 0 || ms == logoff_interval_) {
        return;
    }
    logoff_interval_ = ms;
    FollowState();
}

void TLogonSensor::SetCheckForLogonInterval(int ms) {
    if (ms < 0 || ms == logon_interval_) {
        return;
    }
    logon_interval_ = ms;
    FollowState();
}

// While someone is logged on, the sensor polls at the logoff interval to catch the logoff;
// otherwise it polls at the logon interval. With NtServiceExecute's values that is 15 s while
// logged on and 30 s while logged off.
void TLogonSensor::FollowState() {
    loop_.SetInterval(timer_,
                      std::chrono::milliseconds(logged_on_ ? logoff_interval_ : logon_interval_));
}

void TLogonSensor::Start() {
    loop_.SetEnabled(timer_, true);
}
void TLogonSensor::Stop() {
    loop_.SetEnabled(timer_, false);
}

// Handlers fire only when the state changes. The first tick that finds the shell process raises
// OnLogon once, and later ticks stay silent until the process is gone. The interval is switched
// before the handler runs.
void TLogonSensor::Tick() {
    const bool now_logged_on = test_();
    if (now_logged_on == logged_on_) {
        return;
    }
    logged_on_ = now_logged_on;
    FollowState();
    if (logged_on_) {
        if (OnLogon) {
            OnLogon();
        }
    } else if (OnLogoff) {
        OnLogoff();
    }
}

// --- TClientService: creation and destruction ---

TClientService::TClientService(Platform& platform, const Clock& clock, Options options)
    : platform_(platform), clock_(clock), options_(std::move(options)),
      power_(std::move(options_.power_layer)), loop_(clock),
      log_(clock, platform.Security(),
           TDebugLog::Identity{platform.System().ProgramPath().filename().string(),
                               platform.System().ProgramPath().string(),
                               options_.version_text.empty() ? std::string(GLX_VERSION_TEXT)
                                                             : options_.version_text,
                               std::string(glx::WindowsVersionName(
                                   glx::WindowsVersionCode(platform.System().VersionInfo())))}),
      action_log_(platform.System().WindowsDirectory() / std::string(kActionLogFileName), clock),
      logon_sensor_(loop_, [this] { return platform_.Sessions().FindShellProcess().has_value(); }) {
    // With no power layer supplied, a NoSchemesPowerLayer is used, so power_ is never null for the
    // timers or for Attach and Detach.
    if (!power_) {
        power_ = std::make_unique<NoSchemesPowerLayer>();
    }
    // Runs only after every member above is initialised, because the timers and sinks created
    // there capture this.
    NtServiceCreate();
}

TClientService::TClientService(Platform& platform, const Clock& clock)
    : TClientService(platform, clock, Options{}) {}

TClientService::~TClientService() {
    // Stops only a running service; NtServiceDestroy then unregisters the sinks and frees the
    // servers in every case.
    if (running_) {
        Stop();
    }
    NtServiceDestroy();
}

void TClientService::NtServiceCreate() {
    // The generator seeded here picks the random synchronisation delays in ScheduleNextSync.
    random_.seed(std::random_device{}());
    version_code_ = glx::WindowsVersionCode(platform_.System().VersionInfo());
    // Session.ini and the log exist from the start, unless they are made when first written.
    // (Windows compares file names without case; the names are written here as the rest of the
    // client spells them, so that a file system that tells case apart holds one file of each.)
    if (!options_.output_folder_when_written) {
        const std::filesystem::path output = OutputDirectory();
        CreateEmptyFileWithRetry(output / "Session.ini");
        CreateEmptyFileWithRetry(output / "GLXCli.log");
    }

    // The override check is created enabled and fires every 17.5 s. The daily (60 s) and
    // housekeeping (10 s) timers stay disabled until NtServiceExecute enables them.
    auto_override_timer_ = loop_.AddTimer(
        std::chrono::milliseconds(17500), [this] { power_->CheckDailyTasks(); }, true);
    daily_timer_ = loop_.AddTimer(
        std::chrono::milliseconds(60000), [this] { power_->DailyTimerTimer(); }, false);
    housekeeping_timer_ = loop_.AddTimer(
        std::chrono::milliseconds(10000), [this] { HousekeepingTimerTimer(); }, false);
    logon_sensor_.OnLogon = [this] { OnLogon(); };
    logon_sensor_.OnLogoff = [this] { OnLogoff(); };

    // Both sink registrations are cleared in NtServiceDestroy before the servers are freed.
    platform_.Power().SetPowerEventSink(this);
    platform_.Services().SetControlSink(this);
    command_server_ = std::make_unique<TCommandServer>(*this, options_.network);
    command_server_->SetClassicCommandsOnly(options_.classic_commands_only);
    // Only a positive reply delay replaces the command server's default timeouts.
    if (options_.command_reply_delay.count() > 0) {
        TCommandServer::Timeouts timeouts;
        timeouts.reply_delay = options_.command_reply_delay;
        command_server_->SetTimeouts(timeouts);
    }
    warning_server_ =
        std::make_unique<TWarningServer>(*this, options_.network, options_.launch_in_user_session);
    TSynchThread::PcNameSource pc_name = options_.pc_name;
    // Without an injected source, the PC name is determined through lookups on the platform
    // network.
    if (!pc_name) {
        pc_name = [this] { return DeterminePcName(PlatformPcNameLookups(platform_.Network())); };
    }
    sync_thread_ = std::make_unique<TSynchThread>(
        action_log_, std::move(pc_name), [this](std::string_view text) { DebugMsg(text); },
        [this](TSynchThread& thread) { SynchronisationComplete(thread); });
    // Attach comes after every server and the thread exist; the warning flags and idle counters
    // then start cleared.
    power_->Attach(*this);
    ClearWarningFlagsAndIdle();
}

void TClientService::NtServiceDestroy() {
    sync_thread_.reset(); // a run in progress is cut off; its completion has ended
    platform_.Power().SetPowerEventSink(nullptr);
    platform_.Services().SetControlSink(nullptr);
    command_server_.reset();
    warning_server_.reset();
    // The power layer is detached last, after the thread, the sinks and both servers are gone.
    power_->Detach();
}

// Returns true when the file already exists or this call created it, and false after 30 attempts
// 100 ms apart.
bool TClientService::CreateEmptyFileWithRetry(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        return true;
    }
    // The folder or the file can be held by another program for a moment: retry for 3 s.
    for (int attempt = 0; attempt < 30; ++attempt) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (std::filesystem::is_directory(file.parent_path(), ec)) {
            // Append mode creates an empty file without truncating one that another program made
            // in the meantime.
            std::ofstream out(file, std::ios::binary | std::ios::app);
            if (out) {
                out.close();
                // The file is secured only when this call created it.
                platform_.Security().SecureFile(file);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// --- folders and files ---

std::filesystem::path TClientService::ProgramFolder() const {
    return platform_.System().ProgramPath().parent_path();
}

std::filesystem::path TClientService::SettingsFile() const {
    // Example: a program file named X.exe gives X.INI beside it; FileIgnoringCase then looks for
    // that file whatever case its name is stored in.
    return FileIgnoringCase(platform_.System().ProgramPath().replace_extension(".INI"));
}

std::filesystem::path TClientService::WeekFile() const {
    return ProgramFolder() / "GLXCli.sch";
}
std::filesystem::path TClientService::JobsFile() const {
    return ProgramFolder() / "GLXCli.pjb";
}

std::filesystem::path TClientService::CommonDataFolder() {
    if (auto folder = platform_.System().CommonAppDataFolder()) {
        return *folder;
    }
    // Used only when the platform reports no common application data folder; a creation error is
    // ignored, and the path is returned anyway.
    const std::filesystem::path fallback =
        platform_.System().WindowsDirectory() / "All Users" / "Application Data";
    std::error_code ec;
    std::filesystem::create_directories(fallback, ec);
    return fallback;
}

std::filesystem::path TClientService::OutputDirectory() {
    const std::filesystem::path folder = CommonDataFolder() / "Ombrix" / "Greenlatch" / "GLXCli";
    std::error_code ec;
    // The folder is secured on every call, but only when it already exists; creating it is left to
    // the callers.
    if (std::filesystem::is_directory(folder, ec)) {
        platform_.Security().SecureFolder(folder);
    }
    return folder;
}

std::filesystem::path TClientService::SessionFile() {
    return OutputDirectory() / "Session.ini";
}

bool TClientService::EnsureOutputDirectory() {
    const std::filesystem::path folder = OutputDirectory();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        return true;
    }
    // Returns false only when the folder is still missing after the creation attempt; a folder
    // created here is secured.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        return false;
    }
    platform_.Security().SecureFolder(folder);
    return true;
}

void TClientService::PrepareOutputWrite() {
    if (options_.output_folder_when_written) {
        EnsureOutputDirectory(); // a failure shows as the write's own
    }
}

std::string TClientService::VersionText() const {
    return options_.version_text.empty() ? std::string(GLX_VERSION_TEXT) : options_.version_text;
}

std::uint16_t TClientService::CommandPort() const {
    // Reports 0 when there is no command server, as there is after NtServiceDestroy.
    return command_server_ ? command_server_->Port() : 0;
}

std::uint16_t TClientService::WarningPort() const {
    return warning_server_ ? warning_server_->Port() : 0;
}

// --- the debug log ---

void TClientService::DebugMsg(std::string_view text, bool new_section) {
    log_.DebugMsg(text, new_section);
}

bool TClientService::SetDebugLogging(bool on, bool persist, std::int32_t cap) {
    // The log file lives in the output folder, and the settings file receives the state when
    // persist is set.
    return log_.SetDebugLogging(on, persist, cap, OutputDirectory(), SettingsFile());
}

// --- Session.ini ---

IniDocument TClientService::ReadSessionLocked() {
    // Callers must already hold session_mutex_; the public readers take it first.
    IniDocument ini;
    ini.LoadFromFile(SessionFile());
    return ini;
}

bool TClientService::LoadSession() {
    std::lock_guard lock(session_mutex_);
    const IniDocument ini = ReadSessionLocked();
    // Keys missing from the file keep the current LastOverride and LastResume values, which
    // NtServiceExecute zeroes beforehand.
    LastOverride = ini.ReadDateTime("Session", "Last Override", LastOverride.load());
    LastResume = ini.ReadDateTime("Session", "Last Resume", LastResume.load());
    return ini.ReadBool("Session", "LastActionWasShutdown", false);
}

void TClientService::SaveSession() {
    std::lock_guard lock(session_mutex_);
    PrepareOutputWrite();
    const std::filesystem::path file = SessionFile();
    IniDocument ini;
    // The file is reloaded before writing so that keys written by EditSessionFile or
    // SetLastActionWasShutdown survive.
    ini.LoadFromFile(file);
    ini.WriteDateTime("Session", "Last Override", LastOverride.load());
    ini.WriteDateTime("Session", "Last Resume", LastResume.load());
    ini.SaveToFile(file); // a failure only loses the state across a restart
}

IniDocument TClientService::ReadSessionFile() {
    std::lock_guard lock(session_mutex_);
    return ReadSessionLocked();
}

void TClientService::EditSessionFile(const std::function<void(IniDocument&)>& edit) {
    std::lock_guard lock(session_mutex_);
    PrepareOutputWrite();
    const std::filesystem::path file = SessionFile();
    IniDocument ini;
    ini.LoadFromFile(file);
    // The edit runs while session_mutex_ is held, between the load and the save.
    edit(ini);
    ini.SaveToFile(file); // a failure only loses the state across a restart
}

bool TClientService::LastActionWasShutdown() {
    std::lock_guard lock(session_mutex_);
    return ReadSessionLocked().ReadBool("Session", "LastActionWasShutdown", false);
}

void TClientService::SetLastActionWasShutdown(bool value) {
    std::lock_guard lock(session_mutex_);
    PrepareOutputWrite();
    const std::filesystem::path file = SessionFile();
    IniDocument ini;
    ini.LoadFromFile(file);
    ini.WriteBool("Session", "LastActionWasShutdown", value);
    ini.SaveToFile(file);
}

// --- server synchronisation schedule ---

void TClientService::ScheduleNextSync(int a, int b) {
    // Picks a delay uniformly from a to b-1 seconds, or exactly a when b <= a. It keeps the
    // earlier of the new time and a pending future time, and always replaces a time already past.
    // Example: after a shutdown, (60,180) may give 150 s, and the following (30,240) call replaces
    // it only if it draws less than 150.
    TDateTime kept = 0;
    {
        std::lock_guard lock(sync_mutex_);
        const int seconds = b > a ? std::uniform_int_distribution<int>(a, b - 1)(random_) : a;
        const TDateTime now = clock_.Now();
        const TDateTime d = now + seconds * kOneSecond;
        if (d < next_sync_time_ || next_sync_time_ <= now) {
            next_sync_time_ = d;
        }
        kept = next_sync_time_;
    }
    // The message is logged after the lock is released, with the time actually kept.
    DebugMsg("Next synchronisation scheduled for: " + FormatDateTimeText(kept));
}

TDateTime TClientService::NextSyncTime() const {
    std::lock_guard lock(sync_mutex_);
    return next_sync_time_;
}

// --- start and stop ---

void TClientService::Start() {
    NtServiceStart();
    NtServiceExecute();
}

void TClientService::NtServiceStart() {
    ServiceStopping = false;
    stop_requested_ = false;
    RegisterFirewallException();
    platform_.Services().ReportStatus(ServiceRunStatus::Running);
    ClearWarningFlagsAndIdle();
}

void TClientService::RegisterFirewallException() {
    // Version codes 2 to 5 skip the firewall registration entirely.
    if (version_code_ >= 2 && version_code_ <= 5) {
        return;
    }
    const std::string program = platform_.System().ProgramPath().string();
    // When the firewall interface accepts the program, the registry lists are left alone.
    // Otherwise each list gets "path:*:Enabled:name" under the program path as its value name,
    // written only when the current value differs.
    if (platform_.Firewall().AddAuthorizedApplication(program, kDisplayName)) {
        return;
    }
    const std::string value = program + ":*:Enabled:" + kDisplayName;
    for (const char* key : kFirewallLists) {
        auto current = platform_.Registry().ReadString(RegistryRoot::LocalMachine, key, program);
        if (!current || *current != value) {
            platform_.Registry().WriteString(RegistryRoot::LocalMachine, key, program, value);
        }
    }
}

void TClientService::NtServiceExecute() {
    ServiceStopping = false;
    UserLoggedOn = false;

    IniDocument ini;
    ini.LoadFromFile(SettingsFile());
    settings_ = ClientSettings::Read(ini);

    // Debug logging follows the settings without writing them back; the start message opens a new
    // log section.
    SetDebugLogging(settings_.debug, false, settings_.debug_file_size);
    task_debug_ = settings_.task_debug;
    DebugMsg("Service Starting", true);

    // An empty path means the folder is made when first written, which skips the creation below.
    const std::filesystem::path output =
        options_.output_folder_when_written ? std::filesystem::path() : OutputDirectory();
    std::error_code ec;
    if (!output.empty() && !std::filesystem::is_directory(output, ec)) {
        DebugMsg("Client output directory does not exist.  Creating");
        // Creation also fails when the path exists as something other than a folder; that case is
        // only logged.
        if (std::filesystem::create_directories(output, ec) && !ec) {
            DebugMsg("Created client output directory - Modifying Permissions");
            platform_.Security().SecureFolder(output);
        } else {
            DebugMsg("Error creating GLXCli output directory: " + output.string());
        }
    }

    DebugMsg("Setting the TCP Port");
    DebugMsg("Setting the 2nd TCP Port");
    const std::string listen = platform_.Network().ListenAddress();
    command_server_->SetWakePort(settings_.wake_port);
    // The channel is chosen before Activate so that the command server listens in its final mode.
    // SetAuthentication receives the key before it is moved into the command server.
    ChannelChoice channel = ChooseChannel(settings_.channel, ProgramFolder() / kClientSiteKeyFile,
                                          platform_.Security());
    for (const auto& line : channel.log) {
        DebugMsg(line);
    }
    sync_thread_->SetAuthentication(channel.mode == ChannelMode::Authenticated, channel.key);
    command_server_->SetChannel(channel.mode, std::move(channel.key));
    if (!command_server_->Activate(listen, settings_.comms_port, settings_.allowed_consoles,
                                   settings_.installing_console)) {
        // A bind failure is only logged, and the start continues.
        DebugMsg(Printf("Error Binding to Port %lld", settings_.comms_port));
    }
    DebugMsg(Printf("GLXCli Service Started - Listening on Port %lld", settings_.comms_port));
    char host_line[512];
    // Formatted into a 512-byte buffer, which snprintf truncates if the host name is longer.
    std::snprintf(host_line, sizeof host_line, "Host is: %s on Port: %d",
                  settings_.server_host.c_str(), settings_.server_port);
    DebugMsg(host_line);
    DebugMsg("Also ready to Listen on Port: " + std::to_string(settings_.comms_2nd_port) +
             " using 127.0.0.1 as host");

    // Zeroed before LoadSession so that values missing from Session.ini read as zero.
    LastOverride = 0;
    LastResume = 0;
    // After a full shutdown, the wake is logged and the flag cleared, and the next synchronisation
    // announces the resume. It is scheduled 60 to 179 s out, unless the following call draws an
    // earlier time.
    if (LoadSession()) { // the last action was a shutdown
        DebugMsg("--  Restarting after a full shutdown --");
        action_log_.LogAction(kActionWokenUp);
        SetLastActionWasShutdown(false);
        SyncAfterResume = true;
        ScheduleNextSync(60, 180);
    }

    // The day must be set before ApplyCorrectScheme picks today's section of the week file.
    DayOfWeek = DayOfTheWeek(clock_.Now());
    ScheduleNextSync(30, 240);
    {
        std::lock_guard lock(SchemeLock);
        ApplyCorrectScheme();
    }
    power_->LoadJobs();

    // Both intervals are set before Start, so the first poll already uses the 30 s logon interval.
    logon_sensor_.SetCheckForLogoffInterval(15000);
    logon_sensor_.SetCheckForLogonInterval(30000);
    logon_sensor_.Start();
    loop_.SetEnabled(daily_timer_, true);
    loop_.SetEnabled(housekeeping_timer_, true);
    // running_ is set only at the end, so a Stop before this point does nothing.
    running_ = true;
    DebugMsg("Service entering run mode");
}

void TClientService::Stop() {
    // The exchange makes the shutdown run at most once per start, whether the destructor or a
    // control request arrives first.
    if (!running_.exchange(false)) {
        return;
    }
    NtServiceStop();
}

void TClientService::NtServiceStop() {
    DebugMsg("Service Stopping");
    ServiceStopping = true;
    StopWarningProgram();
    logon_sensor_.Stop();
    loop_.SetEnabled(daily_timer_, false);
    loop_.SetEnabled(housekeeping_timer_, false);
    command_server_->Deactivate();
    warning_server_->Deactivate();
    platform_.Services().ReportStatus(ServiceRunStatus::Stopped);
    ClearWarningFlagsAndIdle();
    LaunchWarningProgram = true;
}

void TClientService::OnServiceControl(ServiceControl control) {
    // Only stop and shutdown controls are acted on; all others are ignored.
    if (control != ServiceControl::Stop && control != ServiceControl::Shutdown) {
        return;
    }
    // The request arrives on whatever thread the service manager uses; the stop runs on the loop.
    loop_.Post([this] {
        stop_requested_ = true;
        Stop();
        // The loop quits only after Stop has reported the stopped status.
        loop_.Quit();
    });
}

void TClientService::ClearWarningFlagsAndIdle() {
    Warn30Sent = false;
    Warn5Sent = false;
    Idle.Clear();
}

// --- connections ---

void TClientService::ConnectionStarted(const std::string& peer) {
    // While a connection is open, the service refuses stop and pause requests; ConnectionEnded
    // allows them again.
    platform_.Services().SetAcceptStopAndPause(false);
    DebugMsg("Connection Established with: " + peer);
}

void TClientService::ConnectionEnded() {
    platform_.Services().SetAcceptStopAndPause(true);
}

void TClientService::Uninstall() {
    DebugMsg("Received Remote Uninstall Command");
    StopWarningProgram();
    LaunchWarningProgram = true;
    // The service is stopped and deleted before the process is ended, which happens only when an
    // end_process callback was given.
    platform_.Services().StopService(kServiceName);
    platform_.Services().DeleteService(kServiceName);
    terminated_ = true;
    if (options_.end_process) {
        options_.end_process();
    }
}

// --- logon and logoff ---

void TClientService::OnLogon() {
    // A line of 31 '>' characters separates the logon in the debug log.
    DebugMsg(std::string(31, '>'));
    DebugMsg("Logon detected");
    LaunchWarningProgram = true;
    {
        // Today's scheme is applied under SchemeLock, as every caller of ApplyCorrectScheme does.
        std::lock_guard lock(SchemeLock);
        ApplyCorrectScheme();
    }
    UserLoggedOn = true;
    Warn30Sent = false;
    Warn5Sent = false;
    const std::string port = std::to_string(settings_.comms_2nd_port);
    // The local warning port is open only while a user is logged on; OnLogoff closes it.
    if (warning_server_->Activate(settings_.comms_2nd_port)) {
        DebugMsg("Now Listening on Port: " + port + " using 127.0.0.1 as host");
    } else {
        DebugMsg("Error Binding to 2nd Port: " + port + " using 127.0.0.1 as host");
    }
    // LastIamHere restarts at the logon time so that the new session is measured from now.
    warning_server_->LastIamHere = clock_.Now();
}

void TClientService::OnLogoff() {
    UserLoggedOn = false;
    LaunchWarningProgram = true;
    warning_server_->Deactivate();
    warning_server_->LastIamHere = clock_.Now();
    DebugMsg("Logoff detected, so, not Listening on Port: " +
             std::to_string(settings_.comms_2nd_port) + " anymore");
}

// --- housekeeping ---

void TClientService::StopWarningProgram() {
    // The warning program is terminated only when a user is logged on.
    if (UserLoggedOn) {
        warning_server_->TerminateWarningProgram();
    }
}

void TClientService::HousekeepingTimerTimer() {
    DebugMsg("Housekeeping starting");
    if (UserLoggedOn) {
        warning_server_->WatchWarningProgram();
    }
    // A synchronisation starts only when it is due and the thread is idle; otherwise the next 10 s
    // tick checks again.
    if (clock_.Now() >= NextSyncTime() && sync_thread_->IsIdle()) {
        StartSynchronisation();
    }
    // Visible warnings are on when the week file's Monday section says so.
    WarningsEnabled = warning_server_->ReadWarningsSetting();
    if (!WarningsEnabled || !UserLoggedOn) {
        // Nobody reports idle time: the PC counts as idle.
        Idle.IdleSeconds += 10;
        Idle.IdleReportCount += 1;
        DebugMsg("  NotLoggedON and NoVSW: CurrentIdleTime:" + std::to_string(Idle.IdleSeconds) +
                 " CurrentIdelTimeCount: " + std::to_string(Idle.IdleReportCount));
    }
    DebugMsg("Housekeeping finished");
}

} // namespace glx

namespace glx {

void TClientService::ApplyCorrectScheme() {
    DebugMsg("=== Applying Correct Scheme ===");
    // Today's daily tasks are loaded before the week file is read.
    power_->LoadDailyTasks();
    const auto scheme = LoadTodaysScheme(WeekFile(), DayOfWeek, power_->WindowsSchemes());
    // With no scheme for today, visible warnings are switched off.
    if (!scheme) {
        DebugMsg("No active scheme settings to apply");
        WarningsEnabled = false;
        return;
    }
    SetWPS = scheme->set_wps;
    WarningsEnabled = scheme->show_visible_warnings;
    // Without power plans, a named scheme is written to the profiles, swapped with the active one
    // and activated. The activation result is 0 when not found, 1 on an error, and anything else
    // on success.
    if (!HasPowerPlans(version_code_)) {
        if (scheme->name.empty()) {
            DebugMsg("No Scheme settings for today");
            return;
        }
        DebugMsg("Loaded details for scheme: " + scheme->name);
        for (const auto& line : scheme->described) {
            DebugMsg("   " + line);
        }
        DebugMsg("--");
        if (!SetWPS) {
            DebugMsg("Windows Power Scheme not applied (SetWPS=0)");
            return;
        }
        power_->WriteSchemeToProfiles(scheme->week_lines);
        power_->SwapWithActiveScheme(scheme->name);
        DebugMsg("Activating Windows Power Scheme");
        switch (power_->DoActivateWindowsPowerScheme(scheme->name)) {
        case 0:
            DebugMsg("Windows Power Scheme Not found");
            break;
        case 1:
            DebugMsg("Error Activating Windows Power Scheme: " + LastErrorText);
            break;
        default:
            DebugMsg("Windows Power Scheme Activated");
            break;
        }
        return;
    }
    // With power plans, only the plan ID is applied; when SetWPS is off, nothing is changed but
    // the result is still logged as OK.
    DebugMsg("Newer format PowerPlans supported.  Applying Plan");
    DebugMsg("  Plan ID is: " + scheme->power_plan_id + " ***");
    if (!SetWPS) {
        DebugMsg("Power Plan applied OK (none: SetWPS=0)");
    } else if (power_->ApplyPowerPlan(scheme->power_plan_id)) {
        DebugMsg("Power Plan applied OK");
    } else {
        DebugMsg("Error applying Power Plan: " + LastErrorText);
    }
}

} // namespace glx

namespace glx {

// --- server synchronisation ---

void TClientService::StartSynchronisation() {
    DebugMsg("  Synchronisation starting");
    // The exchange clears the resume flag; if Wake refuses the request, the flag is set again for
    // the next run.
    const bool wake = SyncAfterResume.exchange(false);
    if (!sync_thread_->Wake(settings_.server_host, settings_.server_port, wake)) {
        SyncAfterResume = SyncAfterResume || wake; // busy after all: the next run announces it
    }
}

void TClientService::SynchronisationComplete(TSynchThread& thread) {
    DebugMsg(">>>>>>>>>>>>>>>>>>>");
    DebugMsg("Server Synchronisation Complete");
    // Housekeeping is paused so that no tick starts another run while the week file and scheme are
    // being updated; it resumes only while the service is running.
    loop_.SetEnabled(housekeeping_timer_, false);
    if (!thread.ReceivedLines.empty()) {
        DebugMsg("Saving the scheme details to file");
        {
            // Written whole through a temporary file; a failure to write is ignored.
            std::filesystem::path temporary = WeekFile();
            // The week file is replaced only when every line was written; lines end in CR LF. The
            // remove deletes a leftover temporary file after a failure and does nothing after the
            // rename.
            temporary += ".tmp";
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            for (const auto& line : thread.ReceivedLines) {
                out << line << "\r\n";
            }
            out.close();
            std::error_code ec;
            if (out) {
                std::filesystem::rename(temporary, WeekFile(), ec);
            }
            std::filesystem::remove(temporary, ec);
        }
        std::lock_guard lock(SchemeLock);
        ApplyCorrectScheme();
    }
    // A failed run retries after 15 to 45 minutes (900 to 2699 s); a successful one waits 45 to
    // 120 minutes.
    if (thread.Failed) {
        DebugMsg("The synchronisation failed.  Next attempt will be sooner");
        ScheduleNextSync(900, 2700);
    } else {
        ScheduleNextSync(2700, 7200);
    }
    if (running_) {
        loop_.SetEnabled(housekeeping_timer_, true);
    }
    DebugMsg("<<<<<<<<<<<<<<<<<<<");
}

} // namespace glx
