#include "platform/sim/simulated_pc.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace glx {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text + ",") {
        if (c == ',' || c == ';') {
            while (!item.empty() && item.back() == ' ') {
                item.pop_back();
            }
            const auto first = item.find_first_not_of(' ');
            if (first != std::string::npos) {
                items.push_back(item.substr(first));
            }
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

std::string JoinList(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) {
            text += ',';
        }
        text += item;
    }
    return text;
}

// A small table of names for the state file's enumerations.
template <typename E>
struct NamedValue {
    E value;
    const char* name;
};

template <typename E, std::size_t N>
E ReadNamed(const IniDocument& ini, const char* section, const char* key,
            const NamedValue<E> (&table)[N], E fallback) {
    const std::string text = ini.ReadString(section, key, "");
    for (const auto& entry : table) {
        if (EqualNoCase(text, entry.name)) {
            return entry.value;
        }
    }
    return fallback;
}

template <typename E, std::size_t N>
const char* NameOf(const NamedValue<E> (&table)[N], E value) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return table[0].name;
}

constexpr NamedValue<OsPlatform> kPlatforms[] = {
    {OsPlatform::WindowsNT, "NT"}, {OsPlatform::Windows9x, "9x"}, {OsPlatform::Win32s, "Win32s"}};
constexpr NamedValue<SimShutdownBehaviour> kShutdowns[] = {
    {SimShutdownBehaviour::PowerOff, "PowerOff"},
    {SimShutdownBehaviour::Ignore, "Ignore"},
    {SimShutdownBehaviour::Fail, "Fail"}};
constexpr NamedValue<SimSuspendBehaviour> kSuspends[] = {{SimSuspendBehaviour::Sleep, "Sleep"},
                                                         {SimSuspendBehaviour::Fail, "Fail"},
                                                         {SimSuspendBehaviour::Missing, "Missing"}};
constexpr NamedValue<SimMacSource> kMacSources[] = {
    {SimMacSource::NetBios, "NetBIOS"},
    {SimMacSource::InterfaceTable, "InterfaceTable"},
    {SimMacSource::None, "None"}};
constexpr NamedValue<ServiceStateCode> kServiceStates[] = {
    {ServiceStateCode::Running, "Running"},
    {ServiceStateCode::Stopped, "Stopped"},
    {ServiceStateCode::StartPending, "StartPending"},
    {ServiceStateCode::NotInstalled, "NotInstalled"}};

constexpr NamedValue<DriveType> kDriveTypes[] = {
    {DriveType::Fixed, "Fixed"},     {DriveType::Removable, "Removable"},
    {DriveType::CdRom, "CdRom"},     {DriveType::Remote, "Remote"},
    {DriveType::RamDisk, "RamDisk"}, {DriveType::NoRootDir, "NoRootDir"},
    {DriveType::Unknown, "Unknown"}};

std::uint32_t ReadUnsigned(const IniDocument& ini, const char* section, const char* key,
                           std::uint32_t fallback) {
    return static_cast<std::uint32_t>(
        ini.ReadInteger(section, key, static_cast<std::int32_t>(fallback)));
}

std::string RootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::LocalMachine:
        return "HKLM";
    case RegistryRoot::Users:
        return "HKU";
    case RegistryRoot::CurrentUser:
        return "HKCU";
    }
    return "HKLM";
}

std::string KeyPath(RegistryRoot root, std::string_view key) {
    std::string path = RootName(root);
    std::string_view rest = key;
    while (!rest.empty() && rest.front() == '\\') {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.back() == '\\') {
        rest.remove_suffix(1);
    }
    if (!rest.empty()) {
        path += '\\';
        path += rest;
    }
    return path;
}

// A value's name in the registry file: "@" stands for the default value.
std::string ValueName(std::string_view name) {
    return name.empty() ? "@" : std::string(name);
}

constexpr char kHex[] = "0123456789abcdef";

} // namespace

