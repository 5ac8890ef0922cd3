/*
 * Chooses between the authenticated channel and the open protocol for the client's commands and
 * server synchronisation, and records a log line for each decision. The setting is lowercased
 * first, and any value other than empty, authenticated or classic is treated as empty. A classic
 * setting wins outright. Otherwise the site key file decides: a usable key selects the
 * authenticated mode with that key. A file that exists but cannot be read, or an authenticated
 * setting with no file, still selects the authenticated mode, but without a key.
 */
#include "client/service/channel_setup.h"

#include "platform/security_control.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace glx {

ChannelChoice ChooseChannel(const std::string& setting, const std::filesystem::path& key_file,
                            SecurityControl& security) {
    ChannelChoice choice;
    std::string wanted = setting;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Example: "Classic" lowercases to classic and is accepted; "tls" is logged and cleared, so it
    // behaves like an empty setting and the key file alone decides.
    if (wanted != "" && wanted != "authenticated" && wanted != "classic") {
        choice.log.push_back("Unknown Channel setting \"" + setting +
                             "\": the site key file decides");
        wanted.clear();
    }
    if (wanted == "classic") {
        choice.log.push_back("Channel=classic: commands use the open protocol, guarded only by "
                             "the Allowed Consoles list");
        return choice;
    }
    std::error_code ec;
    // The error-code overload keeps a failing existence check from throwing; such an error counts
    // as no file.
    const bool present = std::filesystem::exists(key_file, ec);
    if (present) {
        // A failure to restrict access is only logged; the key is still read.
        if (!security.SecureSecretFile(key_file)) {
            choice.log.push_back("Could not restrict access to the site key file " +
                                 key_file.string());
        }
        SiteKeyFileResult read = ReadSiteKeyFile(key_file);
        if (read.key) {
            choice.mode = ChannelMode::Authenticated;
            choice.key = std::move(read.key);
            choice.log.push_back("Site key present: every command and the server "
                                 "synchronisation need the authenticated channel");
            return choice;
        }
        // The mode stays authenticated with no key, so the command server refuses everything
        // rather than falling back to the open protocol.
        choice.mode = ChannelMode::Authenticated;
        choice.log.push_back("The site key cannot be used (" + read.error +
                             "): every command is refused until it is replaced");
        return choice;
    }
    if (wanted == "authenticated") {
        choice.mode = ChannelMode::Authenticated;
        choice.log.push_back("Channel=authenticated but there is no site key file " +
                             key_file.string() + ": every command is refused");
        return choice;
    }
    choice.log.push_back("No site key: commands use the open protocol, guarded only by the "
                         "Allowed Consoles list");
    return choice;
}

} // namespace glx
