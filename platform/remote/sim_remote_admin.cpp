#include "platform/remote/sim_remote_admin.h"

#include "platform/remote/sim_admin_protocol.h"
#include "shared/model/ini_document.h"
#include "shared/protocol/tcp_server.h"

#include <charconv>
#include <system_error>

namespace glx {
namespace {

// Uppercases ASCII letters only; machine and share names are compared through it, so "pc01"
// matches "PC01".
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// Error codes of file operations on a share.
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kFileExists = 80;

} // namespace

// Each simulated PC's disk is a folder named by its address under the fleet root, as in
// root/127.0.0.5.
std::filesystem::path sim_fleet::PcFolder(const std::filesystem::path& fleet_root,
                                          const std::string& ip) {
    return fleet_root / ip;
}

std::optional<std::filesystem::path> MapSimPcPath(const std::filesystem::path& pc_folder,
                                                  std::string_view local_path,
                                                  std::string_view rest) {
    // Only a path on drive C is mapped; "D:\data" or a relative path gives nullopt.
    if (local_path.size() < 3 || (local_path[0] != 'C' && local_path[0] != 'c') ||
        local_path[1] != ':' || local_path[2] != '\\') {
        return std::nullopt;
    }
    std::filesystem::path folder = pc_folder;
    // The share path after "C:\" and the UNC remainder form one backslash path. For example, share
    // path "C:\Data" with rest "sub\f.txt" becomes pc_folder/Data/sub/f.txt.
    std::string joined(local_path.substr(3));
    if (!rest.empty()) {
        joined += '\\';
        joined += rest;
    }
    std::size_t start = 0;
    // When no backslash is left, end is the string's size and start passes it, ending the loop.
    // Doubled or trailing backslashes give empty steps, which are skipped. An empty path, as for
    // share "C:\" with no rest, maps to pc_folder itself.
    while (start <= joined.size()) {
        const auto end = std::min(joined.find('\\', start), joined.size());
        const std::string_view step(joined.data() + start, end - start);
        start = end + 1;
        if (step.empty()) {
            continue;
        }
        // A step of "." or "..", or one holding ':' or '/', rejects the whole path, so each joined
        // step is a plain name below pc_folder.
        if (step == "." || step == ".." || step.find_first_of(":/") != std::string_view::npos) {
            return std::nullopt;
        }
        folder /= std::string(step);
    }
    return folder;
}

SimRemoteAdministration::SimRemoteAdministration(RemoteAdminOptions options)
    : options_(std::move(options)) {}

std::string SimRemoteAdministration::SystemMessage(std::uint32_t code) {
    return WindowsErrorText(code);
}

// Callers hold names_mutex_. The file is reread only when its write time differs from the cached
// one.
void SimRemoteAdministration::RefreshDirectoryLocked() {
    const auto file = options_.fleet_root / sim_fleet::kDirectoryFile;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file, ec);
    // Without the file there are no names and the endpoint falls back to the options. The cleared
    // time makes the file load again once it can be read.
    if (ec) {
        names_.clear();
        endpoint_address_ = options_.sim_admin_address;
        endpoint_port_ = options_.sim_admin_port;
        names_time_ = {};
        return;
    }
    if (time == names_time_) {
        return;
    }
    IniDocument directory;
    directory.LoadFromFile(file);
    names_.clear();
    for (const auto& key : directory.ReadSection(sim_fleet::kNamesSection)) {
        const std::string ip = directory.ReadString(sim_fleet::kNamesSection, key, "");
        // Values that are not IPv4 loopback addresses are dropped. Keys are stored uppercased, so
        // AddressOf's lookup ignores case.
        if (IsIpv4Address(ip) && IsLoopbackAddress(ip)) {
            names_[Upper(key)] = ip;
        }
    }
    endpoint_address_ =
        directory.ReadString(sim_fleet::kFleetSection, "AdminAddress", options_.sim_admin_address);
    const int port =
        directory.ReadInteger(sim_fleet::kFleetSection, "AdminPort", options_.sim_admin_port);
    // A port outside 1 to 65535, such as 0 or 70000, falls back to the configured port.
    endpoint_port_ =
        port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : options_.sim_admin_port;
    names_time_ = time;
}