void SimPcState::Load(const IniDocument& ini) {
    const SimPcState defaults;
    version.query_ok = !ini.ReadBool("Windows", "VersionQueryFails", false);
    version.platform = ReadNamed(ini, "Windows", "Platform", kPlatforms, defaults.version.platform);
    version.major = ReadUnsigned(ini, "Windows", "MajorVersion", defaults.version.major);
    version.minor = ReadUnsigned(ini, "Windows", "MinorVersion", defaults.version.minor);
    version.build = ReadUnsigned(ini, "Windows", "BuildNumber", defaults.version.build);
    const std::string product = ini.ReadString("Windows", "ProductType", "Workstation");
    if (EqualNoCase(product, "Server")) {
        version.product = OsProductType::Server;
    } else if (EqualNoCase(product, "DomainController")) {
        version.product = OsProductType::DomainController;
    } else if (EqualNoCase(product, "Unknown")) {
        version.product.reset();
    } else {
        version.product = OsProductType::Workstation;
    }
    common_app_data_missing = ini.ReadBool("Windows", "CommonAppDataMissing", false);

    address = ini.ReadString("Network", "Address", defaults.address);
    computer_name = ini.ReadString("Network", "Name", defaults.computer_name);
    if (ini.ValueExists("Network", "MAC")) {
        macs.clear();
        for (const auto& text : SplitList(ini.ReadString("Network", "MAC", ""))) {
            if (auto mac = ParseMacAddress(text)) {
                macs.push_back(*mac);
            }
        }
    }
    mac_source = ReadNamed(ini, "Network", "MACSource", kMacSources, defaults.mac_source);

    user = ini.ReadString("User", "LoggedOn", "");
    shell = ini.ReadString("User", "Shell", defaults.shell);
    shell_found = ini.ReadBool("User", "ShellFound", true);
    running_shell = ini.ReadString("User", "RunningShell", defaults.running_shell);
    user_sid = ini.ReadString("User", "Sid", defaults.user_sid);
    taskbar = ini.ReadBool("User", "Taskbar", true);
    wts_missing = ini.ReadBool("User", "WtsMissing", false);
    profile_fails = ini.ReadBool("User", "ProfileFails", false);
    may_write_schemes = ini.ReadBool("Schemes", "UserMayWrite", true);
    powrprof_missing = ini.ReadBool("Schemes", "PowrProfMissing", false);
    missing_functions = SplitList(ini.ReadString("Schemes", "MissingFunctions", ""));
    revision_mismatch_writes = ini.ReadInteger("Schemes", "RevisionMismatchWrites", 0);
    admin_policy.MinSleep = ReadUnsigned(ini, "Schemes", "AdminMinSleep", 2);
    admin_policy.MaxSleep = ReadUnsigned(ini, "Schemes", "AdminMaxSleep", 4);
    admin_policy.MinVideoTimeout = ReadUnsigned(ini, "Schemes", "AdminMinVideo", 0);
    admin_policy.MaxVideoTimeout = ReadUnsigned(ini, "Schemes", "AdminMaxVideo", 0);
    admin_policy.MinSpindownTimeout = ReadUnsigned(ini, "Schemes", "AdminMinSpindown", 0);
    admin_policy.MaxSpindownTimeout = ReadUnsigned(ini, "Schemes", "AdminMaxSpindown", 0);
    admin_write_status = ini.ReadInteger("Schemes", "AdminWriteStatus", 0);
    admin_writes = ini.ReadInteger("Record", "AdminWrites", 0);
    active_plan = ini.ReadString("Plans", "Active", defaults.active_plan);

    execution_state = ReadUnsigned(ini, "Power", "ExecutionState", 0);
    execution_state_error = ReadUnsigned(ini, "Power", "ExecutionStateError", 0);
    capabilities.s1 = ini.ReadBool("Power", "S1", defaults.capabilities.s1);
    capabilities.s2 = ini.ReadBool("Power", "S2", defaults.capabilities.s2);
    capabilities.s3 = ini.ReadBool("Power", "S3", defaults.capabilities.s3);
    capabilities.s4 = ini.ReadBool("Power", "S4", defaults.capabilities.s4);
    capabilities.s5 = ini.ReadBool("Power", "S5", defaults.capabilities.s5);
    capabilities_fail = ini.ReadBool("Power", "CapabilitiesFail", false);
    thread_execution_state_missing = ini.ReadBool("Power", "ThreadExecutionStateMissing", false);
    shutdown = ReadNamed(ini, "Power", "Shutdown", kShutdowns, defaults.shutdown);
    shutdown_error = ReadUnsigned(ini, "Power", "ShutdownError", defaults.shutdown_error);
    suspend = ReadNamed(ini, "Power", "Suspend", kSuspends, defaults.suspend);
    suspend_error = ReadUnsigned(ini, "Power", "SuspendError", defaults.suspend_error);
    sleep_seconds = ReadUnsigned(ini, "Power", "SleepSeconds", 0);

    denied_privileges = SplitList(ini.ReadString("Security", "DeniedPrivileges", ""));
    secure_fails = ini.ReadBool("Security", "SecureFails", false);
    firewall_fails = ini.ReadBool("Security", "FirewallFails", false);
    registry_fails = ini.ReadBool("Security", "RegistryFails", false);

    if (ini.ValueExists("Drives", "Drives")) {
        drives.clear();
        for (const auto& item : SplitList(ini.ReadString("Drives", "Drives", ""))) {
            // "C:Fixed"
            const char letter =
                static_cast<char>(std::toupper(static_cast<unsigned char>(item.front())));
            if (letter < 'A' || letter > 'Z' || item.size() < 3 || item[1] != ':') {
                continue;
            }
            DriveType type = DriveType::Unknown;
            for (const auto& entry : kDriveTypes) {
                if (EqualNoCase(item.substr(2), entry.name)) {
                    type = entry.value;
                }
            }
            drives[letter] = type;
        }
    }
    defragmenter = ini.ReadBool("Processes", "Defragmenter", true);
    launch_error = ReadUnsigned(ini, "Processes", "LaunchError", 0);
    end_at_once = SplitList(ini.ReadString("Processes", "EndAtOnce", ""));
    desktop_access_error = ReadUnsigned(ini, "Processes", "DesktopAccessError", 0);
    logon_sid = ini.ReadString("Processes", "LogonSid", defaults.logon_sid);

    if (ini.SectionExists("Services")) {
        services.clear();
        for (const auto& name : ini.ReadSection("Services")) {
            services[name] =
                ReadNamed(ini, "Services", name.c_str(), kServiceStates, ServiceStateCode::Stopped);
        }
    }

    powered_on = ini.ReadBool("Record", "PoweredOn", true);
    shutdowns = ini.ReadInteger("Record", "Shutdowns", 0);
    suspends = ini.ReadInteger("Record", "Suspends", 0);
    hibernations = ini.ReadInteger("Record", "Hibernations", 0);
}

