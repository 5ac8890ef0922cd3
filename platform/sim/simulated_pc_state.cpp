// The simulated PC's state file SimPC.ini: reading and writing SimPcState.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace glx {

using sim_detail::EqualNoCase;
using sim_detail::JoinList;
using sim_detail::SplitList;

namespace {

// A small table of names for the state file's enumerations.
template <typename E>
struct NamedValue {
    // The enumerator this row names. The first row of each table also serves as NameOf's fallback,
    // so row order matters.
    E value;
    const char* name;
};

// Reads the key as text and returns the first row whose name matches it ignoring case. For
// example, "win32S" gives OsPlatform::Win32s. A missing key reads as "" and no row has an empty
// name, so absent, misspelt and unknown names all yield `fallback`.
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

// Reverse lookup by value for Save. A value without a row gets the first row's name, so Save
// always writes a name that ReadNamed can read back.
template <typename E, std::size_t N>
const char* NameOf(const NamedValue<E> (&table)[N], E value) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return table[0].name;
}

// The spellings used for Windows/Platform. "NT" comes first, so it is what NameOf falls back to.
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
// Load reads an unrecognised service state as Stopped, not as this table's first row.
constexpr NamedValue<ServiceStateCode> kServiceStates[] = {
    {ServiceStateCode::Running, "Running"},
    {ServiceStateCode::Stopped, "Stopped"},
    {ServiceStateCode::StartPending, "StartPending"},
    {ServiceStateCode::NotInstalled, "NotInstalled"}};

// Every DriveType enumerator has a row here, so drive types round-trip through Save and Load by
// name.
constexpr NamedValue<DriveType> kDriveTypes[] = {
    {DriveType::Fixed, "Fixed"},     {DriveType::Removable, "Removable"},
    {DriveType::CdRom, "CdRom"},     {DriveType::Remote, "Remote"},
    {DriveType::RamDisk, "RamDisk"}, {DriveType::NoRootDir, "NoRootDir"},
    {DriveType::Unknown, "Unknown"}};

// Goes through the signed integer reader and casts back, so the 32-bit pattern survives both ways.
// Save writes 0x80000000 as a negative number, and that text reads back as 0x80000000. A file
// value of -1 reads as 4294967295.
std::uint32_t ReadUnsigned(const IniDocument& ini, const char* section, const char* key,
                           std::uint32_t fallback) {
    return static_cast<std::uint32_t>(
        ini.ReadInteger(section, key, static_cast<std::int32_t>(fallback)));
}

} // namespace

