#pragma once

#include "platform/network_info.h"
#include "platform/platform_error.h"
#include "platform/service_manager.h"
#include "platform/system_info.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// Remote error codes the console tests for or that the simulated backend produces.
namespace remote_error {
inline constexpr std::uint32_t kBadNetPath = 53; // the network path was not found
inline constexpr std::uint32_t kBadNetName = 67; // the network name (share) cannot be found
inline constexpr std::uint32_t kServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kServiceExists = 1073;
inline constexpr std::uint32_t kServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kInvalidServiceName = 123; // the name or path syntax is wrong
inline constexpr std::uint32_t kLogonFailure = 1326;
inline constexpr std::uint32_t kRpcProcedureOutOfRange = 1745;
// Codes of this program's own (the customer bit set, as Windows reserves for applications).
// The PC's answers were not signed although signing is required for writing to its shares.
inline constexpr std::uint32_t kSigningRefused = 0x20000001;
// The file to be replaced on the PC is a link (a reparse point): it is not replaced.
inline constexpr std::uint32_t kTargetIsLink = 0x20000002;
// The name was found only by a NetBIOS broadcast, which anyone on the segment can answer: no
// password-based login is made to it.
inline constexpr std::uint32_t kBroadcastNameRefused = 0x20000003;
// The temporary copy's name is taken on the PC by a file that is not ours.
inline constexpr std::uint32_t kTemporaryNameTaken = 0x20000004;
} // namespace remote_error

// Server-type flags of a machine's server information.
namespace server_type {
inline constexpr std::uint32_t kWorkstation = 0x00000001;
inline constexpr std::uint32_t kServer = 0x00000002;
inline constexpr std::uint32_t kNt = 0x00001000;
inline constexpr std::uint32_t kServerNt = 0x00008000;
inline constexpr std::uint32_t kWindows = 0x00400000; // Windows 95, 98 or Me
} // namespace server_type

// What a machine reports about itself when asked for its server information.
struct RemoteServerInfo {
    std::string name;
    OsPlatform platform = OsPlatform::WindowsNT;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t type = 0; // server_type flags
    std::string comment;
};

// Type flags of a share: disk, print queue, device or IPC, and special (administrative).
namespace share_type {
inline constexpr std::uint32_t kDisk = 1;
inline constexpr std::uint32_t kPrintQueue = 2;
inline constexpr std::uint32_t kDevice = 4;
inline constexpr std::uint32_t kIpc = 8;
inline constexpr std::uint32_t kSpecial = 16;
inline constexpr std::uint32_t kAdminDisk = kSpecial | kDisk; // ADMIN$, C$
} // namespace share_type

// One share of a machine. `path` is the machine's own local path ("C:\Windows"), and is empty in a
// level-1 listing.
struct RemoteShare {
    std::string name;
    std::uint32_t type = 0; // share_type flags
    std::string remark;
    std::uint32_t permissions = 0;
    std::string path;
};

// The server side of network management on a named machine: its server information and its
// shares. A machine is named as the user gave it: "\\NAME", "NAME" or an IPv4 address.
class RemoteServers {
public:
    virtual ~RemoteServers() = default;
    virtual SysResult ServerInformation(const std::string& machine, RemoteServerInfo& info) = 0;
    // Level 2 gives the local paths; level 1 only names, types and remarks.
    virtual SysResult ListShares(const std::string& machine, int level,
                                 std::vector<RemoteShare>& shares) = 0;
};

// Files on another machine's shares, named by UNC paths ("\\NAME\ADMIN$\GLXCli.exe").
class RemoteFiles {
public:
    virtual ~RemoteFiles() = default;
    // True when the folder exists and its share is open to us.
    virtual bool FolderExists(const std::string& unc_folder) = 0;
    // Copies a local file to the UNC path; an existing file is replaced only when `overwrite`.
    virtual SysResult CopyFileTo(const std::filesystem::path& source,
                                 const std::string& unc_destination, bool overwrite) = 0;
};

// How a service is registered with a service manager.
struct ServiceRegistration {
    std::string name;
    std::string display_name;
    std::string description;
    std::string account;             // empty: the local system account
    std::string password;            // never logged; a backend that cannot use it does not send it
    std::uint32_t error_control = 0; // 0 ignore, 1 normal, 2 severe, 3 critical
    bool interactive = false;
    bool automatic_start = true;
    std::string binary_path; // the program with its arguments, as the machine names it
};

// Error-control levels of a service.
namespace service_error_control {
inline constexpr std::uint32_t kIgnore = 0;
inline constexpr std::uint32_t kNormal = 1;
} // namespace service_error_control