void SimPcState::Save(IniDocument& ini) const {
    ini.WriteString("Windows", "Platform", NameOf(kPlatforms, version.platform));
    ini.WriteInteger("Windows", "MajorVersion", static_cast<std::int32_t>(version.major));
    ini.WriteInteger("Windows", "MinorVersion", static_cast<std::int32_t>(version.minor));
    ini.WriteInteger("Windows", "BuildNumber", static_cast<std::int32_t>(version.build));
    std::string product = "Unknown";
    if (version.product) {
        product = *version.product == OsProductType::Workstation ? "Workstation"
                  : *version.product == OsProductType::Server    ? "Server"
                                                                 : "DomainController";
    }
    ini.WriteString("Windows", "ProductType", product);
    ini.WriteBool("Windows", "VersionQueryFails", !version.query_ok);
    ini.WriteBool("Windows", "CommonAppDataMissing", common_app_data_missing);

    ini.WriteString("Network", "Address", address);
    ini.WriteString("Network", "Name", computer_name);
    std::vector<std::string> mac_texts;
    for (const auto& mac : macs) {
        mac_texts.push_back(FormatMacAddress(mac));
    }
    ini.WriteString("Network", "MAC", JoinList(mac_texts));
    ini.WriteString("Network", "MACSource", NameOf(kMacSources, mac_source));

    ini.WriteString("User", "LoggedOn", user);
    ini.WriteString("User", "Shell", shell);
    ini.WriteBool("User", "ShellFound", shell_found);
    ini.WriteString("User", "RunningShell", running_shell);
    ini.WriteString("User", "Sid", user_sid);
    ini.WriteBool("User", "Taskbar", taskbar);
    ini.WriteBool("User", "WtsMissing", wts_missing);
    ini.WriteBool("User", "ProfileFails", profile_fails);
    ini.WriteBool("Schemes", "UserMayWrite", may_write_schemes);
    ini.WriteBool("Schemes", "PowrProfMissing", powrprof_missing);
    ini.WriteString("Schemes", "MissingFunctions", JoinList(missing_functions));
    ini.WriteInteger("Schemes", "RevisionMismatchWrites", revision_mismatch_writes);
    ini.WriteInteger("Schemes", "AdminMinSleep", static_cast<std::int32_t>(admin_policy.MinSleep));
    ini.WriteInteger("Schemes", "AdminMaxSleep", static_cast<std::int32_t>(admin_policy.MaxSleep));
    ini.WriteInteger("Schemes", "AdminMinVideo",
                     static_cast<std::int32_t>(admin_policy.MinVideoTimeout));
    ini.WriteInteger("Schemes", "AdminMaxVideo",
                     static_cast<std::int32_t>(admin_policy.MaxVideoTimeout));
    ini.WriteInteger("Schemes", "AdminMinSpindown",
                     static_cast<std::int32_t>(admin_policy.MinSpindownTimeout));
    ini.WriteInteger("Schemes", "AdminMaxSpindown",
                     static_cast<std::int32_t>(admin_policy.MaxSpindownTimeout));
    ini.WriteInteger("Schemes", "AdminWriteStatus", admin_write_status);
    ini.WriteInteger("Record", "AdminWrites", admin_writes);
    ini.WriteString("Plans", "Active", active_plan);

    ini.WriteInteger("Power", "ExecutionState", static_cast<std::int32_t>(execution_state));
    ini.WriteInteger("Power", "ExecutionStateError",
                     static_cast<std::int32_t>(execution_state_error));
    ini.WriteBool("Power", "S1", capabilities.s1);
    ini.WriteBool("Power", "S2", capabilities.s2);
    ini.WriteBool("Power", "S3", capabilities.s3);
    ini.WriteBool("Power", "S4", capabilities.s4);
    ini.WriteBool("Power", "S5", capabilities.s5);
    ini.WriteBool("Power", "CapabilitiesFail", capabilities_fail);
    ini.WriteBool("Power", "ThreadExecutionStateMissing", thread_execution_state_missing);
    ini.WriteString("Power", "Shutdown", NameOf(kShutdowns, shutdown));
    ini.WriteInteger("Power", "ShutdownError", static_cast<std::int32_t>(shutdown_error));
    ini.WriteString("Power", "Suspend", NameOf(kSuspends, suspend));
    ini.WriteInteger("Power", "SuspendError", static_cast<std::int32_t>(suspend_error));
    ini.WriteInteger("Power", "SleepSeconds", static_cast<std::int32_t>(sleep_seconds));

    ini.WriteString("Security", "DeniedPrivileges", JoinList(denied_privileges));
    ini.WriteBool("Security", "SecureFails", secure_fails);
    ini.WriteBool("Security", "FirewallFails", firewall_fails);
    ini.WriteBool("Security", "RegistryFails", registry_fails);

    std::vector<std::string> drive_texts;
    for (const auto& [letter, type] : drives) {
        drive_texts.push_back(std::string(1, letter) + ":" + NameOf(kDriveTypes, type));
    }
    ini.WriteString("Drives", "Drives", JoinList(drive_texts));
    ini.WriteBool("Processes", "Defragmenter", defragmenter);
    ini.WriteInteger("Processes", "LaunchError", static_cast<std::int32_t>(launch_error));
    ini.WriteString("Processes", "EndAtOnce", JoinList(end_at_once));
    ini.WriteInteger("Processes", "DesktopAccessError",
                     static_cast<std::int32_t>(desktop_access_error));
    ini.WriteString("Processes", "LogonSid", logon_sid);

    ini.EraseSection("Services");
    for (const auto& [name, code] : services) {
        ini.WriteString("Services", name, NameOf(kServiceStates, code));
    }

    ini.WriteBool("Record", "PoweredOn", powered_on);
    ini.WriteInteger("Record", "Shutdowns", shutdowns);
    ini.WriteInteger("Record", "Suspends", suspends);
    ini.WriteInteger("Record", "Hibernations", hibernations);
}

std::unique_ptr<SimulatedPc> SimulatedPc::Open(const std::filesystem::path& root,
                                               std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(root / "Windows", ec);
    if (!ec) {
        std::filesystem::create_directories(root / "ProgramData", ec);
    }
    if (ec) {
        error = "Cannot create the simulated PC at " + root.string() + ": " + ec.message();
        return nullptr;
    }
    IniDocument ini;
    ini.LoadFromFile(root / kStateFileName);
    SimPcState state;
    state.Load(ini);
    IniDocument registry;
    registry.LoadFromFile(root / kRegistryFileName);
    std::unique_ptr<SimulatedPc> pc(
        new SimulatedPc(std::filesystem::absolute(root, ec), state, std::move(registry)));
    std::lock_guard lock(pc->mutex_);
    pc->SaveStateLocked();
    pc->SyncFilesLocked();
    return pc;
}

SimulatedPc::SimulatedPc(std::filesystem::path root, SimPcState state, IniDocument registry)
    : root_(std::move(root)), state_(std::move(state)), registry_(std::move(registry)) {
    // The interactive window station and desktop as Windows sets them up: the system account
    // and the administrators have full access.
    const AccessEntry system{true, *SidFromText("S-1-5-18"), 0x000F037F};
    const AccessEntry admins{true, *SidFromText("S-1-5-32-544"), 0x000F037F};
    desktop_access_[DesktopObject::WindowStation] = {system, admins};
    desktop_access_[DesktopObject::Desktop] = {system, admins};
}

void SimulatedPc::SyncFilesLocked() {
    // The defragmenter is present or not as the state says.
    std::error_code ec;
    const auto system_dir = root_ / "Windows" / "system32";
    std::filesystem::create_directories(system_dir, ec);
    const auto defrag = system_dir / "Defrag.Exe";
    if (state_.defragmenter) {
        if (!std::filesystem::exists(defrag, ec)) {
            std::FILE* file = std::fopen(defrag.string().c_str(), "wb");
            if (file != nullptr) {
                std::fclose(file);
            }
        }
    } else {
        std::filesystem::remove(defrag, ec);
    }
}

void SimulatedPc::SaveStateLocked() {
    IniDocument ini;
    ini.LoadFromFile(root_ / kStateFileName);
    state_.Save(ini);
    ini.SaveToFile(root_ / kStateFileName);
}

void SimulatedPc::SaveRegistryLocked() {
    registry_.SaveToFile(root_ / kRegistryFileName);
}

SimPcState SimulatedPc::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedPc::UpdateState(const std::function<void(SimPcState&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
    SaveStateLocked();
    SyncFilesLocked();
}

void SimulatedPc::SetSleepHook(std::function<void(bool hibernate)> hook) {
    std::lock_guard lock(mutex_);
    sleep_hook_ = std::move(hook);
}

void SimulatedPc::SetShutdownHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    shutdown_hook_ = std::move(hook);
}

void SimulatedPc::Deliver(std::uint32_t code) {
    std::lock_guard lock(sink_mutex_);
    if (power_sink_ != nullptr) {
        power_sink_->OnPowerBroadcast(code);
    }
}

