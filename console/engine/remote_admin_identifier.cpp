/*
 * Learns about a Windows PC through the network's remote administration, and installs or removes
 * its client service there. Identify reads the server information, then resolves the IP and MAC
 * addresses, then queries the client service status and the open administrative shares, checking
 * for cancellation between steps and reporting each step in info.Progress. InstallClient uses the
 * shares Identify found (AdminShareOpen, CShareOpen and their paths) to copy checked client files,
 * then registers and starts the service; RemoveClient stops and deletes it. All remote calls go
 * through the shared admin object, and the caller may supply pause_ and resolver_.
 */
#include "console/engine/remote_admin_identifier.h"

#include "console/engine/console_settings.h"
#include "console/engine/site_secret.h"
#include "console/engine/path_checks.h"

#include <cctype>
#include <cstdio>
#include <thread>

namespace glx {

namespace {

// How many times a starting service is looked at before its status is taken as it stands.
constexpr int kStartLooks = 60;

// "Error" is treated like empty text, so a failed resolver or lookup answer never overwrites a
// known value and still triggers the later fallbacks.
bool EmptyOrError(const std::string& text) {
    return text.empty() || text == "Error";
}

std::string Plain(const std::string& name) {
    std::string plain = name;
    // Every leading backslash is removed, so \\PC1 and PC1 both become PC1.
    while (!plain.empty() && plain.front() == '\\') {
        plain.erase(0, 1);
    }
    return plain;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string MacText(const MacAddress& mac) {
    // The formatted MAC is upper-cased before it is stored.
    return Upper(FormatMacAddress(mac));
}

// Windows versions whose service manager the console does not ask.
bool WithoutServiceManager(std::uint8_t os_code) {
    return os_code == 0 || (os_code >= 2 && os_code <= 4) || os_code == 8;
}

} // namespace

TRemoteAdminIdentifier::TRemoteAdminIdentifier(std::shared_ptr<RemoteAdministration> admin,
                                               TClientFileSources files, TCommsDeadlines deadlines,
                                               Pause pause, TAddressResolver resolver)
    : admin_(std::move(admin)), files_(std::move(files)), deadlines_(deadlines),
      pause_(std::move(pause)), resolver_(std::move(resolver)) {
    // Without a pause function the thread really sleeps; RegisterClientService pauses between
    // status looks.
    if (!pause_) {
        pause_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    }
}

std::uint8_t TRemoteAdminIdentifier::OSCodeOf(const RemoteServerInfo& server) {
    const bool server_nt = (server.type & server_type::kServerNt) != 0;
    if (server.major == 4 && server.minor == 0) {
        if ((server.type & server_type::kWindows) != 0) {
            return 8;
        }
        if ((server.type & (server_type::kNt | server_type::kServerNt)) != 0) {
            return 5;
        }
        // Version 4.0 with neither the Windows bit nor an NT bit gives 0, the same code as any
        // unknown version.
        return 0;
    }
    if (server.major == 5) {
        switch (server.minor) {
        case 0:
            return 6;
        case 1:
            return 7;
        case 2:
            return 9;
        default:
            return 0;
        }
    }
    // Major 6 with minor 0 to 2 maps to 10 + 2 × minor, plus 1 when the server-NT bit is set:
    // minor 1 with that bit gives 13, and minor 2 without it gives 14.
    if (server.major == 6 && server.minor <= 2) {
        return static_cast<std::uint8_t>(10 + 2 * server.minor + (server_nt ? 1 : 0));
    }
    return 0;
}

std::string TRemoteAdminIdentifier::SystemMessage(std::uint32_t code) {
    char hex[16];
    // The code is appended in hexadecimal after the system's text: 1722 gives "... ($6BA)".
    std::snprintf(hex, sizeof hex, "%X", code);
    return admin_->SystemMessage(code) + " ($" + hex + ")";
}

std::string TRemoteAdminIdentifier::Target(const TRemotePCInfo& info) {
    // A UNCName of two characters or fewer has no machine after its backslashes, so the PC is
    // addressed by IP instead.
    return info.UNCName.size() > 2 ? info.UNCName : "\\\\" + info.IPAddress;
}

void TRemoteAdminIdentifier::Identify(TRemotePCInfo& info, const std::string& name,
                                      const std::string& address) {
    info.Progress = "Interrogating PC";
    info.Refused = false;
    // UNCName is rebuilt from the given name, so an earlier value in info does not carry over.
    info.UNCName = "\\\\" + Plain(name);
    // A DNS name is asked by its first label; an IP address is the machine as it stands.
    std::string machine = Plain(name);
    if (!IsIPAddress(machine)) {
        // Only the text before the first dot is kept: "pc7.office.lan" is asked as "pc7".
        machine = machine.substr(0, machine.find('.'));
    }
    RemoteServerInfo server;
    const SysResult asked = admin_->Servers().ServerInformation("\\\\" + machine, server);
    if (asked.ok) {
        info.Responding = 1;
        info.OSDescription = server.comment;
        info.OSCode = OSCodeOf(server);
    } else {
        // Refused or late: the PC is there. Only a path that was not found means it is not.
        info.Responding = asked.error == remote_error::kBadNetPath ? 0 : 1;
        // OSCode becomes 0 whenever the server information cannot be read, whatever the error.
        info.OSCode = 0;
    }
    if (!info.Cancelled()) {
        ResolveAddresses(info);
        // Responding is only 0 or 1 here, so the service status is asked exactly when the PC
        // responds; otherwise ClientStatus keeps its earlier value.
        if (info.Responding != 0 && !info.Cancelled()) {
            info.Progress = "Checking Service Status";
            info.ClientStatus = info.Responding == 1 ? QueryClientStatus(info, address) : 0;
        }
        if (!info.Cancelled()) {
            // Shares are checked even for a PC that does not respond, unless the work was
            // cancelled.
            CheckAdminShares(info);
        }
    }
    info.Progress.clear();
}

void TRemoteAdminIdentifier::ResolveAddresses(TRemotePCInfo& info) {
    AddressLookup& lookup = admin_->Addresses();
    const std::string plain = Plain(info.UNCName);
    // A supplied resolver replaces the first-pass lookup. Without one, an IP-looking name is used
    // directly, a dotted name goes to DNS, and a bare name goes to a NetBIOS query, which can also
    // give the MAC.
    if (resolver_) {
        info.Progress = "Determining IP Address";
        std::string ip;
        std::string mac;
        resolver_(plain, ip, mac);
        if (!EmptyOrError(ip)) {
            info.IPAddress = ip;
        }
        if (!EmptyOrError(mac)) {
            info.MACAddress = mac;
        }
    } else if (IsIPAddress(plain)) {
        info.IPAddress = plain;
    } else if (HasDot(plain)) {
        info.Progress = "Resolving IP Address for " + plain;
        if (const auto ip = lookup.ResolveHost(plain)) {
            info.IPAddress = *ip;
        }
    } else {
        info.Progress = "Determining IP Address";
        if (const auto answer = lookup.QueryNetbiosName(Upper(plain))) {
            if (!answer->ip.empty()) {
                info.IPAddress = answer->ip;
            }
            if (answer->mac) {
                info.MACAddress = MacText(*answer->mac);
            }
        }
    }
    // Whatever the first pass left empty or "Error" gets one more DNS try with the plain name.
    if (EmptyOrError(info.IPAddress)) {
        info.Progress = "Resolving IP Address";
        if (const auto ip = lookup.ResolveHost(plain)) {
            info.IPAddress = *ip;
        }
    }
    // The MAC is looked up from the IP address, and only when no step above supplied one.
    if (EmptyOrError(info.MACAddress) && !EmptyOrError(info.IPAddress)) {
        info.Progress = "Resolving MAC Address";
        if (const auto mac = lookup.LookupMac(info.IPAddress)) {
            info.MACAddress = MacText(*mac);
        }
    }
}

std::uint8_t TRemoteAdminIdentifier::QueryClientStatus(TRemotePCInfo& info,
                                                       const std::string& address) {
    TRemoteCommsClass comms(deadlines_);
    // An explicit address takes priority over the resolved IP for the client connection.
    comms.Host = address.empty() ? info.IPAddress : address;
    comms.Port = info.CommsPort;
    auto connect = [&] {
        // info holds the comms object only while Connect runs, and is detached before comms goes
        // out of scope.
        info.AttachComms(&comms);
        const bool connected = comms.Connect();
        info.AttachComms(nullptr);
        if (connected) {
            info.RunningVersion = comms.ClientVersion();
            info.Responding = 1;
            comms.Disconnect();
        } else if (comms.Refused()) {
            info.Refused = true;
            info.Responding = 1;
            info.LastError = comms.LastError();
        }
        // A refused connection still shows the PC is there, so both outcomes count as success to
        // the callers below.
        return connected || comms.Refused();
    };
    if (WithoutServiceManager(info.OSCode)) {
        // For OS codes that WithoutServiceManager covers, the result is 3 on a connection or
        // refusal and 1 otherwise.
        return connect() ? 3 : 1;
    }
    const auto status = static_cast<std::uint8_t>(
        admin_->Services().ServiceStatus(Target(info), client_service::kName));
    if (status != 0) {
        info.Responding = 1;
    }
    // Service statuses 1, 2 and 4 are returned as they stand. Any other status, including 0, is
    // followed by a connection attempt that yields 3 on success or refusal and the service status
    // otherwise.
    if (status == 1 || status == 2 || status == 4) {
        return status;
    }
    return connect() ? 3 : status;
}

void TRemoteAdminIdentifier::CheckAdminShares(TRemotePCInfo& info) {
    // 255 marks a share not yet found; whatever is still 255 after the listings becomes 0.
    info.AdminShareOpen = 255;
    info.CShareOpen = 255;
    if (WithoutServiceManager(info.OSCode)) {
        return;
    }
    info.Progress = "Checking Admin Shares";
    auto take = [&](const std::vector<RemoteShare>& shares) {
        for (const RemoteShare& share : shares) {
            // Windows marks its administrative shares special; a Samba server lists them as plain
            // disk shares. Either is a disk share the client can be copied to.
            if ((share.type & ~share_type::kSpecial) != share_type::kDisk) {
                continue;
            }
            const std::string upper = Upper(share.name);
            if (upper == "C$") {
                info.CShareOpen = 1;
                info.CSharePath = share.path;
            } else if (upper == "ADMIN$") {
                info.AdminShareOpen = 1;
                info.AdminSharePath = share.path;
            }
        }
    };
    std::vector<RemoteShare> shares;
    // The level-2 listing is tried first. If it fails or lists nothing, level 1 is used with its
    // paths cleared, so RegisterClientService falls back to its default folders.
    if (admin_->Servers().ListShares(Target(info), 2, shares).ok && !shares.empty()) {
        take(shares);
    } else {
        shares.clear();
        if (admin_->Servers().ListShares(Target(info), 1, shares).ok) {
            for (RemoteShare& share : shares) {
                share.path.clear();
            }
            take(shares);
        }
    }
    if (info.AdminShareOpen == 255) {
        info.AdminShareOpen = 0;
    }
    if (info.CShareOpen == 255) {
        info.CShareOpen = 0;
    }
}

bool TRemoteAdminIdentifier::CopyClientFiles(const std::string& unc_folder) {
    struct Source {
        const std::filesystem::path* folder;
        const char* file;
        const char* as; // the name on the PC
    };
    // Each file is read from the program or data folder and written on the PC under the name in
    // the third field.
    const Source sources[] = {
        {&files_.program_folder, "GLXCli.exe", "GLXCli.exe"},
        {&files_.program_folder, "GLXVSW.exe", "GLXVSW.exe"},
        {&files_.data_folder, "GLXCli.ini", "GLXCli.ini"},
        {&files_.data_folder, "GLXCli.cfg", "GLXCli.cfg"},
        // The site key: owner-only here, so owner-only as copied; the client restricts it to the
        // service and administrators when it starts.
        {&files_.data_folder, kConsoleSiteKeyFile, kClientSiteKeyName},
    };
    bool ok = true;
    for (const auto& [folder, file, as] : sources) {
        // Opened once and checked as it is open; the copy reads that very file.
        std::string why;
        // A missing file leaves why empty and is skipped without failing; a refused file sets ok
        // to false, but the remaining files are still copied.
        const std::optional<TCheckedFile> source = OpenCheckedFile(*folder / file, why);
        if (!source) {
            if (!why.empty()) {
                ok = false; // a file others could have changed is not delivered
            }
            continue; // a file the console does not have is not delivered
        }
        // The copy reads through the descriptor that was checked, not through the file's path
        // again.
        if (!admin_->Files().CopyFileTo(source->OpenPath(), unc_folder + "\\" + as, true).ok) {
            ok = false;
        }
    }
    return ok;
}

bool TRemoteAdminIdentifier::InstallClient(TRemotePCInfo& info, const std::string& name,
                                           const std::string&) {
    // An empty name keeps the UNCName that Identify left, so an install can follow an earlier
    // identify.
    if (!name.empty()) {
        info.UNCName = "\\\\" + Plain(name);
    }
    const std::string target = Target(info);
    info.LastError.clear();
    // Checked again at each install: the folder may have been opened up since the console started.
    if (std::string why = TConsoleFolders::ProgramFolderProblem(files_.program_folder);
        !why.empty()) {
        info.LastError = why;
        return false;
    }
    info.Progress = "Copying Files";
    // The Admin$ share is preferred. With only C$, the files go into its Windows or WinNT folder
    // when either exists, or else into the share root.
    if (info.AdminShareOpen == 1) {
        if (CopyClientFiles(target + "\\Admin$")) {
            info.ClientStatus = RegisterClientService(info, target, "Admin$");
        } else {
            info.LastError = "Failed copying Service to " + target + "\\Admin$";
        }
    } else if (info.CShareOpen == 1) {
        std::string folder = target + "\\C$";
        if (admin_->Files().FolderExists(folder + "\\Windows")) {
            folder += "\\Windows";
        } else if (admin_->Files().FolderExists(folder + "\\WinNT")) {
            folder += "\\WinNT";
        }
        if (CopyClientFiles(folder)) {
            info.ClientStatus = RegisterClientService(info, target, "C$");
        } else {
            info.LastError = "Failed copying Service to " + target + "\\C$";
        }
    } else {
        info.LastError = "No open Admin shares";
    }
    // RunningVersion takes DeliveredVersion on every path through this method; success is judged
    // only by LastError being empty.
    info.RunningVersion = info.DeliveredVersion;
    info.Progress.clear();
    return info.LastError.empty();
}

std::uint8_t TRemoteAdminIdentifier::RegisterClientService(TRemotePCInfo& info,
                                                           const std::string& target,
                                                           const std::string& share) {
    info.Progress = "Registering Service";
    const std::string network_folder = target + "\\" + share + "\\";
    std::string local;
    if (share == "Admin$") {
        // For Admin$ the share's own path is used when known; otherwise the folder is C:\WinNT for
        // OS code 5 and C:\Windows for any other code.
        local = !info.AdminSharePath.empty() ? info.AdminSharePath
                : info.OSCode == 5           ? "C:\\WinNT"
                                             : "C:\\Windows";
    } else {
        std::string root = info.CSharePath.empty() ? "C:\\" : info.CSharePath;
        if (root.back() != '\\') {
            root += '\\';
        }
        // For C$ the local folder is the share root plus Windows or WinNT, whichever exists on the
        // PC; with neither, local stays empty and the network folder is used.
        if (admin_->Files().FolderExists(network_folder + "Windows")) {
            local = root + "Windows";
        } else if (admin_->Files().FolderExists(network_folder + "WinNT")) {
            local = root + "WinNT";
        }
    }
    // Trailing backslashes are stripped, but a drive root such as "C:\" keeps its own, because
    // length 3 stops the loop.
    while (local.size() > 3 && local.back() == '\\') {
        local.pop_back();
    }
    ServiceRegistration registration;
    registration.name = client_service::kName;
    registration.display_name = client_service::kDisplayName;
    registration.description = client_service::kDescription;
    registration.error_control = service_error_control::kIgnore;
    // interactive is set only for OS codes 5 and 6.
    registration.interactive = info.OSCode == 5 || info.OSCode == 6;
    // The program is quoted: a folder with a space must not let the manager start another program.
    registration.binary_path =
        "\"" + (local.empty() ? network_folder : local + (local.back() == '\\' ? "" : "\\")) +
        client_service::kProgram + "\" /nostartedbyscm";

    RemoteServiceControl& services = admin_->Services();
    // With ClientStatus 2, the existing service is deleted first without checking the result, so
    // the install below can create it again.
    if (info.ClientStatus == 2) {
        services.ServiceDelete(target, client_service::kName); // created again below
    }
    const SysResult installed = services.ServiceInstall(target, registration);
    if (!installed.ok) {
        info.LastError = "Failed Installing Service.  Error is: " + SystemMessage(installed.error);
        return 0;
    }
    // The description is set again after the install, and its result is not checked; a failure
    // here does not stop the start.
    services.ServiceSetDescription(target, client_service::kName, client_service::kDescription);
    info.Progress = "Starting Service";
    const SysResult started = services.ServiceStart(target, client_service::kName);
    if (!started.ok) {
        info.LastError = "Failed Starting Service.  Error is: " + SystemMessage(started.error);
        return 0;
    }
    auto status = services.ServiceStatus(target, client_service::kName);
    // Looks repeat while the service is StartPending, up to 60 of them one second apart, so about
    // a minute at most; cancellation ends them early, and the last status seen is returned.
    for (int look = 0;
         look < kStartLooks && status == ServiceStateCode::StartPending && !info.Cancelled();
         ++look) {
        pause_(std::chrono::seconds(1));
        status = services.ServiceStatus(target, client_service::kName);
    }
    return static_cast<std::uint8_t>(status);
}

bool TRemoteAdminIdentifier::RemoveClient(TRemotePCInfo& info, const std::string& name,
                                          const std::string& address) {
    if (!name.empty()) {
        info.UNCName = "\\\\" + Plain(name);
    }
    // The given address is used only when there is neither a name nor an IP, so Target still has
    // something to address.
    if (info.UNCName.size() <= 2 && info.IPAddress.empty()) {
        info.IPAddress = address;
    }
    const std::string target = Target(info);
    info.LastError.clear();
    RemoteServiceControl& services = admin_->Services();
    if (services.ServiceStatus(target, client_service::kName) == ServiceStateCode::Running) {
        info.Progress = "Stopping Service";
        // A stop is requested only for a running service, and its result is ignored.
        services.ServiceStop(target, client_service::kName); // no wait: deletion follows
    }
    info.Progress = "Uninstalling Service";
    const SysResult deleted = services.ServiceDelete(target, client_service::kName);
    info.Progress.clear();
    if (deleted.ok) {
        // A successful delete sets ClientStatus to 1 directly; on failure the status is read again
        // from the PC.
        info.ClientStatus = 1;
        return true;
    }
    info.LastError = "Failed uninstalling Service: " + SystemMessage(deleted.error);
    info.ClientStatus =
        static_cast<std::uint8_t>(services.ServiceStatus(target, client_service::kName));
    return false;
}

} // namespace glx
