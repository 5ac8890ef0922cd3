#pragma once

#include "platform/remote/remote_admin.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace glx {

// The layout of a simulated fleet's folder, shared by the fleet and the console's backend: every
// PC's folder is named after its address, and Fleet.ini names the PCs ([Names] NAME=address) as
// the network's name service would, and says where the fleet answers administration requests
// ([Fleet] AdminAddress, AdminPort).
namespace sim_fleet {
inline constexpr const char* kDirectoryFile = "Fleet.ini";
inline constexpr const char* kNamesSection = "Names";
inline constexpr const char* kFleetSection = "Fleet";
std::filesystem::path PcFolder(const std::filesystem::path& fleet_root, const std::string& ip);
} // namespace sim_fleet

// Where a path on a simulated PC lies in its folder: "C:\" is the folder itself, so "C:\Windows"
// with rest "GLXCli.exe" is <pc>/Windows/GLXCli.exe. Nothing for another drive, a relative path,
// or a "." or ".." step, so neither the PC's answer nor the caller's path can lead outside the
// PC's folder.
std::optional<std::filesystem::path> MapSimPcPath(const std::filesystem::path& pc_folder,
                                                  std::string_view local_path,
                                                  std::string_view rest = {});

// The console's administration of a simulated fleet: each request for a PC goes to the fleet's
// administration endpoint, naming the PC's loopback address, and files reach a share through the
// PC's folder under the fleet root. Only loopback addresses are ever contacted. Thread-safe.
class SimRemoteAdministration final : public RemoteAdministration,
                                      private RemoteServers,
                                      private RemoteFiles,
                                      private RemoteServiceControl,
                                      private AddressLookup {
public:
    explicit SimRemoteAdministration(RemoteAdminOptions options);

    RemoteServers& Servers() override { return *this; }
    RemoteFiles& Files() override { return *this; }
    RemoteServiceControl& Services() override { return *this; }
    AddressLookup& Addresses() override { return *this; }
    std::string SystemMessage(std::uint32_t code) override;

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

    // The loopback address of a machine given by name or address; nothing when unknown.
    std::optional<std::string> AddressOf(const std::string& machine);
    // Reads Fleet.ini again when it changed; the caller holds names_mutex_.
    void RefreshDirectoryLocked();
    struct Call {
        std::uint32_t code = 0;
        std::vector<std::string> values;
    };
    Call Ask(const std::string& machine, const std::vector<std::string>& request);
    SysResult AskResult(const std::string& machine, const std::vector<std::string>& request);
    // The folder behind a UNC path, after asking the PC whether the share is open.
    SysResult ShareFolder(const std::string& unc, std::filesystem::path& folder);

    const RemoteAdminOptions options_;
    std::mutex names_mutex_;
    std::filesystem::file_time_type names_time_{};
    std::map<std::string, std::string> names_; // upper-case name -> address
    std::string endpoint_address_;
    std::uint16_t endpoint_port_ = 0;
};

} // namespace glx