void SimulatedPc::Broadcast(std::uint32_t code) {
    Deliver(code);
}

void SimulatedPc::SendServiceControl(ServiceControl control) {
    std::lock_guard lock(sink_mutex_);
    if (control_sink_ != nullptr) {
        control_sink_->OnServiceControl(control);
    }
}

void SimulatedPc::PowerOn() {
    std::lock_guard lock(mutex_);
    state_.powered_on = true;
    SaveStateLocked();
}

int SimulatedPc::BeepCount() const {
    std::lock_guard lock(mutex_);
    return beeps_;
}

std::vector<SimKeyEvent> SimulatedPc::KeyEvents() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

bool SimulatedPc::AcceptsStopAndPause() const {
    std::lock_guard lock(mutex_);
    return accepts_stop_;
}

ServiceRunStatus SimulatedPc::ReportedStatus() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

std::set<std::string> SimulatedPc::EnabledPrivileges() const {
    std::lock_guard lock(mutex_);
    return enabled_privileges_;
}

std::set<std::filesystem::path> SimulatedPc::SecuredPaths() const {
    std::lock_guard lock(mutex_);
    return secured_;
}

std::vector<std::string> SimulatedPc::AuthorizedApplications() const {
    std::lock_guard lock(mutex_);
    return authorized_;
}

std::optional<ShutdownRequest> SimulatedPc::LastShutdownRequest() const {
    std::lock_guard lock(mutex_);
    return last_shutdown_;
}

// --- SystemInfo ---

OsVersionInfo SimulatedPc::VersionInfo() {
    std::lock_guard lock(mutex_);
    return state_.version;
}

std::filesystem::path SimulatedPc::WindowsDirectory() {
    return root_ / "Windows";
}

std::optional<std::filesystem::path> SimulatedPc::CommonAppDataFolder() {
    std::lock_guard lock(mutex_);
    if (state_.common_app_data_missing) {
        return std::nullopt;
    }
    return root_ / "ProgramData";
}

std::filesystem::path SimulatedPc::ProgramPath() {
    return root_ / "Windows" / kProgramName;
}

std::string SimulatedPc::SystemMessage(std::uint32_t code) {
    switch (code) {
    case win_error::kSuccess:
        return "The operation completed successfully.";
    case win_error::kFileNotFound:
        return "The system cannot find the file specified.";
    case win_error::kAccessDenied:
        return "Access is denied.";
    case win_error::kInvalidParameter:
        return "The parameter is incorrect.";
    case win_error::kCallNotImplemented:
        return "This function is not supported on this system.";
    case win_error::kInvalidServiceControl:
        return "The requested control is not valid for this service.";
    case win_error::kServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
    case win_error::kServiceNotActive:
        return "The service has not been started.";
    case win_error::kNotAllAssigned:
        return "Not all privileges or groups referenced are assigned to the caller.";
    case win_error::kRevisionMismatch:
        return "Indicates two revision levels are incompatible.";
    case win_error::kPrivilegeNotHeld:
        return "A required privilege is not held by the client.";
    case win_error::kNoSuchLogonSession:
        return "A specified logon session does not exist. It may already have been terminated.";
    default:
        return {}; // FormatMessage knows no text for it
    }
}

std::string SimulatedPc::ThreadAccountName() {
    std::lock_guard lock(mutex_);
    const auto it = impersonating_.find(std::this_thread::get_id());
    return it != impersonating_.end() ? it->second : "SYSTEM";
}

std::filesystem::path SimulatedPc::SystemDirectory() {
    return root_ / "Windows" / "system32";
}

std::uint32_t SimulatedPc::LogicalDriveMask() {
    std::lock_guard lock(mutex_);
    std::uint32_t mask = 0;
    for (const auto& [letter, type] : state_.drives) {
        mask |= 1u << (letter - 'A');
    }
    return mask;
}

DriveType SimulatedPc::DriveTypeOf(char letter) {
    std::lock_guard lock(mutex_);
    const auto it =
        state_.drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    return it != state_.drives.end() ? it->second : DriveType::NoRootDir;
}

// --- PowerManagement ---

bool SimulatedPc::PrivilegeEnabledLocked(std::string_view name) const {
    return enabled_privileges_.count(std::string(name)) > 0;
}

SysResult SimulatedPc::PowerOffLocked(std::unique_lock<std::mutex>& lock) {
    switch (state_.shutdown) {
    case SimShutdownBehaviour::Fail:
        return SysResult::Failure(state_.shutdown_error);
    case SimShutdownBehaviour::Ignore:
        return SysResult::Success();
    case SimShutdownBehaviour::PowerOff:
        break;
    }
    state_.powered_on = false;
    ++state_.shutdowns;
    SaveStateLocked();
    const std::function<void()> hook = shutdown_hook_;
    lock.unlock();
    // Windows tells the running services that the system shuts down; the call itself returns.
    SendServiceControl(ServiceControl::Shutdown);
    if (hook) {
        hook();
    }
    return SysResult::Success();
}

SysResult SimulatedPc::InitiateSystemShutdown(const ShutdownRequest& request) {
    std::unique_lock lock(mutex_);
    last_shutdown_ = request;
    if (!request.machine.empty()) {
        return SysResult::Failure(53); // the network path was not found
    }
    if (!PrivilegeEnabledLocked("SeShutdownPrivilege")) {
        return SysResult::Failure(win_error::kPrivilegeNotHeld);
    }
    return PowerOffLocked(lock);
}

SysResult SimulatedPc::ExitWindows(std::uint32_t flags) {
    std::unique_lock lock(mutex_);
    const bool powers_down =
        (flags & (exit_windows::kShutdown | exit_windows::kPowerOff | exit_windows::kReboot)) != 0;
    if (!powers_down) {
        return SysResult::Success(); // a log-off; the simulated user stays
    }
    if (!PrivilegeEnabledLocked("SeShutdownPrivilege")) {
        return SysResult::Failure(win_error::kPrivilegeNotHeld);
    }
    return PowerOffLocked(lock);
}

