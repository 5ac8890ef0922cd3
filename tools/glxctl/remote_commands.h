#pragma once

#include "console/engine/manager_engine.h"
#include "tools/glxctl/command_context.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace glx::glxctl {

// The administration of the real network's Windows PCs (SMB and DCE/RPC); null with `error` when
// this build has none.
std::shared_ptr<RemoteAdministration> NetworkAdministration(std::string& error);

// Has the backend act as the console's domain account ("Domain Login", "Domain Password"), and
// say on the error stream what it could not do (an ARP request without the right to send it).
void UseDomainAccount(RemoteAdministration& admin, const TConsoleSettings& settings,
                      CommandContext& context);

// False, after saying so, when the program folder holds no GLXCli.exe to deliver; a missing
// GLXVSW.exe is only noted.
bool CheckClientPrograms(const std::filesystem::path& program_folder, CommandContext& context);

// Identifies each PC as a poll does and prints what the console learns: whether it answers, its
// Windows, addresses, admin shares, client status, and the error with its code. Returns the number
// of PCs that did not answer or refused.
int IdentifyPcs(TManagerEngine& engine, std::shared_ptr<RemoteAdministration> admin,
                const std::vector<std::string>& names, CommandContext& context);

} // namespace glx::glxctl
