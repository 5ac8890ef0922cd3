// The simulated PC's privileges and access lists.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <system_error>

namespace glx {

using sim_detail::EqualNoCase;

// --- SecurityControl ---

bool SimulatedPc::EnablePrivilege(std::string_view name) {
    // The denial list is matched case-insensitively. Otherwise the name is stored as given, and
    // PrivilegeEnabledLocked later matches that exact spelling.
    std::lock_guard lock(mutex_);
    for (const auto& denied : state_.denied_privileges) {
        if (EqualNoCase(denied, name)) {
            return false;
        }
    }
    enabled_privileges_.insert(std::string(name));
    return true;
}

bool SimulatedPc::SecureFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    // The path must be an existing directory. The folder is only recorded in secured_; no
    // permissions change.
    if (state_.secure_fails || !std::filesystem::is_directory(folder)) {
        return false;
    }
    secured_.insert(folder);
    return true;
}

bool SimulatedPc::SecureFile(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    if (state_.secure_fails || !std::filesystem::is_regular_file(file)) {
        return false;
    }
    secured_.insert(file);
    return true;
}

bool SimulatedPc::SecureSecretFile(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    // A missing or non-regular file fails before any permission change.
    if (state_.secure_fails || !std::filesystem::is_regular_file(file)) {
        return false;
    }
    // The simulated PC's service runs as the user that owns its folder: owner-only is the form.
    std::error_code ec;
    // replace sets exactly owner read and write and clears every other bit. An error returns false
    // without recording the file.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    if (ec) {
        return false;
    }
    secured_.insert(file);
    return true;
}

} // namespace glx