SysResult SimulatedPc::SetSuspendState(bool hibernate, bool /*force*/,
                                       bool /*disable_wake_events*/) {
    std::function<void(bool)> hook;
    std::uint32_t sleep_seconds = 0;
    {
        std::lock_guard lock(mutex_);
        switch (state_.suspend) {
        case SimSuspendBehaviour::Missing:
            return SysResult::Missing("Function not found: powrprof.dll.SetSuspendState");
        case SimSuspendBehaviour::Fail:
            return SysResult::Failure(state_.suspend_error);
        case SimSuspendBehaviour::Sleep:
            break;
        }
        if (!PrivilegeEnabledLocked("SeShutdownPrivilege")) {
            return SysResult::Failure(win_error::kPrivilegeNotHeld);
        }
        if (hibernate
                ? !state_.capabilities.s4
                : !(state_.capabilities.s1 || state_.capabilities.s2 || state_.capabilities.s3)) {
            return SysResult::Failure(50); // the request is not supported
        }
        ++(hibernate ? state_.hibernations : state_.suspends);
        SaveStateLocked();
        hook = sleep_hook_;
        sleep_seconds = state_.sleep_seconds;
    }
    Deliver(static_cast<std::uint32_t>(PowerEvent::Suspend));
    if (hook) {
        hook(hibernate);
    } else if (sleep_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(sleep_seconds));
    }
    // Waking by a timer or by the user: first the automatic resume, then the resume proper.
    Deliver(static_cast<std::uint32_t>(PowerEvent::ResumeAutomatic));
    Deliver(static_cast<std::uint32_t>(PowerEvent::ResumeSuspend));
    return SysResult::Success();
}

SysResult SimulatedPc::QueryExecutionState(std::uint32_t& state) {
    std::lock_guard lock(mutex_);
    if (state_.execution_state_error != 0) {
        return SysResult::Failure(state_.execution_state_error);
    }
    state = state_.execution_state | (thread_execution_state_ & ~execution_state::kContinuous);
    return SysResult::Success();
}

std::optional<std::uint32_t> SimulatedPc::SetThreadExecutionState(std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (state_.thread_execution_state_missing) {
        return std::nullopt;
    }
    const std::uint32_t previous = thread_execution_state_ | execution_state::kContinuous;
    if ((flags & execution_state::kContinuous) != 0) {
        thread_execution_state_ = flags & ~execution_state::kContinuous;
    }
    return previous;
}

std::optional<SleepCapabilities> SimulatedPc::PowerCapabilities() {
    std::lock_guard lock(mutex_);
    if (state_.capabilities_fail) {
        return std::nullopt;
    }
    return state_.capabilities;
}

void SimulatedPc::SetPowerEventSink(PowerEventSink* sink) {
    std::lock_guard lock(sink_mutex_);
    power_sink_ = sink;
}

// --- ServiceManager ---

ServiceStateCode SimulatedPc::QueryServiceState(std::string_view name) {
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
        if (EqualNoCase(service, name) && code != ServiceStateCode::NotInstalled) {
            code = ServiceStateCode::Running;
            SaveStateLocked();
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
        own = EqualNoCase(name, kServiceName);
        if (own && !accepts_stop_) {
            return SysResult::Failure(win_error::kInvalidServiceControl);
        }
        if (!own) {
            it->second = ServiceStateCode::Stopped;
            SaveStateLocked();
        }
    }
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
    accepts_stop_ = accept;
}

void SimulatedPc::SetControlSink(ServiceControlSink* sink) {
    std::lock_guard lock(sink_mutex_);
    control_sink_ = sink;
}

// --- UserSessions ---

std::optional<ShellProcess> SimulatedPc::FindShellProcess() {
    std::lock_guard lock(mutex_);
    if (state_.user.empty() || !state_.shell_found || state_.shell.empty() ||
        !EqualNoCase(state_.shell, state_.running_shell)) {
        return std::nullopt;
    }
    return ShellProcess{"C:\\WINDOWS\\" + state_.shell, 1000};
}

namespace {

constexpr UserToken kUserToken = 0x4242;
constexpr std::uint32_t kShellProcessId = 1000;

const char* const kUserPolicies = "\\Control Panel\\PowerCfg\\PowerPolicies\\";
const char* const kMachinePolicies =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Controls Folder\\PowerCfg\\PowerPolicies\\";

} // namespace

std::optional<std::vector<std::uint8_t>> SimulatedPc::SidFromText(const std::string& text) {
    std::vector<std::uint64_t> parts;
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    bool digits = false;
    for (std::size_t i = 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-') {
            if (!digits) {
                return std::nullopt;
            }
            parts.push_back(value);
            value = 0;
            digits = false;
        } else if (text[i] >= '0' && text[i] <= '9' && value < (1ull << 48)) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    if (parts.size() < 2 || parts.size() > 17 || parts[0] > 255) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> sid{static_cast<std::uint8_t>(parts[0]),
                                  static_cast<std::uint8_t>(parts.size() - 2)};
    for (int shift = 40; shift >= 0; shift -= 8) {
        sid.push_back(static_cast<std::uint8_t>(parts[1] >> shift));
    }
    for (std::size_t i = 2; i < parts.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<std::uint8_t>(parts[i] >> shift));
        }
    }
    return sid;
}

bool SimulatedPc::ImpersonatingLocked() const {
    return impersonating_.count(std::this_thread::get_id()) > 0;
}

std::string SimulatedPc::ThreadUserKey() {
    std::lock_guard lock(mutex_);
    return ImpersonatingLocked() ? state_.user_sid : ".DEFAULT";
}

std::optional<std::uint32_t> SimulatedPc::TaskbarProcessId() {
    std::lock_guard lock(mutex_);
    if (state_.user.empty() || !state_.taskbar) {
        return std::nullopt;
    }
    return kShellProcessId;
}

SysResult SimulatedPc::OpenProcessToken(std::uint32_t process_id, UserToken& token) {
    std::lock_guard lock(mutex_);
    if (state_.user.empty() || process_id != kShellProcessId) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    token = kUserToken;
    return SysResult::Success();
}

SysResult SimulatedPc::ConsoleSessionUserToken(std::uint32_t& session, UserToken& token) {
    std::lock_guard lock(mutex_);
    if (state_.wts_missing) {
        return SysResult::Missing("Function not found: wtsapi32.dll.WTSQueryUserToken");
    }
    session = 1;
    if (state_.user.empty()) {
        return SysResult::Failure(1008); // no token: nobody is logged on
    }
    token = kUserToken;
    return SysResult::Success();
}

std::optional<std::vector<std::uint8_t>> SimulatedPc::ProcessUserSid(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    if (state_.user.empty() || process_id != kShellProcessId) {
        return std::nullopt;
    }
    return SidFromText(state_.user_sid);
}

std::string SimulatedPc::AccountNameForSid(const std::string& sid_text) {
    std::lock_guard lock(mutex_);
    return !state_.user.empty() && EqualNoCase(sid_text, state_.user_sid) ? state_.user
                                                                          : std::string();
}

