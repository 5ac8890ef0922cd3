#pragma once

// The real Win32 backend of the client's platform interfaces. Windows headers stay inside
// platform/win32/; the rest of the program reaches this class through Platform and
// platform/win32/win32_factory.h.

#include "platform/platform.h"
#include "platform/win32/dll_function.h"

#include <iphlpapi.h>
#include <nb30.h>
#include <powrprof.h>
#include <userenv.h>
#include <windows.h>
#include <winsock2.h>

// The interfaces' own names that Windows' headers define as macros for their A/W functions; the
// implementation calls the W functions by their full names.
#undef ExitWindows
#undef InitiateSystemShutdown
#undef LoadUserProfile
#undef MapVirtualKey
#undef StartService

#include <map>
#include <mutex>
#include <tuple>

namespace glx::win32 {

// The machine the program runs on. Functions that older Windows lacks are bound by name on first
// use (DllFunction); a missing one gives SysResult::Missing with its "Library not found: ..." or
// "Function not found: ..." text. When the program runs as a service, the service framework
// (service_host.h) attaches the service's status handle, and the service manager's requests and
// power events reach the sinks through HandleServiceControl.
class Win32Platform final : public Platform,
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
    Win32Platform();
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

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

    // --- the service framework's side ---
    // The status handle the service manager gave this service and the service's registered
    // process type; power events then come as service controls instead of through the hidden
    // power window.
    void AttachServiceStatus(SERVICE_STATUS_HANDLE handle, DWORD service_type);
    // The service manager's request (RegisterServiceCtrlHandlerEx's handler).
    DWORD HandleServiceControl(DWORD control, DWORD event_type, void* event_data);
    // The final status once the service object is gone: stopped, with the exit code.
    void ReportServiceStopped(DWORD exit_code);

private:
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

    // The service status as last reported; the caller holds status_mutex_.
    void SetStatusLocked(DWORD state);
    // The hidden window that receives power broadcasts when the program is not a service.
    void StartPowerWindow();
    void StopPowerWindow();
    static LRESULT CALLBACK PowerWindowProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
    void DeliverPowerEvent(std::uint32_t code);
    void DeliverControl(ServiceControl control);
    // The user's profile path as the domain controller (or this machine) keeps it; empty when
    // there is none or it cannot be read.
    std::wstring UserProfilePath(const std::wstring& user_name);

