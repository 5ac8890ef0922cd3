#pragma once

#include "console/engine/remote_pc_info.h"
#include "platform/remote/remote_admin.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace glx {

// The client service as the console registers it on a PC.
namespace client_service {
inline constexpr const char* kName = "GLXCli";
inline constexpr const char* kDisplayName = "Greenlatch Client";
inline constexpr const char* kDescription =
    "The client for Greenlatch provides centralised active power management for your PC";
inline constexpr const char* kProgram = "GLXCli.exe";
} // namespace client_service

// Where the files the console installs come from: the client programs beside the console, its
// settings files in the data folder.
struct TClientFileSources {
    std::filesystem::path program_folder; // GLXCli.exe, GLXVSW.exe
    std::filesystem::path data_folder;    // GLXCli.ini, GLXCli.cfg
};

// Identifies PCs and installs or removes the client through the remote administration of the
// network: server information, administrative shares, file copies and the PC's service manager,
// with the client protocol for the running client's version.
class TRemoteAdminIdentifier final : public IPCIdentifier {
public:
    // Waits between two looks at a starting service (a second by default).
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // With a resolver, a PC's addresses come from it (the MAC from the administration's ARP
    // lookup when it knows none); else from the administration's NetBIOS, DNS and ARP lookups.
    TRemoteAdminIdentifier(std::shared_ptr<RemoteAdministration> admin, TClientFileSources files,
                           TCommsDeadlines deadlines = {}, Pause pause = {},
                           TAddressResolver resolver = {});

    void Identify(TRemotePCInfo& info, const std::string& name,
                  const std::string& address) override;
    bool InstallClient(TRemotePCInfo& info, const std::string& name,
                       const std::string& address) override;
    bool RemoveClient(TRemotePCInfo& info, const std::string& name,
                      const std::string& address) override;

    // The steps, for the engine and the tests.
    void ResolveAddresses(TRemotePCInfo& info);
    std::uint8_t QueryClientStatus(TRemotePCInfo& info, const std::string& address);
    void CheckAdminShares(TRemotePCInfo& info);
    // Copies the client's files into a folder on the PC; false when an attempted copy failed.
    bool CopyClientFiles(const std::string& unc_folder);
    // Creates (again) and starts the service; the status it ends in (0 on failure).
    std::uint8_t RegisterClientService(TRemotePCInfo& info, const std::string& target,
                                       const std::string& share);

    // The Windows version code of a PC's server information.
    static std::uint8_t OSCodeOf(const RemoteServerInfo& server);

private:
    // The system's message for a code, with the code in hexadecimal after it.
    std::string SystemMessage(std::uint32_t code);
    // The machine the administration calls are addressed to: the UNC name, or the IP.
    static std::string Target(const TRemotePCInfo& info);

    std::shared_ptr<RemoteAdministration> admin_;
    TClientFileSources files_;
    TCommsDeadlines deadlines_;
    Pause pause_;
    TAddressResolver resolver_;
};

} // namespace glx
