/*
 * Reads the client's settings document into a ClientSettings value and finds a file whatever the
 * case of its name. Read gives each key the struct's own default as its fallback and splits the
 * two console lists into names. FileIgnoringCase returns an existing path unchanged and otherwise
 * scans the folder for a name that differs only in case.
 */
#include "client/service/client_settings.h"

#include <algorithm>
#include <cctype>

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

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::filesystem::path FileIgnoringCase(const std::filesystem::path& file) {
    std::error_code ec;
    // An existing path is returned as given without scanning the folder.
    if (std::filesystem::exists(file, ec)) {
        return file;
    }
    const std::string wanted = file.filename().string();
    std::filesystem::directory_iterator entries(file.parent_path(), ec);
    // A folder that cannot be read ends the scan and the name comes back as given; among several
    // names that differ only in case, the first the iterator yields wins.
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        if (EqualIgnoringCase(entries->path().filename().string(), wanted)) {
            return entries->path();
        }
    }
    return file;
}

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
    s.installing_console = SplitNames(ini.ReadString("Settings", "Installing Console", ""));
    s.wake_port = ini.ReadInteger("Wake On Lan", "Wake Port", s.wake_port);
    s.channel = ini.ReadString("Settings", "Channel", "");
    return s;
}

} // namespace glx
