#pragma once

#include <filesystem>
#include <string_view>

namespace glx {

// Privileges of the process and access lists of the client's folders and files.
//
// The access lists are always the restricted form: users may read, the service account and
// administrators have full control. No backend grants everybody full control or removes a list.
class SecurityControl {
public:
    virtual ~SecurityControl() = default;
    // Enables the named privilege ("SeShutdownPrivilege") for the process: true only when the
    // adjustment succeeded and every privilege was assigned.
    virtual bool EnablePrivilege(std::string_view name) = 0;
    // Replaces a folder's access list (inherited by its sub-folders and files). False on failure.
    virtual bool SecureFolder(const std::filesystem::path& folder) = 0;
    // Replaces a file's access list. False on failure.
    virtual bool SecureFile(const std::filesystem::path& file) = 0;
    // Makes a file that holds a secret readable by the service account and administrators only
    // (no access for users). False on failure.
    virtual bool SecureSecretFile(const std::filesystem::path& file) = 0;
};

} // namespace glx