SysResult SimulatedPc::ImpersonateLoggedOnUser(UserToken token) {
    std::lock_guard lock(mutex_);
    if (token != kUserToken || state_.user.empty()) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    impersonating_[std::this_thread::get_id()] = state_.user;
    return SysResult::Success();
}

void SimulatedPc::RevertToSelf() {
    std::lock_guard lock(mutex_);
    impersonating_.erase(std::this_thread::get_id());
}

SysResult SimulatedPc::LoadUserProfile(UserToken token, const std::string& /*user_name*/) {
    std::lock_guard lock(mutex_);
    if (state_.profile_fails || token != kUserToken) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    profiles_loaded_.insert(token);
    return SysResult::Success();
}

SysResult SimulatedPc::UnloadUserProfile(UserToken token) {
    std::lock_guard lock(mutex_);
    return profiles_loaded_.erase(token) > 0 ? SysResult::Success()
                                             : SysResult::Failure(win_error::kInvalidParameter);
}

void SimulatedPc::CloseToken(UserToken /*token*/) {}

// --- process launch ---

std::optional<std::vector<std::uint8_t>> SimulatedPc::TokenLogonSid(UserToken token) {
    std::lock_guard lock(mutex_);
    if (token != kUserToken || state_.user.empty()) {
        return std::nullopt;
    }
    return SidFromText(state_.logon_sid);
}

SysResult SimulatedPc::ReadDesktopAccess(DesktopObject object,
                                         std::optional<std::vector<AccessEntry>>& list) {
    std::lock_guard lock(mutex_);
    if (state_.desktop_access_error != 0) {
        return SysResult::Failure(state_.desktop_access_error);
    }
    list = desktop_access_[object];
    return SysResult::Success();
}

SysResult SimulatedPc::WriteDesktopAccess(DesktopObject object,
                                          const std::vector<AccessEntry>& list) {
    std::lock_guard lock(mutex_);
    if (state_.desktop_access_error != 0) {
        return SysResult::Failure(state_.desktop_access_error);
    }
    desktop_access_[object] = list;
    return SysResult::Success();
}

std::optional<std::filesystem::path>
SimulatedPc::ProgramOfCommandLine(const std::string& command_line) const {
    // As CreateProcess reads a command line without an application name: a quoted first part, or
    // the shortest run of blank-separated words that names an existing file.
    std::error_code ec;
    if (!command_line.empty() && command_line.front() == '"') {
        const auto end = command_line.find('"', 1);
        const std::filesystem::path program = command_line.substr(1, end - 1);
        return std::filesystem::is_regular_file(program, ec) ? std::optional(program)
                                                             : std::nullopt;
    }
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = command_line.find(' ', end + 1);
        const std::filesystem::path program = command_line.substr(0, end);
        if (!program.empty() && std::filesystem::is_regular_file(program, ec)) {
            return program;
        }
    }
    return std::nullopt;
}

SysResult SimulatedPc::StartProcess(UserToken token, const ProcessStartInfo& info,
                                    StartedProcess& started) {
    std::unique_lock lock(mutex_);
    if (state_.launch_error != 0) {
        return SysResult::Failure(state_.launch_error);
    }
    if (token != 0) {
        if (token != kUserToken || state_.user.empty()) {
            return SysResult::Failure(win_error::kInvalidParameter);
        }
        // Starting a process as another user needs these two privileges of the service.
        for (const auto& denied : state_.denied_privileges) {
            if (EqualNoCase(denied, "SeAssignPrimaryTokenPrivilege") ||
                EqualNoCase(denied, "SeIncreaseQuotaPrivilege")) {
                return SysResult::Failure(win_error::kPrivilegeNotHeld);
            }
        }
    }
    const auto program = ProgramOfCommandLine(info.command_line);
    if (!program) {
        return SysResult::Failure(win_error::kFileNotFound);
    }
    SimProcess process;
    process.process_id = static_cast<std::uint32_t>(4000 + 4 * processes_.size());
    process.command_line = info.command_line;
    process.program = *program;
    process.account = token != 0 ? state_.user : "SYSTEM";
    process.desktop = info.desktop;
    process.shown = info.show_window;
    const std::string file_name = program->filename().string();
    process.running =
        std::none_of(state_.end_at_once.begin(), state_.end_at_once.end(),
                     [&](const std::string& name) { return EqualNoCase(name, file_name); });
    processes_.push_back(process);
    started.process = next_handle_++;
    started.thread = next_handle_++;
    started.process_id = process.process_id;
    started.thread_id = process.process_id + 1;
    process_handles_[started.process] = process.process_id;
    process_handles_[started.thread] = process.process_id;
    process_changed_.notify_all();
    const auto hook = launch_hook_;
    lock.unlock();
    if (hook) {
        hook(process);
    }
    return SysResult::Success();
}

void SimulatedPc::WaitForProcessIdle(ProcessHandle /*process*/) {}

bool SimulatedPc::WaitForProcessEnd(ProcessHandle process, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto ended = [&] {
        const auto handle = process_handles_.find(process);
        if (handle == process_handles_.end()) {
            return true; // an invalid handle: the wait fails at once
        }
        for (const auto& entry : processes_) {
            if (entry.process_id == handle->second) {
                return !entry.running;
            }
        }
        return true;
    };
    return process_changed_.wait_for(lock, limit, ended);
}

void SimulatedPc::CloseProcessHandle(ProcessHandle handle) {
    std::lock_guard lock(mutex_);
    process_handles_.erase(handle);
}

std::string SimulatedPc::PrivilegeDisplayName(std::string_view name) {
    if (EqualNoCase(name, "SeAssignPrimaryTokenPrivilege")) {
        return "Replace a process level token";
    }
    if (EqualNoCase(name, "SeIncreaseQuotaPrivilege")) {
        return "Adjust memory quotas for a process";
    }
    return {};
}

std::vector<SimProcess> SimulatedPc::Processes() const {
    std::lock_guard lock(mutex_);
    return processes_;
}

bool SimulatedPc::EndProcess(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    for (auto& process : processes_) {
        if (process.process_id == process_id && process.running) {
            process.running = false;
            process_changed_.notify_all();
            return true;
        }
    }
    return false;
}

bool SimulatedPc::WaitForProcessCount(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return process_changed_.wait_for(lock, limit, [&] { return processes_.size() >= count; });
}

void SimulatedPc::SetLaunchHook(std::function<void(const SimProcess&)> hook) {
    std::lock_guard lock(mutex_);
    launch_hook_ = std::move(hook);
}

std::vector<AccessEntry> SimulatedPc::DesktopAccess(DesktopObject object) const {
    std::lock_guard lock(mutex_);
    const auto it = desktop_access_.find(object);
    return it != desktop_access_.end() ? it->second : std::vector<AccessEntry>{};
}