std::optional<std::string> SimRemoteAdministration::AddressOf(const std::string& machine) {
    const std::string name = MachineOfName(machine);
    if (IsIpv4Address(name)) {
        // The simulated network is the loopback network; nothing else is ever contacted.
        if (!IsLoopbackAddress(name)) {
            return std::nullopt;
        }
        return name;
    }
    if (name.empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(names_mutex_);
    RefreshDirectoryLocked();
    const auto it = names_.find(Upper(name));
    if (it == names_.end()) {
        return std::nullopt;
    }
    return it->second;
}

SimRemoteAdministration::Call
SimRemoteAdministration::Ask(const std::string& machine, const std::vector<std::string>& request) {
    // An unknown name fails with kBadNetPath before any connection is tried.
    const auto ip = AddressOf(machine);
    if (!ip) {
        return {remote_error::kBadNetPath, {}};
    }
    std::string endpoint;
    std::uint16_t port = 0;
    {
        std::lock_guard lock(names_mutex_);
        RefreshDirectoryLocked();
        endpoint = endpoint_address_;
        port = endpoint_port_;
    }
    // An endpoint read from the directory that is not on loopback is refused like an unknown PC.
    if (!IsIpv4Address(endpoint) || !IsLoopbackAddress(endpoint)) {
        return {remote_error::kBadNetPath, {}};
    }
    std::vector<std::string> lines = request;
    lines.insert(lines.begin() + 1, *ip);
    const SimAdminReply reply =
        SimAdminCall(endpoint, port, lines, options_.connect_timeout, options_.reply_timeout);
    return {reply.code, reply.values};
}

SysResult SimRemoteAdministration::AskResult(const std::string& machine,
                                             const std::vector<std::string>& request) {
    // Checked before Ask, so an empty name gets kCallNotImplemented rather than the kBadNetPath
    // that Ask would give.
    if (MachineOfName(machine).empty()) {
        return SysResult::Failure(win_error::kCallNotImplemented); // this machine: not simulated
    }
    const Call call = Ask(machine, request);
    // Any non-zero code, including transport failures, becomes a failure with that code.
    return call.code == 0 ? SysResult::Success() : SysResult::Failure(call.code);
}

// --- RemoteServers ---

SysResult SimRemoteAdministration::ServerInformation(const std::string& machine,
                                                     RemoteServerInfo& info) {
    const Call call = Ask(machine, {"SERVERINFO"});
    // Error codes pass through unchanged; only a successful reply with malformed values becomes
    // kRpcUnavailable, and info may then be partly written.
    if (call.code != 0) {
        return SysResult::Failure(call.code);
    }
    if (!DecodeServerInfo(call.values, info)) {
        return SysResult::Failure(kRpcUnavailable);
    }
    return SysResult::Success();
}

SysResult SimRemoteAdministration::ListShares(const std::string& machine, int level,
                                              std::vector<RemoteShare>& shares) {
    // Cleared here and again after a failed decode, which may have filled some shares, so callers
    // see an empty list on every failure.
    shares.clear();
    const Call call = Ask(machine, {"SHARES", std::to_string(level)});
    if (call.code != 0) {
        return SysResult::Failure(call.code);
    }
    if (!DecodeShares(call.values, shares)) {
        shares.clear();
        return SysResult::Failure(kRpcUnavailable);
    }
    return SysResult::Success();
}

// --- RemoteFiles ---

SysResult SimRemoteAdministration::ShareFolder(const std::string& unc,
                                               std::filesystem::path& folder) {
    const auto path = ParseUncPath(unc);
    // A UNC path that does not parse, like a share path that cannot be mapped, is reported with
    // kInvalidServiceName.
    if (!path) {
        return SysResult::Failure(remote_error::kInvalidServiceName);
    }
    const auto ip = AddressOf(path->machine);
    if (!ip) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    std::vector<RemoteShare> shares;
    // Shares are listed at level 2 by the resolved address, which AddressOf accepts again as a
    // loopback literal.
    if (const SysResult listed = ListShares(*ip, 2, shares); !listed.ok) {
        return listed;
    }
    for (const RemoteShare& share : shares) {
        if (Upper(share.name) != Upper(path->share)) {
            continue;
        }
        // The first share whose name matches decides the result. IPC, print queue and device
        // shares have no folder, so they fail as an unknown share name.
        if ((share.type & (share_type::kIpc | share_type::kPrintQueue | share_type::kDevice)) !=
            0) {
            return SysResult::Failure(remote_error::kBadNetName);
        }
        const auto mapped =
            MapSimPcPath(sim_fleet::PcFolder(options_.fleet_root, *ip), share.path, path->rest);
        if (!mapped) {
            return SysResult::Failure(remote_error::kInvalidServiceName);
        }
        folder = *mapped;
        return SysResult::Success();
    }
    return SysResult::Failure(remote_error::kBadNetName);
}

bool SimRemoteAdministration::FolderExists(const std::string& unc_folder) {
    std::filesystem::path folder;
    if (!ShareFolder(unc_folder, folder).ok) {
        return false;
    }
    std::error_code ec;
    // Any failure, including an unreachable PC or a missing folder, reads as false.
    return std::filesystem::is_directory(folder, ec);
}

SysResult SimRemoteAdministration::CopyFileTo(const std::filesystem::path& source,
                                              const std::string& unc_destination, bool overwrite) {
    // The destination names the file itself, and target is its mapped path.
    std::filesystem::path target;
    if (const SysResult found = ShareFolder(unc_destination, target); !found.ok) {
        return found;
    }
    std::error_code ec;
    // The checks run in order: the source file exists (else kFileNotFound), the destination folder
    // exists (else kPathNotFound), and the target is not a folder (else kAccessDenied). Only then
    // comes the copy.
    if (!std::filesystem::is_regular_file(source, ec)) {
        return SysResult::Failure(win_error::kFileNotFound);
    }
    if (!std::filesystem::is_directory(target.parent_path(), ec)) {
        return SysResult::Failure(kPathNotFound);
    }
    if (std::filesystem::is_directory(target, ec)) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    const auto mode = overwrite ? std::filesystem::copy_options::overwrite_existing
                                : std::filesystem::copy_options::none;
    // Without overwrite, an existing target makes copy_file fail with file_exists, reported as
    // kFileExists; every other copy error becomes kAccessDenied.
    if (!std::filesystem::copy_file(source, target, mode, ec)) {
        return SysResult::Failure(ec == std::errc::file_exists ? kFileExists
                                                               : win_error::kAccessDenied);
    }
    return SysResult::Success();
}

// --- RemoteServiceControl ---

ServiceStateCode SimRemoteAdministration::ServiceStatus(const std::string& machine,
                                                        std::string_view name) {
    if (MachineOfName(machine).empty()) {
        return ServiceStateCode::ManagerUnavailable;
    }
    const Call call = Ask(machine, {"SERVICESTATUS", std::string(name)});
    int code = 0;
    // Any failure, or a reply other than one value, reads as an unavailable manager.
    if (call.code != 0 || call.values.size() != 1) {
        return ServiceStateCode::ManagerUnavailable;
    }
    const std::string& text = call.values[0];
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    // Only a whole decimal from 0 to 4 is cast to a state: "3" gives state 3, while "5", "-1" or
    // "3x" give ManagerUnavailable.
    if (ec != std::errc() || ptr != text.data() + text.size() || code < 0 || code > 4) {
        return ServiceStateCode::ManagerUnavailable;
    }
    return static_cast<ServiceStateCode>(code);
}

// The arguments go in the order Answer reads them for SERVICECREATE, with each flag sent as "1" or
// "0".
SysResult SimRemoteAdministration::ServiceInstall(const std::string& machine,
                                                  const ServiceRegistration& registration) {
    // The password stays here: a simulated PC has no accounts to check it against.
    return AskResult(machine, {"SERVICECREATE", registration.name, registration.display_name,
                               registration.description, registration.account,
                               std::to_string(registration.error_control),
                               registration.interactive ? "1" : "0",
                               registration.automatic_start ? "1" : "0", registration.binary_path});
}

SysResult SimRemoteAdministration::ServiceSetDescription(const std::string& machine,
                                                         std::string_view name,
                                                         std::string_view description) {
    return AskResult(machine, {"SERVICEDESCRIBE", std::string(name), std::string(description)});
}

SysResult SimRemoteAdministration::ServiceStart(const std::string& machine, std::string_view name) {
    return AskResult(machine, {"SERVICESTART", std::string(name)});
}

SysResult SimRemoteAdministration::ServiceStop(const std::string& machine, std::string_view name) {
    return AskResult(machine, {"SERVICESTOP", std::string(name)});
}

SysResult SimRemoteAdministration::ServiceDelete(const std::string& machine,
                                                 std::string_view name) {
    return AskResult(machine, {"SERVICEDELETE", std::string(name)});
}

// --- AddressLookup ---

std::optional<MacAddress> SimRemoteAdministration::LookupMac(const std::string& ip) {
    // The ARP table learns a machine's MAC when the machine answers; the simulated PC answers on
    // its administration port.
    if (!IsIpv4Address(ip)) {
        return std::nullopt;
    }
    // A PC that does not answer, or one without a MAC, gives nullopt.
    const auto answer = QueryNodeStatus(ip);
    if (!answer) {
        return std::nullopt;
    }
    return answer->mac;
}

std::optional<NetbiosAnswer> SimRemoteAdministration::QueryNetbiosName(const std::string& name) {
    const std::string machine = MachineOfName(name);
    // Only a bare name is asked; empty names, IPv4 literals and names with a dot give nullopt
    // without any request.
    if (machine.empty() || IsIpv4Address(machine) || machine.find('.') != std::string::npos) {
        return std::nullopt;
    }
    const auto ip = AddressOf(machine);
    if (!ip) {
        return std::nullopt;
    }
    return QueryNodeStatus(*ip);
}

std::optional<NetbiosAnswer> SimRemoteAdministration::QueryNodeStatus(const std::string& ip) {
    if (!IsIpv4Address(ip)) {
        return std::nullopt;
    }
    const Call call = Ask(ip, {"NODESTATUS"});
    // The reply must hold exactly the name and MAC lines that ServeSimAdmin sends for NODESTATUS.
    if (call.code != 0 || call.values.size() != 2) {
        return std::nullopt;
    }
    NetbiosAnswer answer;
    // The NetBIOS name is uppercased and the address is the one asked. The MAC is whatever
    // ParseMacAddress makes of the second line, which is empty when the PC has none.
    answer.name = Upper(call.values[0]);
    answer.ip = ip;
    answer.mac = ParseMacAddress(call.values[1]);
    return answer;
}

std::optional<std::string> SimRemoteAdministration::ResolveHost(const std::string& name) {
    return AddressOf(name);
}

} // namespace glx
