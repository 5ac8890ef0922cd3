#include "platform/remote/remote_admin.h"

#include "platform/remote/sim_remote_admin.h"

#include <charconv>

namespace glx {

std::unique_ptr<RemoteAdministration> CreateRemoteAdministration(const RemoteAdminOptions& options,
                                                                 std::string& error) {
    switch (options.kind) {
    case RemoteAdminKind::Simulated:
        if (options.fleet_root.empty()) {
            error = "The simulated network needs the fleet's folder";
            return nullptr;
        }
        return std::make_unique<SimRemoteAdministration>(options);
    case RemoteAdminKind::Win32:
        error = "This build has no Windows network administration";
        return nullptr;
    }
    error = "Unknown remote administration backend";
    return nullptr;
}

std::string MachineOfName(std::string_view name) {
    while (!name.empty() && (name.front() == '\\' || name.front() == '/')) {
        name.remove_prefix(1);
    }
    const auto end = name.find_first_of("\\/");
    return std::string(name.substr(0, end));
}

std::optional<UncPath> ParseUncPath(std::string_view text) {
    if (text.size() < 2 || text[0] != '\\' || text[1] != '\\') {
        return std::nullopt;
    }
    text.remove_prefix(2);
    UncPath path;
    auto slash = text.find('\\');
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    path.machine = std::string(text.substr(0, slash));
    text.remove_prefix(slash + 1);
    slash = text.find('\\');
    path.share = std::string(text.substr(0, slash));
    if (path.share.empty()) {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        path.rest = std::string(text.substr(slash + 1));
    }
    return path;
}

bool IsIpv4Address(std::string_view text) {
    int parts = 0;
    while (parts < 4) {
        unsigned value = 0;
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || ptr == begin || value > 255 || ptr - begin > 3) {
            return false;
        }
        ++parts;
        text.remove_prefix(static_cast<std::size_t>(ptr - begin));
        if (parts < 4) {
            if (text.empty() || text.front() != '.') {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

} // namespace glx