// Overwrites each scalar field from the file, so a key missing from the file resets that field
// rather than leaving it alone. The MAC list, the drive map and the service map are different:
// each is replaced only when its key or section exists, and otherwise keeps whatever this object
// already held.
void SimPcState::Load(const IniDocument& ini) {
    // Fallbacks come from a freshly constructed state, not from this object. A missing key
    // therefore gives the same value a new PC would have.
    const SimPcState defaults;
    // The file stores the failure, not the success, so an absent key means the version query
    // works.
    version.query_ok = !ini.ReadBool("Windows", "VersionQueryFails", false);
    version.platform = ReadNamed(ini, "Windows", "Platform", kPlatforms, defaults.version.platform);
    version.major = ReadUnsigned(ini, "Windows", "MajorVersion", defaults.version.major);
    version.minor = ReadUnsigned(ini, "Windows", "MinorVersion", defaults.version.minor);
    version.build = ReadUnsigned(ini, "Windows", "BuildNumber", defaults.version.build);
    // Any text other than the three names, including a missing key, reads as Workstation. Only
    // "Unknown" empties the optional, which is what Save writes for an empty product.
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
    // Text that fails ParseMacAddress is dropped without notice. For example, "00-16-3e-0a-0b-0c;
    // bad" leaves one MAC. A present but empty value empties the list.
    if (ini.ValueExists("Network", "MAC")) {
        macs.clear();
        for (const auto& text : SplitList(ini.ReadString("Network", "MAC", ""))) {
            if (auto mac = ParseMacAddress(text)) {
                macs.push_back(*mac);
            }
        }
    }
    mac_source = ReadNamed(ini, "Network", "MACSource", kMacSources, defaults.mac_source);

    // Unlike most strings here, the fallback is "" rather than the default state's value, so no
    // LoggedOn key means no logged-on user.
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
    // SplitList accepts commas or semicolons, trims spaces at both ends and skips empty items.
    missing_functions = SplitList(ini.ReadString("Schemes", "MissingFunctions", ""));
    revision_mismatch_writes = ini.ReadInteger("Schemes", "RevisionMismatchWrites", 0);
    // These fallbacks are fixed numbers rather than the default state's, so a file without these
    // keys always gets 2 and 4 for sleep.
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

    // The map is rebuilt only when the key exists, and an empty value leaves no drives. Taking
    // `item.front()` is fine because SplitList never yields an empty item.
    if (ini.ValueExists("Drives", "Drives")) {
        drives.clear();
        for (const auto& item : SplitList(ini.ReadString("Drives", "Drives", ""))) {
            // "C:Fixed"
            const char letter =
                static_cast<char>(std::toupper(static_cast<unsigned char>(item.front())));
            // An item needs a letter A–Z (either case), a colon second and at least one character
            // after it. For example, "1:Fixed" and "C:" are skipped.
            if (letter < 'A' || letter > 'Z' || item.size() < 3 || item[1] != ':') {
                continue;
            }
            // An unrecognised type name still adds the drive, but as Unknown.
            DriveType type = DriveType::Unknown;
            // There is no break, but the names differ even ignoring case, so at most one row
            // matches.
            for (const auto& entry : kDriveTypes) {
                if (EqualNoCase(item.substr(2), entry.name)) {
                    type = entry.value;
                }
            }
            // A letter listed twice keeps the type from its last item.
            drives[letter] = type;
        }
    }
    defragmenter = ini.ReadBool("Processes", "Defragmenter", true);
    launch_error = ReadUnsigned(ini, "Processes", "LaunchError", 0);
    end_at_once = SplitList(ini.ReadString("Processes", "EndAtOnce", ""));
    desktop_access_error = ReadUnsigned(ini, "Processes", "DesktopAccessError", 0);
    logon_sid = ini.ReadString("Processes", "LogonSid", defaults.logon_sid);

    // The section's keys become the whole service map, so a service absent from the section is
    // dropped. A present but empty section clears the map.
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

// Lists are written comma-joined, which SplitList reads back. An empty list is written as an empty
// value, and Load treats that as present and clears the list, so an emptied MAC, drive or service
// set stays empty after a round trip.
void SimPcState::Save(IniDocument& ini) const {
    ini.WriteString("Windows", "Platform", NameOf(kPlatforms, version.platform));
    ini.WriteInteger("Windows", "MajorVersion", static_cast<std::int32_t>(version.major));
    ini.WriteInteger("Windows", "MinorVersion", static_cast<std::int32_t>(version.minor));
    ini.WriteInteger("Windows", "BuildNumber", static_cast<std::int32_t>(version.build));
    // An empty product is written as "Unknown", the one name Load turns back into an empty
    // optional.
    std::string product = "Unknown";
    if (version.product) {
        product = *version.product == OsProductType::Workstation ? "Workstation"
                  : *version.product == OsProductType::Server    ? "Server"
                                                                 : "DomainController";
    }
    ini.WriteString("Windows", "ProductType", product);
    // Inverted to match Load: the file records whether the query fails.
    ini.WriteBool("Windows", "VersionQueryFails", !version.query_ok);
    ini.WriteBool("Windows", "CommonAppDataMissing", common_app_data_missing);

    ini.WriteString("Network", "Address", address);
    ini.WriteString("Network", "Name", computer_name);
    std::vector<std::string> mac_texts;
    for (const auto& mac : macs) {
        mac_texts.push_back(FormatMacAddress(mac));
    }
    // Written in FormatMacAddress's form, which ParseMacAddress accepts on the way back in.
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
        // Each drive becomes "<letter>:<type name>", for example "C:Fixed", which is the form Load
        // parses.
        drive_texts.push_back(std::string(1, letter) + ":" + NameOf(kDriveTypes, type));
    }
    ini.WriteString("Drives", "Drives", JoinList(drive_texts));
    ini.WriteBool("Processes", "Defragmenter", defragmenter);
    ini.WriteInteger("Processes", "LaunchError", static_cast<std::int32_t>(launch_error));
    ini.WriteString("Processes", "EndAtOnce", JoinList(end_at_once));
    ini.WriteInteger("Processes", "DesktopAccessError",
                     static_cast<std::int32_t>(desktop_access_error));
    ini.WriteString("Processes", "LogonSid", logon_sid);

    // The section is erased first, so services no longer in the map do not linger when the same
    // document is saved again.
    ini.EraseSection("Services");
    for (const auto& [name, code] : services) {
        ini.WriteString("Services", name, NameOf(kServiceStates, code));
    }

    // The Record counters and the power flag are written back unchanged. Load reads them with
    // fixed fallbacks of true and 0.
    ini.WriteBool("Record", "PoweredOn", powered_on);
    ini.WriteInteger("Record", "Shutdowns", shutdowns);
    ini.WriteInteger("Record", "Suspends", suspends);
    ini.WriteInteger("Record", "Hibernations", hibernations);
}

} // namespace glx
