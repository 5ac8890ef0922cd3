#pragma once

#include "client/service/command_server.h"
#include "shared/protocol/secure_channel.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glx {

class SecurityControl;

// How the client's command server and server conversation are protected, and why: the lines go
// to the log at start.
struct ChannelChoice {
    ChannelMode mode = ChannelMode::Classic;
    // The site key; absent in the authenticated mode when it is missing or unreadable, and then
    // every command is refused.
    std::optional<SiteKey> key;
    std::vector<std::string> log;
};

// The client's site key file, beside its settings.
inline constexpr const char* kClientSiteKeyFile = "GLXCli.key";

// Chooses the mode from the "Channel" setting and the site key file. The file is made readable by
// the service and administrators only before it is read. A key file that exists but cannot be
// used never falls back to the open protocol.
ChannelChoice ChooseChannel(const std::string& setting, const std::filesystem::path& key_file,
                            SecurityControl& security);

} // namespace glx