// --- PowerSchemesApi: the schemes live in the registry, as on Windows XP ---

SysResult SimulatedPc::PowrProfCall(const char* function) {
    std::lock_guard lock(mutex_);
    if (state_.powrprof_missing) {
        return SysResult::Missing("Library not found: powrprof.dll");
    }
    for (const auto& missing : state_.missing_functions) {
        if (EqualNoCase(missing, function)) {
            return SysResult::Missing(std::string("Function not found: powrprof.dll.") + function);
        }
    }
    return SysResult::Success();
}

SysResult SimulatedPc::EnumPwrSchemes(std::vector<PwrSchemeEntry>& schemes) {
    if (auto bound = PowrProfCall("EnumPwrSchemes"); !bound.ok) {
        return bound;
    }
    schemes.clear();
    const std::string user = "\\" + ThreadUserKey() + kUserPolicies;
    for (std::uint32_t index = 0; index < 100; ++index) {
        const std::string key = user + std::to_string(index);
        auto name = ReadString(RegistryRoot::Users, key, "Name");
        if (!name) {
            continue;
        }
        PwrSchemeEntry entry{
            index, *name, ReadString(RegistryRoot::Users, key, "Description").value_or(""),
            ReadBinary(RegistryRoot::Users, key, "Policies").value_or(std::vector<std::uint8_t>{})};
        entry.policy.resize(80);
        auto machine = ReadBinary(RegistryRoot::LocalMachine,
                                  kMachinePolicies + std::to_string(index), "Policies")
                           .value_or(std::vector<std::uint8_t>{});
        machine.resize(64);
        entry.policy.insert(entry.policy.end(), machine.begin(), machine.end());
        schemes.push_back(std::move(entry));
    }
    return SysResult::Success();
}

SysResult SimulatedPc::ReadPwrScheme(std::uint32_t index, std::vector<std::uint8_t>& policy) {
    std::vector<PwrSchemeEntry> schemes;
    if (auto result = EnumPwrSchemes(schemes); !result.ok) {
        return result;
    }
    for (const auto& scheme : schemes) {
        if (scheme.index == index) {
            policy = scheme.policy;
            return SysResult::Success();
        }
    }
    return SysResult::Failure(win_error::kFileNotFound);
}

SysResult SimulatedPc::WritePwrScheme(std::uint32_t index, const std::string& name,
                                      const std::string& description,
                                      const std::vector<std::uint8_t>& policy) {
    if (auto bound = PowrProfCall("WritePwrScheme"); !bound.ok) {
        return bound;
    }
    {
        std::lock_guard lock(mutex_);
        if (ImpersonatingLocked() && !state_.may_write_schemes) {
            return SysResult::Failure(win_error::kAccessDenied);
        }
        if (state_.revision_mismatch_writes > 0) {
            --state_.revision_mismatch_writes;
            SaveStateLocked();
            return SysResult::Failure(win_error::kRevisionMismatch);
        }
    }
    if (policy.size() != 144) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    const std::string key = "\\" + ThreadUserKey() + kUserPolicies + std::to_string(index);
    for (auto result :
         {WriteString(RegistryRoot::Users, key, "Name", name),
          WriteString(RegistryRoot::Users, key, "Description", description),
          WriteBinary(RegistryRoot::Users, key, "Policies", {policy.begin(), policy.begin() + 80}),
          WriteBinary(RegistryRoot::LocalMachine, kMachinePolicies + std::to_string(index),
                      "Policies", {policy.begin() + 80, policy.end()})}) {
        if (!result.ok) {
            return result;
        }
    }
    return SysResult::Success();
}

SysResult SimulatedPc::GetActivePwrScheme(std::uint32_t& index) {
    if (auto bound = PowrProfCall("GetActivePwrScheme"); !bound.ok) {
        return bound;
    }
    const auto text =
        ReadString(RegistryRoot::Users, "\\" + ThreadUserKey() + "\\Control Panel\\PowerCfg",
                   "CurrentPowerPolicy");
    index = text ? static_cast<std::uint32_t>(std::atoi(text->c_str())) : 0;
    return SysResult::Success();
}

SysResult SimulatedPc::SetActivePwrScheme(std::uint32_t index) {
    if (auto bound = PowrProfCall("SetActivePwrScheme"); !bound.ok) {
        return bound;
    }
    std::vector<std::uint8_t> policy;
    if (auto found = ReadPwrScheme(index, policy); !found.ok) {
        return found;
    }
    return WriteString(RegistryRoot::Users, "\\" + ThreadUserKey() + "\\Control Panel\\PowerCfg",
                       "CurrentPowerPolicy", std::to_string(index));
}

SysResult SimulatedPc::CanUserWritePwrScheme(bool& allowed) {
    if (auto bound = PowrProfCall("CanUserWritePwrScheme"); !bound.ok) {
        return bound;
    }
    std::lock_guard lock(mutex_);
    allowed = !ImpersonatingLocked() || state_.may_write_schemes;
    return SysResult::Success();
}

std::int32_t SimulatedPc::ReadAdminPowerPolicy(AdminPowerPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy = state_.admin_policy;
    return nt_status::kSuccess;
}

std::int32_t SimulatedPc::WriteAdminPowerPolicy(const AdminPowerPolicy& policy) {
    std::lock_guard lock(mutex_);
    ++state_.admin_writes;
    if (state_.admin_write_status >= 0) {
        state_.admin_policy = policy;
    }
    SaveStateLocked();
    return state_.admin_write_status;
}

SysResult SimulatedPc::PowerSetActiveScheme(const PlanGuid& plan) {
    if (auto bound = PowrProfCall("PowerSetActiveScheme"); !bound.ok) {
        return bound;
    }
    std::lock_guard lock(mutex_);
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", plan[0],
                  plan[1], plan[2], plan[3], plan[4], plan[5], plan[6], plan[7], plan[8], plan[9],
                  plan[10], plan[11], plan[12], plan[13], plan[14], plan[15]);
    state_.active_plan = text;
    SaveStateLocked();
    return SysResult::Success();
}

// --- NetworkInfo ---

std::optional<std::vector<MacAddress>> SimulatedPc::NetbiosAdapterAddresses() {
    std::lock_guard lock(mutex_);
    if (state_.mac_source != SimMacSource::NetBios) {
        return std::nullopt;
    }
    return state_.macs;
}

