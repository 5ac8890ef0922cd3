#pragma once

#include "platform/platform.h"
#include "shared/model/ini_document.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace glx {

// What a shutdown request does on the simulated PC.
enum class SimShutdownBehaviour {
    PowerOff, // the PC goes off: its services are told to shut down
    Ignore,   // the call succeeds and nothing happens (as under Wine)
    Fail,     // the call fails with `shutdown_error`
};

// What a suspend or hibernate request does on the simulated PC.
enum class SimSuspendBehaviour {
    Sleep,   // suspend broadcast, sleep, resume broadcasts, return
    Fail,    // the call fails with `suspend_error`
    Missing, // powrprof.dll lacks SetSuspendState
};

// Where the simulated PC's MAC addresses can be found.
enum class SimMacSource { NetBios, InterfaceTable, None };

// The simulated PC's settings and its record, kept in the readable state file SimPC.ini in the
// PC's folder. Every key has a default, so a missing file or key gives a working Windows 7 PC.
struct SimPcState {
    // [Windows]
    OsVersionInfo version;
    bool common_app_data_missing = false;
    // [Network]
    std::string address = "127.0.0.1";
    std::string computer_name = "SIMPC"; // the configured name; empty: the PC has none
    std::vector<MacAddress> macs{MacAddress{0x02, 0x47, 0x4c, 0x00, 0x00, 0x01}};
    SimMacSource mac_source = SimMacSource::NetBios;
    // [User]
    std::string user;                           // the logged-on user; empty = nobody
    std::string shell = "explorer.exe";         // the shell setting
    bool shell_found = true;                    // the shell program is on the search path
    std::string running_shell = "explorer.exe"; // the shell program the user actually runs
    std::string user_sid = "S-1-5-21-1004336348-1177238915-682003330-1000";
    bool taskbar = true;      // the taskbar window is visible to the service (not in session 0)
    bool wts_missing = false; // the console-session functions are missing
    bool profile_fails = false;
    // [Schemes]: XP-style schemes live in the registry (per user, and HKLM for the machine part)
    bool may_write_schemes = true; // CanUserWritePwrScheme for the logged-on user
    bool powrprof_missing = false;
    std::vector<std::string> missing_functions; // powrprof.dll entry points that are missing
    int revision_mismatch_writes = 0; // the next so many WritePwrScheme calls fail with 1306
    AdminPowerPolicy admin_policy{2, 4, 0, 0, 0, 0};
    std::int32_t admin_write_status = 0; // the NTSTATUS a write returns
    int admin_writes = 0;
    std::string active_plan = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";
    // [Power]
    std::uint32_t execution_state = 0;
    std::uint32_t execution_state_error = 0; // non-zero: the query fails with this code
    SleepCapabilities capabilities{false, false, true, true, true};
    bool capabilities_fail = false;
    bool thread_execution_state_missing = false;
    SimShutdownBehaviour shutdown = SimShutdownBehaviour::PowerOff;
    std::uint32_t shutdown_error = 5;
    SimSuspendBehaviour suspend = SimSuspendBehaviour::Sleep;
    std::uint32_t suspend_error = 5;
    std::uint32_t sleep_seconds = 0; // how long a sleep lasts when no sleep hook is set
    // [Security]
    std::vector<std::string> denied_privileges;
    bool secure_fails = false;
    bool firewall_fails = false;
    bool registry_fails = false;
    // [Drives]: drive letter -> type
    std::map<char, DriveType> drives{{'C', DriveType::Fixed}};
    // [Processes]
    bool defragmenter = true;               // Defrag.Exe lies in the system directory
    std::uint32_t launch_error = 0;         // non-zero: every process start fails with this code
    std::vector<std::string> end_at_once;   // program file names whose processes end as they start
    std::uint32_t desktop_access_error = 0; // non-zero: the desktop's access list cannot be changed
    std::string logon_sid = "S-1-5-5-0-71234"; // the user token's logon SID
    // [Services]: name -> state
    std::map<std::string, ServiceStateCode> services{{"GLXCli", ServiceStateCode::Running}};
    // [Record]: what happened to the machine
    bool powered_on = true;
    int shutdowns = 0;
    int suspends = 0;
    int hibernations = 0;

    void Load(const IniDocument& ini);
    void Save(IniDocument& ini) const;
    friend bool operator==(const SimPcState&, const SimPcState&) = default;
};

