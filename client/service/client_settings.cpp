#include "client/service/client_settings.h"

namespace glx {

namespace {

std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> names;
    std::string name;
    for (char c : text + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

} // namespace

ClientSettings ClientSettings::Read(const IniDocument& ini) {
    ClientSettings s;
    s.comms_port = ini.ReadInteger("Settings", "Comms Port", s.comms_port);
    s.comms_2nd_port = ini.ReadInteger("Settings", "Comms2ndPort", s.comms_2nd_port);
    s.debug = ini.ReadBool("Settings", "Debug", s.debug);
    s.task_debug = ini.ReadBool("Settings", "Task Debug", s.task_debug);
    s.debug_file_size = ini.ReadInteger("Settings", "DebugFileSize", s.debug_file_size);
    s.server_host = ini.ReadString("Server", "Hostname", "");
    s.server_port = ini.ReadInteger("Server", "Port", s.server_port);
    s.allowed_consoles = SplitNames(ini.ReadString("Settings", "Allowed Consoles", ""));
    s.channel = ini.ReadString("Settings", "Channel", "");
    return s;
}

} // namespace glx