    // Run-time bound functions (Vista and later, or libraries a machine may lack).
    DllFunction<LONG WINAPI(OSVERSIONINFOEXW*)> rtl_get_version_{"ntdll.dll", "RtlGetVersion"};
    DllFunction<ULONG WINAPI(LONG)> nt_status_to_error_{"ntdll.dll", "RtlNtStatusToDosError"};
    DllFunction<EXECUTION_STATE WINAPI(EXECUTION_STATE)> set_thread_execution_state_{
        "kernel32.dll", "SetThreadExecutionState"};
    DllFunction<DWORD WINAPI()> wts_console_session_{"kernel32.dll",
                                                     "WTSGetActiveConsoleSessionId"};
    DllFunction<BOOL WINAPI(ULONG, HANDLE*)> wts_query_user_token_{"wtsapi32.dll",
                                                                   "WTSQueryUserToken"};
    DllFunction<BOOL WINAPI(HANDLE, DWORD, wchar_t*, DWORD*)> query_full_image_name_{
        "kernel32.dll", "QueryFullProcessImageNameW"};
    DllFunction<LONG WINAPI(HKEY, const wchar_t*)> reg_delete_tree_{"advapi32.dll",
                                                                    "RegDeleteTreeW"};
    DllFunction<DWORD WINAPI(MIB_IFTABLE*, ULONG*, BOOL)> get_if_table_{"iphlpapi.dll",
                                                                        "GetIfTable"};
    DllFunction<UCHAR WINAPI(NCB*)> netbios_{"netapi32.dll", "Netbios"};
    DllFunction<BOOL WINAPI(COMPUTER_NAME_FORMAT, wchar_t*, DWORD*)> get_computer_name_ex_{
        "kernel32.dll", "GetComputerNameExW"};
    DllFunction<DWORD WINAPI(const wchar_t*, const wchar_t*, BYTE**)> net_get_dc_name_{
        "netapi32.dll", "NetGetDCName"};
    DllFunction<DWORD WINAPI(const wchar_t*, const wchar_t*, DWORD, BYTE**)> net_user_get_info_{
        "netapi32.dll", "NetUserGetInfo"};
    DllFunction<DWORD WINAPI(void*)> net_api_buffer_free_{"netapi32.dll", "NetApiBufferFree"};
    // powrprof.dll
    DllFunction<BOOLEAN WINAPI(BOOLEAN, BOOLEAN, BOOLEAN)> set_suspend_state_{"powrprof.dll",
                                                                              "SetSuspendState"};
    DllFunction<LONG WINAPI(POWER_INFORMATION_LEVEL, void*, ULONG, void*, ULONG)>
        call_nt_power_information_{"powrprof.dll", "CallNtPowerInformation"};
    DllFunction<BOOLEAN WINAPI(SYSTEM_POWER_CAPABILITIES*)> get_pwr_capabilities_{
        "powrprof.dll", "GetPwrCapabilities"};
    // EnumPwrSchemes hands wide texts to its callback, whatever the headers' character type.
    using SchemeCallback = BOOLEAN(CALLBACK*)(UINT, DWORD, LPWSTR, DWORD, LPWSTR, PPOWER_POLICY,
                                              LPARAM);
    DllFunction<BOOLEAN WINAPI(SchemeCallback, LPARAM)> enum_pwr_schemes_{"powrprof.dll",
                                                                          "EnumPwrSchemes"};
    DllFunction<BOOLEAN WINAPI(UINT, POWER_POLICY*)> read_pwr_scheme_{"powrprof.dll",
                                                                      "ReadPwrScheme"};
    DllFunction<BOOLEAN WINAPI(UINT*, const wchar_t*, const wchar_t*, POWER_POLICY*)>
        write_pwr_scheme_{"powrprof.dll", "WritePwrScheme"};
    DllFunction<BOOLEAN WINAPI(UINT*)> get_active_pwr_scheme_{"powrprof.dll", "GetActivePwrScheme"};
    DllFunction<BOOLEAN WINAPI(UINT, GLOBAL_POWER_POLICY*, POWER_POLICY*)> set_active_pwr_scheme_{
        "powrprof.dll", "SetActivePwrScheme"};
    DllFunction<BOOLEAN WINAPI()> can_user_write_pwr_scheme_{"powrprof.dll",
                                                             "CanUserWritePwrScheme"};
    DllFunction<DWORD WINAPI(HKEY, const GUID*)> power_set_active_scheme_{"powrprof.dll",
                                                                          "PowerSetActiveScheme"};

    // Power broadcasts and service controls go to these; held while one is delivered.
    std::mutex sink_mutex_;
    PowerEventSink* power_sink_ = nullptr;
    ServiceControlSink* control_sink_ = nullptr;

    // This service's status.
    std::mutex status_mutex_;
    SERVICE_STATUS_HANDLE status_handle_ = nullptr;
    SERVICE_STATUS status_{};
    bool accept_stop_and_pause_ = true;

    // The hidden power window and its thread (only when not running as a service).
    std::mutex window_mutex_;
    HANDLE window_thread_ = nullptr;
    DWORD window_thread_id_ = 0;

    // Profiles loaded per token, to be unloaded with the same handle.
    std::mutex profile_mutex_;
    std::map<UserToken, HANDLE> profiles_;

    // The inheritance flags of the entries last read from a window station or desktop, so that
    // writing the list back keeps them.
    std::mutex access_mutex_;
    std::map<std::tuple<bool, std::vector<std::uint8_t>, std::uint32_t>, BYTE> access_flags_;
};

} // namespace glx::win32