// The service manager of a named machine (empty = this machine).
class RemoteServiceControl {
public:
    virtual ~RemoteServiceControl() = default;
    // ManagerUnavailable when the machine's manager cannot be opened.
    virtual ServiceStateCode ServiceStatus(const std::string& machine, std::string_view name) = 0;
    virtual SysResult ServiceInstall(const std::string& machine,
                                     const ServiceRegistration& registration) = 0;
    // Changes the description of an installed service.
    virtual SysResult ServiceSetDescription(const std::string& machine, std::string_view name,
                                            std::string_view description) = 0;
    virtual SysResult ServiceStart(const std::string& machine, std::string_view name) = 0;
    // Asks the service to stop and does not wait.
    virtual SysResult ServiceStop(const std::string& machine, std::string_view name) = 0;
    virtual SysResult ServiceDelete(const std::string& machine, std::string_view name) = 0;
};

// What a NetBIOS name query or node status query answers.
struct NetbiosAnswer {
    std::string name; // the machine's NetBIOS name (upper case)
    std::string ip;
    std::optional<MacAddress> mac;
};

// Addresses of machines on the network: ARP, NetBIOS and name resolution.
class AddressLookup {
public:
    virtual ~AddressLookup() = default;
    // The MAC address the ARP table gives for an IPv4 address.
    virtual std::optional<MacAddress> LookupMac(const std::string& ip) = 0;
    // Asks the network for the machine with this NetBIOS name.
    virtual std::optional<NetbiosAnswer> QueryNetbiosName(const std::string& name) = 0;
    // Asks the machine at this address for its NetBIOS name (node status).
    virtual std::optional<NetbiosAnswer> QueryNodeStatus(const std::string& ip) = 0;
    // The IPv4 address of a host name; nothing when it cannot be resolved.
    virtual std::optional<std::string> ResolveHost(const std::string& name) = 0;
};

// How the console logs in to the PCs of a Windows network.
struct RemoteLoginPolicy {
    // A Kerberos realm ("CORP.EXAMPLE.COM"): logins use Kerberos and never fall back to NTLM.
    std::string kerberos_realm;
    // Allows an NTLM login to a machine whose name only a NetBIOS broadcast resolves.
    bool ntlm_to_broadcast_names = false;
};

// The console's administration of other machines: an interface per area, one backend for all.
class RemoteAdministration {
public:
    virtual ~RemoteAdministration() = default;
    virtual RemoteServers& Servers() = 0;
    virtual RemoteFiles& Files() = 0;
    virtual RemoteServiceControl& Services() = 0;
    virtual AddressLookup& Addresses() = 0;
    // The system's text for an error code, without a final line break.
    virtual std::string SystemMessage(std::uint32_t code) = 0;
    // The account ("DOMAIN\\user" or "user") and password the calls run as, where the backend
    // takes one; the others keep their own.
    virtual void UseAccount(const std::string& account, const std::string& password) {
        (void)account;
        (void)password;
    }
    // How logins are made, where the backend makes them (see RemoteLoginPolicy).
    virtual void UseLoginPolicy(const RemoteLoginPolicy& policy) { (void)policy; }
};

// Which backend to create.
enum class RemoteAdminKind {
    Simulated, // the machines of a simulated fleet on loopback addresses
    Win32,     // the Windows network (Windows builds only)
    Samba,     // the Windows network over SMB and DCE/RPC with Samba's client libraries
};

inline constexpr std::uint16_t kDefaultSimAdminPort = 6445;

struct RemoteAdminOptions {
    RemoteAdminKind kind = RemoteAdminKind::Simulated;
    // Simulated: the fleet's folder (its PCs' folders back their shares), and where the fleet
    // answers administration requests when its Fleet.ini does not say.
    std::filesystem::path fleet_root;
    std::string sim_admin_address = "127.0.0.1";
    std::uint16_t sim_admin_port = kDefaultSimAdminPort;
    // Simulated: how long connecting and each answer may take.
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds reply_timeout{10000};
    // Samba: where the system's ARP table is read.
    std::filesystem::path arp_table = "/proc/net/arp";
    // Samba: the PCs' SMB port (the tests use others), and the most any one call may take from
    // the first connection to the last answer; a call still running then is given up.
    std::uint16_t smb_port = 445;
    std::chrono::milliseconds call_deadline{25000};
    RemoteLoginPolicy login_policy;
};

// Creates the backend; nullptr with `error` set when this build lacks it.
std::unique_ptr<RemoteAdministration> CreateRemoteAdministration(const RemoteAdminOptions& options,
                                                                 std::string& error);

// Windows' text for an error code the remote administration meets ("Access is denied."), without
// a final line break; "Unknown error N." for others.
std::string WindowsErrorText(std::uint32_t code);

// The machine part of a name given as "\\NAME", "\\NAME\share\..." or "NAME".
std::string MachineOfName(std::string_view name);

// A UNC path split into machine, share and the path below the share (backslashes; empty when the
// path names the share itself). Nothing when the text is not a UNC path with a share.
struct UncPath {
    std::string machine;
    std::string share;
    std::string rest;
};
std::optional<UncPath> ParseUncPath(std::string_view text);

// True for an IPv4 address in dotted form.
bool IsIpv4Address(std::string_view text);

} // namespace glx
