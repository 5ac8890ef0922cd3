#pragma once

#include "console/engine/remote_pc_info.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace glx {

// How the poll learns about a PC: through its client alone ("client"), through the network's
// remote administration, its server information, shares and service manager ("remote"), or the
// client for PCs on this machine's loopback addresses (the simulated fleet) and the remote
// administration for every other PC ("auto", the default). Config.ini [Poll] "Identify".
enum class TIdentifyMode { Client, Remote, Auto };

// "client", "remote" or "auto" in any case; nothing for another text.
std::optional<TIdentifyMode> ParseIdentifyMode(std::string_view text);
const char* IdentifyModeName(TIdentifyMode mode);

// An address (or name) on this machine's loopback: 127.0.0.0/8, ::1 or "localhost".
bool IsLoopbackAddress(std::string_view address);

// Identifies each PC, and installs or removes its client, the way the mode chooses, asked afresh
// for every PC (the client protocol alone cannot install: its PCs fail as they always did).
class TChoosingIdentifier final : public IPCIdentifier {
public:
    TChoosingIdentifier(std::function<TIdentifyMode()> mode, std::unique_ptr<IPCIdentifier> client,
                        std::unique_ptr<IPCIdentifier> remote);

    void Identify(TRemotePCInfo& info, const std::string& name,
                  const std::string& address) override;
    bool InstallClient(TRemotePCInfo& info, const std::string& name,
                       const std::string& address) override;
    bool RemoveClient(TRemotePCInfo& info, const std::string& name,
                      const std::string& address) override;

    // The identifier a PC at this name and address is identified with.
    IPCIdentifier& For(const std::string& name, const std::string& address) const;

private:
    std::function<TIdentifyMode()> mode_;
    std::unique_ptr<IPCIdentifier> client_;
    std::unique_ptr<IPCIdentifier> remote_;
};

} // namespace glx
