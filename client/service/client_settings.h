#pragma once

#include "shared/model/ini_document.h"

#include <cstdint>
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
    // separated by commas or semicolons). Empty: every peer may connect. Loopback always may.
    std::vector<std::string> allowed_consoles;
    // "Channel": "authenticated" (commands and the server conversation need the site key),
    // "classic" (the open protocol) or empty (authenticated when the site key file is present).
    std::string channel;

    static ClientSettings Read(const IniDocument& ini);
};

} // namespace glx
