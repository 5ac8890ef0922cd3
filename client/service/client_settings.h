#pragma once

#include "shared/model/ini_document.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glx {

// The client's settings file GLXCli.INI, read once at start-up; missing keys take the defaults.
struct ClientSettings {
    std::int32_t comms_port = 6960;
    std::int32_t comms_2nd_port = 6940;
    bool debug = false;
    bool task_debug = false;
    std::int32_t debug_file_size = 2048000;
    std::string server_host;
    std::int32_t server_port = 6980;
    // The consoles that may use the command server ("Allowed Consoles", addresses or host names
    // separated by commas or semicolons). Empty or blank: only the installing console.
    std::vector<std::string> allowed_consoles;
    // The console that installed the client, as it named itself ("Installing Console", the same
    // form); empty when the client was set up by other means.
    std::vector<std::string> installing_console;
    // The port the console sends wake-ups to ("Wake Port" of [Wake On Lan]); a relayed wake-up
    // may use it, 7 or 9.
    std::int32_t wake_port = 7;
    // "Channel": "authenticated" (commands and the server conversation need the site key),
    // "classic" (the open protocol) or empty (authenticated when the site key file is present).
    std::string channel;

    static ClientSettings Read(const IniDocument& ini);
};

// The file of that name in its folder whatever the case of the name, as Windows finds it (the
// console installs "GLXCli.ini"); the name as given when there is none. Matters only where file
// names are case-sensitive (a simulated PC).
std::filesystem::path FileIgnoringCase(const std::filesystem::path& file);

} // namespace glx
