#pragma once

#include "platform/platform_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

enum class RegistryRoot { LocalMachine, Users, CurrentUser };

// Registry keys and values, opened with read and write access and created when missing. Key paths
// are relative to the root, with or without a leading backslash; names compare without case.
class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;
    virtual std::optional<std::string> ReadString(RegistryRoot root, std::string_view key,
                                                  std::string_view name) = 0;
    virtual SysResult WriteString(RegistryRoot root, std::string_view key, std::string_view name,
                                  std::string_view value) = 0;
    virtual std::optional<std::vector<std::uint8_t>>
    ReadBinary(RegistryRoot root, std::string_view key, std::string_view name) = 0;
    virtual SysResult WriteBinary(RegistryRoot root, std::string_view key, std::string_view name,
                                  const std::vector<std::uint8_t>& value) = 0;
    virtual bool KeyExists(RegistryRoot root, std::string_view key) = 0;
    // Creates the key (and its parents) when missing.
    virtual SysResult CreateKey(RegistryRoot root, std::string_view key) = 0;
    // Deletes the key with all its subkeys; success when it did not exist.
    virtual SysResult DeleteTree(RegistryRoot root, std::string_view key) = 0;
};

} // namespace glx
