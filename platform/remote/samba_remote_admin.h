#pragma once

#include "platform/remote/remote_admin.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace glx {

// Who the console acts as on the PCs: a Windows account ("DOMAIN\user", "user@domain" or
// "user") and its password, or nobody, in which case the machine's Kerberos ticket is used.
struct RemoteLogin {
    std::string domain;
    std::string user;
    std::string password; // never logged
};

// What one call needs to reach one PC (defined with the backend).
struct SambaReach;

// Splits an account name as an administrator writes it into domain and user.
RemoteLogin LoginOfAccount(const std::string& account, std::string password);

// The console's administration of real Windows PCs from Linux, over SMB2/3 and DCE/RPC with
// Samba's client libraries: server information and shares through the network management library,
// file copies through the SMB client library, and the service manager through the svcctl
// interface on its named pipe. Samba's client libraries keep process-wide state, so every call to
// them is serialised; calls for different PCs wait for each other.
//
// Every call is bounded: a PC is first asked on its SMB port, without the libraries, whether it
// answers at all (one that takes the connection and stays silent is not responding), and the
// whole call has a deadline (RemoteAdminOptions::call_deadline) after which it is given up and
// the PC counts as not responding. Writes to a share go over signed (and, where the PC offers it,
// encrypted) SMB only.
class SambaRemoteAdministration final : public RemoteAdministration,
                                        private RemoteServers,
                                        private RemoteFiles,
                                        private RemoteServiceControl,
                                        private AddressLookup {
public:
    explicit SambaRemoteAdministration(RemoteAdminOptions options);

    // The account the calls run as; set before the first call (connections are kept per PC).
    void SetLogin(RemoteLogin login);
    void UseAccount(const std::string& account, const std::string& password) override {
        SetLogin(LoginOfAccount(account, password));
    }
    void UseLoginPolicy(const RemoteLoginPolicy& policy) override;

    RemoteServers& Servers() override { return *this; }
    RemoteFiles& Files() override { return *this; }
    RemoteServiceControl& Services() override { return *this; }
    AddressLookup& Addresses() override { return *this; }
    std::string SystemMessage(std::uint32_t code) override;

    // Called after each block of a copy with the bytes written so far (tests cut copies here).
    std::function<void(std::uint64_t)> OnCopyProgress;
    // Told, once, why the MAC address of a PC missing from the ARP table could not be asked for.
    std::function<void(const std::string&)> OnNote;

private:
    // RemoteServers
    SysResult ServerInformation(const std::string& machine, RemoteServerInfo& info) override;
    SysResult ListShares(const std::string& machine, int level,
                         std::vector<RemoteShare>& shares) override;
    // RemoteFiles
    bool FolderExists(const std::string& unc_folder) override;
    SysResult CopyFileTo(const std::filesystem::path& source, const std::string& unc_destination,
                         bool overwrite) override;
    // RemoteServiceControl
    ServiceStateCode ServiceStatus(const std::string& machine, std::string_view name) override;
    SysResult ServiceInstall(const std::string& machine,
                             const ServiceRegistration& registration) override;
    SysResult ServiceSetDescription(const std::string& machine, std::string_view name,
                                    std::string_view description) override;
    SysResult ServiceStart(const std::string& machine, std::string_view name) override;
    SysResult ServiceStop(const std::string& machine, std::string_view name) override;
    SysResult ServiceDelete(const std::string& machine, std::string_view name) override;
    // AddressLookup
    std::optional<MacAddress> LookupMac(const std::string& ip) override;
    std::optional<NetbiosAnswer> QueryNetbiosName(const std::string& name) override;
    std::optional<NetbiosAnswer> QueryNodeStatus(const std::string& ip) override;
    std::optional<std::string> ResolveHost(const std::string& name) override;

    // What a call to the machine needs (see SambaReach); 0, or why no call is made.
    std::uint32_t Prepare(const std::string& machine, SambaReach& reach);
    // Runs one service-manager operation on a machine with the manager opened with `access`;
    // nothing when the machine did not answer within the call's deadline.
    template <typename Operation>
    std::optional<std::uint32_t> WithManager(const std::string& machine, std::uint32_t access,
                                             Operation op);

    const RemoteAdminOptions options_;
    std::once_flag noted_;
    std::mutex login_mutex_;
    RemoteLogin login_;
    RemoteLoginPolicy policy_;
};

} // namespace glx