// One simulated key press, as recorded.
struct SimKeyEvent {
    std::uint8_t virtual_key = 0;
    std::uint8_t scan_code = 0;
    std::uint32_t flags = 0;
};

// A process started on the simulated PC, as recorded. A process runs until it is ended through
// EndProcess, unless its program is one that ends at once (SimPcState::end_at_once).
struct SimProcess {
    std::uint32_t process_id = 0;
    std::string command_line;
    std::filesystem::path program; // the program file the command line named
    std::string account;           // the user it runs as, or "SYSTEM"
    std::string desktop;
    ProcessEnvironment environment; // set on top of the starter's
    bool shown = true;
    bool running = true;
};

// Writes `text` to `file` in one go when the file is not there yet; false when it exists or cannot
// be written (then nothing is left behind). Makes a new PC's files without a temporary file.
bool WriteNewSimFile(const std::filesystem::path& file, std::string_view text);

// A simulated Windows PC rooted at a folder: DIR/Windows is the Windows directory and the client's
// program folder, DIR/ProgramData the common application data folder (made when first written
// to), DIR/SimPC.ini the state and
// DIR/Registry.ini the registry; DIR/Windows/system32 is the system directory. It behaves as
// Windows does as far as the client can tell, and its faults are set in the state file or through
// UpdateState. Thread-safe.
class SimulatedPc final : public Platform,
                          private SystemInfo,
                          private PowerManagement,
                          private ServiceManager,
                          private UserSessions,
                          private NetworkInfo,
                          private UserInput,
                          private SecurityControl,
                          private FirewallControl,
                          private RegistryAccess,
                          private PowerSchemesApi {
public:
    static constexpr const char* kStateFileName = "SimPC.ini";
    static constexpr const char* kRegistryFileName = "Registry.ini";
    static constexpr const char* kProgramName = "GLXCli.exe";
    static constexpr const char* kServiceName = "GLXCli";

    // Opens the PC at `root`, creating its folders and writing the state file with defaults for
    // whatever it lacks, after `adjust` (when given) has changed the state read. The file is
    // written only when that changes it; the system directory is made when first asked for.
    // Nothing (and `error`) when the folder cannot be made.
    static std::unique_ptr<SimulatedPc> Open(const std::filesystem::path& root, std::string& error,
                                             const std::function<void(SimPcState&)>& adjust = {});

    SystemInfo& System() override { return *this; }
    PowerManagement& Power() override { return *this; }
    ServiceManager& Services() override { return *this; }
    UserSessions& Sessions() override { return *this; }
    NetworkInfo& Network() override { return *this; }
    UserInput& Input() override { return *this; }
    SecurityControl& Security() override { return *this; }
    FirewallControl& Firewall() override { return *this; }
    RegistryAccess& Registry() override { return *this; }
    PowerSchemesApi& Schemes() override { return *this; }
    // The registry key below HKEY_USERS that holds the calling thread's power schemes: the
    // impersonated user's SID, or ".DEFAULT" for the system account.
    std::string ThreadUserKey();
    // The SID text as Windows writes it, and back (nothing for a malformed text).
    static std::optional<std::vector<std::uint8_t>> SidFromText(const std::string& text);

    // --- for tests and hosts: the machine from outside ---
    const std::filesystem::path& Root() const { return root_; }
    SimPcState State() const;
    // Changes the state and writes the state file when the change changed anything.
    void UpdateState(const std::function<void(SimPcState&)>& change);
    // Runs while the PC sleeps (suspend or hibernate), e.g. to move a fake clock on.
    void SetSleepHook(std::function<void(bool hibernate)> hook);
    // Runs on the calling thread after a shutdown has told the services, before the call returns
    // (the moment Windows goes on shutting down while the caller still runs).
    void SetShutdownHook(std::function<void()> hook);
    // Sends a power broadcast as Windows would.
    void Broadcast(std::uint32_t code);
    // Sends a control request to this PC's own service, as the service manager would.
    void SendServiceControl(ServiceControl control);
    // Turns the PC on again after a shutdown (the host then starts the service).
    void PowerOn();

    int BeepCount() const;
    std::vector<SimKeyEvent> KeyEvents() const;
    bool AcceptsStopAndPause() const;
    ServiceRunStatus ReportedStatus() const;
    std::set<std::string> EnabledPrivileges() const;
    // Folders and files whose access lists the client replaced.
    std::set<std::filesystem::path> SecuredPaths() const;
    std::vector<std::string> AuthorizedApplications() const;
    std::optional<ShutdownRequest> LastShutdownRequest() const;
    // The processes started so far, in start order, and the ending of one (false: no such
    // running process).
    std::vector<SimProcess> Processes() const;
    bool EndProcess(std::uint32_t process_id);
    // Waits (at most `limit`) until at least `count` processes have been started.
    bool WaitForProcessCount(std::size_t count, std::chrono::milliseconds limit) const;
    // Runs after every successful start, outside the PC's lock (e.g. to start a peer program).
    void SetLaunchHook(std::function<void(const SimProcess&)> hook);
    // The access list the launcher left on the window station or desktop.
    std::vector<AccessEntry> DesktopAccess(DesktopObject object) const;

private:
    SimulatedPc(std::filesystem::path root, SimPcState state, IniDocument registry);

    // SystemInfo
    OsVersionInfo VersionInfo() override;
    std::filesystem::path WindowsDirectory() override;
    std::optional<std::filesystem::path> CommonAppDataFolder() override;
    std::filesystem::path ProgramPath() override;
    std::string SystemMessage(std::uint32_t code) override;
    std::string ThreadAccountName() override;
    std::filesystem::path SystemDirectory() override;
    std::uint32_t LogicalDriveMask() override;
    DriveType DriveTypeOf(char letter) override;
    // PowerManagement
    SysResult InitiateSystemShutdown(const ShutdownRequest& request) override;
    SysResult ExitWindows(std::uint32_t flags) override;
    SysResult SetSuspendState(bool hibernate, bool force, bool disable_wake_events) override;
    SysResult QueryExecutionState(std::uint32_t& state) override;
    std::optional<std::uint32_t> SetThreadExecutionState(std::uint32_t flags) override;
    std::optional<SleepCapabilities> PowerCapabilities() override;
    void SetPowerEventSink(PowerEventSink* sink) override;
    // ServiceManager
    ServiceStateCode QueryServiceState(std::string_view name) override;
    SysResult StartService(std::string_view name) override;
    SysResult StopService(std::string_view name) override;
    SysResult DeleteService(std::string_view name) override;
    void ReportStatus(ServiceRunStatus status) override;
    void SetAcceptStopAndPause(bool accept) override;
    void SetControlSink(ServiceControlSink* sink) override;
    // UserSessions
    std::optional<ShellProcess> FindShellProcess() override;
    std::optional<std::uint32_t> TaskbarProcessId() override;
    SysResult OpenProcessToken(std::uint32_t process_id, UserToken& token) override;
    SysResult ConsoleSessionUserToken(std::uint32_t& session, UserToken& token) override;
    std::optional<std::vector<std::uint8_t>> ProcessUserSid(std::uint32_t process_id) override;
    std::string AccountNameForSid(const std::string& sid_text) override;
    SysResult ImpersonateLoggedOnUser(UserToken token) override;
    void RevertToSelf() override;
    SysResult LoadUserProfile(UserToken token, const std::string& user_name) override;
    SysResult UnloadUserProfile(UserToken token) override;
    void CloseToken(UserToken token) override;
    std::optional<std::vector<std::uint8_t>> TokenLogonSid(UserToken token) override;
    SysResult ReadDesktopAccess(DesktopObject object,
                                std::optional<std::vector<AccessEntry>>& list) override;
    SysResult WriteDesktopAccess(DesktopObject object,
                                 const std::vector<AccessEntry>& list) override;
    SysResult StartProcess(UserToken token, const ProcessStartInfo& info,
                           StartedProcess& started) override;
    void WaitForProcessIdle(ProcessHandle process) override;
    bool WaitForProcessEnd(ProcessHandle process, std::chrono::milliseconds limit) override;
    void CloseProcessHandle(ProcessHandle handle) override;
    std::string PrivilegeDisplayName(std::string_view name) override;
    std::optional<std::filesystem::path>
    ProgramOfCommandLine(const std::string& command_line) const;
    void SyncFilesLocked();
    // PowerSchemesApi
    SysResult EnumPwrSchemes(std::vector<PwrSchemeEntry>& schemes) override;
    SysResult ReadPwrScheme(std::uint32_t index, std::vector<std::uint8_t>& policy) override;
    SysResult WritePwrScheme(std::uint32_t index, const std::string& name,
                             const std::string& description,
                             const std::vector<std::uint8_t>& policy) override;
    SysResult GetActivePwrScheme(std::uint32_t& index) override;
    SysResult SetActivePwrScheme(std::uint32_t index) override;
    SysResult CanUserWritePwrScheme(bool& allowed) override;
    std::int32_t ReadAdminPowerPolicy(AdminPowerPolicy& policy) override;
    std::int32_t WriteAdminPowerPolicy(const AdminPowerPolicy& policy) override;
    SysResult PowerSetActiveScheme(const PlanGuid& plan) override;
    SysResult PowrProfCall(const char* function);
    bool ImpersonatingLocked() const;
    // NetworkInfo
    std::optional<std::vector<MacAddress>> NetbiosAdapterAddresses() override;
    std::vector<InterfaceRow> InterfaceTable() override;
    std::string ListenAddress() override;
    std::optional<std::string> DnsFullyQualifiedName() override;
    std::optional<std::string> NetBiosName() override;
    std::optional<std::string> FirstIPv4Address(const std::string& name) override;
    std::optional<std::string> HostNameOf(const std::string& address) override;
    // UserInput
    void DefaultBeep() override;
    std::uint32_t MapVirtualKey(std::uint32_t code, std::uint32_t map_type) override;
    void KeyEvent(std::uint8_t virtual_key, std::uint8_t scan_code, std::uint32_t flags) override;
    // SecurityControl
    bool EnablePrivilege(std::string_view name) override;
    bool SecureFolder(const std::filesystem::path& folder) override;
    bool SecureFile(const std::filesystem::path& file) override;
    bool SecureSecretFile(const std::filesystem::path& file) override;
    // FirewallControl
    bool AddAuthorizedApplication(std::string_view program_path, std::string_view name) override;
    // RegistryAccess
    std::optional<std::string> ReadString(RegistryRoot root, std::string_view key,
                                          std::string_view name) override;
    SysResult WriteString(RegistryRoot root, std::string_view key, std::string_view name,
                          std::string_view value) override;
    std::optional<std::vector<std::uint8_t>> ReadBinary(RegistryRoot root, std::string_view key,
                                                        std::string_view name) override;
    SysResult WriteBinary(RegistryRoot root, std::string_view key, std::string_view name,
                          const std::vector<std::uint8_t>& value) override;
    bool KeyExists(RegistryRoot root, std::string_view key) override;
    SysResult CreateKey(RegistryRoot root, std::string_view key) override;
    SysResult DeleteTree(RegistryRoot root, std::string_view key) override;

    void SaveStateLocked();
    void SaveRegistryLocked();
    SysResult WriteRegistryValue(RegistryRoot root, std::string_view key, std::string_view name,
                                 const std::string& stored);
    std::optional<std::string> ReadRegistryValue(RegistryRoot root, std::string_view key,
                                                 std::string_view name);
    void Deliver(std::uint32_t code);
    bool PrivilegeEnabledLocked(std::string_view name) const;
    SysResult PowerOffLocked(std::unique_lock<std::mutex>& lock);

    const std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::mutex sink_mutex_; // held while a broadcast or control request is delivered
    SimPcState state_;
    IniDocument registry_;
    std::function<void(bool)> sleep_hook_;
    std::function<void()> shutdown_hook_;
    PowerEventSink* power_sink_ = nullptr;
    ServiceControlSink* control_sink_ = nullptr;
    int beeps_ = 0;
    std::vector<SimKeyEvent> keys_;
    bool accepts_stop_ = true;
    ServiceRunStatus reported_ = ServiceRunStatus::Stopped;
    std::set<std::string> enabled_privileges_;
    std::set<std::filesystem::path> secured_;
    std::vector<std::string> authorized_;
    std::optional<ShutdownRequest> last_shutdown_;
    std::uint32_t thread_execution_state_ = 0;
    std::map<std::thread::id, std::string> impersonating_; // thread -> user name
    std::set<UserToken> profiles_loaded_;
    std::vector<SimProcess> processes_;
    std::map<ProcessHandle, std::uint32_t> process_handles_; // open handle -> process ID
    ProcessHandle next_handle_ = 0x1000;
    mutable std::condition_variable process_changed_; // a process started or ended
    std::function<void(const SimProcess&)> launch_hook_;
    std::map<DesktopObject, std::vector<AccessEntry>> desktop_access_;
    bool system_folder_made_ = false; // the system directory and its files exist
};

} // namespace glx