std::vector<InterfaceRow> SimulatedPc::InterfaceTable() {
    std::lock_guard lock(mutex_);
    // The loopback interface and a disconnected adapter without an address come first, as they
    // often do on Windows.
    std::vector<InterfaceRow> rows{{24, {}}, {kInterfaceTypeEthernet, {0, 0, 0, 0, 0, 0}}};
    if (state_.mac_source == SimMacSource::InterfaceTable) {
        for (const auto& mac : state_.macs) {
            rows.push_back({kInterfaceTypeEthernet, {mac.begin(), mac.end()}});
        }
    }
    return rows;
}

std::string SimulatedPc::ListenAddress() {
    std::lock_guard lock(mutex_);
    return state_.address;
}

namespace {

// The NetBIOS form of a computer name: its first label, upper case, at most 15 characters.
std::string NetBiosForm(const std::string& name) {
    std::string label = name.substr(0, name.find('.')).substr(0, 15);
    for (char& c : label) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return label;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string> SimulatedPc::DnsFullyQualifiedName() {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty()) {
        return std::nullopt;
    }
    return state_.computer_name;
}

std::optional<std::string> SimulatedPc::NetBiosName() {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty()) {
        return std::nullopt;
    }
    return NetBiosForm(state_.computer_name);
}

// The simulated PC's name service knows only the PC itself; nothing goes to the network.
std::optional<std::string> SimulatedPc::FirstIPv4Address(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty() || !(SameText(name, state_.computer_name) ||
                                          SameText(name, NetBiosForm(state_.computer_name)))) {
        return std::nullopt;
    }
    return state_.address;
}

std::optional<std::string> SimulatedPc::HostNameOf(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty() || address != state_.address) {
        return std::nullopt;
    }
    return state_.computer_name;
}

// --- UserInput ---

void SimulatedPc::DefaultBeep() {
    std::lock_guard lock(mutex_);
    ++beeps_;
}

std::uint32_t SimulatedPc::MapVirtualKey(std::uint32_t code, std::uint32_t map_type) {
    if (map_type == 0 && code == kVkControl) {
        return 0x1d; // the scan code of the left Ctrl key
    }
    return 0; // virtual key to character: Ctrl has none
}

void SimulatedPc::KeyEvent(std::uint8_t virtual_key, std::uint8_t scan_code, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    keys_.push_back({virtual_key, scan_code, flags});
}

// --- SecurityControl ---

bool SimulatedPc::EnablePrivilege(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (const auto& denied : state_.denied_privileges) {
        if (EqualNoCase(denied, name)) {
            return false;
        }
    }
    enabled_privileges_.insert(std::string(name));
    return true;
}

bool SimulatedPc::SecureFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    if (state_.secure_fails || !std::filesystem::is_directory(folder)) {
        return false;
    }
    secured_.insert(folder);
    return true;
}

bool SimulatedPc::SecureFile(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    if (state_.secure_fails || !std::filesystem::is_regular_file(file)) {
        return false;
    }
    secured_.insert(file);
    return true;
}

// --- FirewallControl ---

bool SimulatedPc::AddAuthorizedApplication(std::string_view program_path, std::string_view name) {
    std::lock_guard lock(mutex_);
    if (state_.firewall_fails) {
        return false;
    }
    authorized_.push_back(std::string(program_path) + "|" + std::string(name));
    return true;
}

// --- RegistryAccess ---

std::optional<std::string> SimulatedPc::ReadRegistryValue(RegistryRoot root, std::string_view key,
                                                          std::string_view name) {
    std::lock_guard lock(mutex_);
    const std::string section = KeyPath(root, key);
    const std::string value_name = ValueName(name);
    if (!registry_.ValueExists(section, value_name)) {
        return std::nullopt;
    }
    return registry_.ReadString(section, value_name, "");
}

SysResult SimulatedPc::WriteRegistryValue(RegistryRoot root, std::string_view key,
                                          std::string_view name, const std::string& stored) {
    std::lock_guard lock(mutex_);
    if (state_.registry_fails) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    registry_.WriteString(KeyPath(root, key), ValueName(name), stored);
    SaveRegistryLocked();
    return SysResult::Success();
}

std::optional<std::string> SimulatedPc::ReadString(RegistryRoot root, std::string_view key,
                                                   std::string_view name) {
    auto stored = ReadRegistryValue(root, key, name);
    if (!stored || stored->rfind("sz:", 0) != 0) {
        return std::nullopt;
    }
    return stored->substr(3);
}

SysResult SimulatedPc::WriteString(RegistryRoot root, std::string_view key, std::string_view name,
                                   std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return SysResult::Failure(win_error::kInvalidParameter); // the registry file keeps lines
    }
    return WriteRegistryValue(root, key, name, "sz:" + std::string(value));
}

std::optional<std::vector<std::uint8_t>>
SimulatedPc::ReadBinary(RegistryRoot root, std::string_view key, std::string_view name) {
    auto stored = ReadRegistryValue(root, key, name);
    if (!stored || stored->rfind("hex:", 0) != 0 || stored->size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 4; i + 1 < stored->size(); i += 2) {
        const auto hi = std::string_view(kHex).find((*stored)[i]);
        const auto lo = std::string_view(kHex).find((*stored)[i + 1]);
        if (hi == std::string_view::npos || lo == std::string_view::npos) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

SysResult SimulatedPc::WriteBinary(RegistryRoot root, std::string_view key, std::string_view name,
                                   const std::vector<std::uint8_t>& value) {
    std::string text = "hex:";
    for (std::uint8_t b : value) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return WriteRegistryValue(root, key, name, text);
}

bool SimulatedPc::KeyExists(RegistryRoot root, std::string_view key) {
    std::lock_guard lock(mutex_);
    const std::string path = Lower(KeyPath(root, key));
    for (const auto& section : registry_.ReadSections()) {
        const std::string name = Lower(section);
        if (name == path || name.rfind(path + "\\", 0) == 0) {
            return true;
        }
    }
    return false;
}

SysResult SimulatedPc::CreateKey(RegistryRoot root, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (state_.registry_fails) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    const std::string section = KeyPath(root, key);
    if (!registry_.SectionExists(section)) {
        // A key without values is a section without entries.
        registry_.WriteString(section, "@", "");
        registry_.DeleteKey(section, "@");
        SaveRegistryLocked();
    }
    return SysResult::Success();
}

SysResult SimulatedPc::DeleteTree(RegistryRoot root, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (state_.registry_fails) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    const std::string path = Lower(KeyPath(root, key));
    for (const auto& section : registry_.ReadSections()) {
        const std::string name = Lower(section);
        if (name == path || name.rfind(path + "\\", 0) == 0) {
            registry_.EraseSection(section);
        }
    }
    SaveRegistryLocked();
    return SysResult::Success();
}

} // namespace glx
