// The simulated PC's registry, kept in the readable file Registry.ini.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <string>

namespace glx {

using sim_detail::Lower;

namespace {

// This maps a root to its section prefix in the file. A value outside the enum falls back to HKLM.
std::string RootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::LocalMachine:
        return "HKLM";
    case RegistryRoot::Users:
        return "HKU";
    case RegistryRoot::CurrentUser:
        return "HKCU";
    }
    return "HKLM";
}

// Leading and trailing backslashes are stripped, so (Users, "\\a\\b\\") and (Users, "a\\b") both
// give "HKU\\a\\b". An empty key gives the bare root name. Letter case is kept; only KeyExists and
// DeleteTree compare in lower case.
std::string KeyPath(RegistryRoot root, std::string_view key) {
    std::string path = RootName(root);
    std::string_view rest = key;
    while (!rest.empty() && rest.front() == '\\') {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.back() == '\\') {
        rest.remove_suffix(1);
    }
    if (!rest.empty()) {
        path += '\\';
        path += rest;
    }
    return path;
}

// A value's name in the registry file: "@" stands for the default value.
std::string ValueName(std::string_view name) {
    // A value literally named "@" therefore shares the slot of the default value.
    return name.empty() ? "@" : std::string(name);
}

// Only lower-case digits are used. ReadBinary accepts only these, so upper-case hex in the file
// makes a value unreadable.
constexpr char kHex[] = "0123456789abcdef";

} // namespace

// --- RegistryAccess ---

std::optional<std::string> SimulatedPc::ReadRegistryValue(RegistryRoot root, std::string_view key,
                                                          std::string_view name) {
    std::lock_guard lock(mutex_);
    const std::string section = KeyPath(root, key);
    const std::string value_name = ValueName(name);
    // Existence is checked first because ReadString's default "" cannot tell an empty stored value
    // from an absent one.
    if (!registry_.ValueExists(section, value_name)) {
        return std::nullopt;
    }
    return registry_.ReadString(section, value_name, "");
}

SysResult SimulatedPc::WriteRegistryValue(RegistryRoot root, std::string_view key,
                                          std::string_view name, const std::string& stored) {
    std::lock_guard lock(mutex_);
    // registry_fails is checked before the comparison, so even an unchanged write fails while
    // failures are switched on.
    if (state_.registry_fails) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    const std::string section = KeyPath(root, key);
    const std::string value_name = ValueName(name);
    if (registry_.ValueExists(section, value_name) &&
        registry_.ReadString(section, value_name, "") == stored) {
        return SysResult::Success(); // the file already holds it
    }
    registry_.WriteString(section, value_name, stored);
    SaveRegistryLocked();
    return SysResult::Success();
}

std::optional<std::string> SimulatedPc::ReadString(RegistryRoot root, std::string_view key,
                                                   std::string_view name) {
    auto stored = ReadRegistryValue(root, key, name);
    // Values carry a type prefix. Anything not starting with "sz:", such as a hex value, reads as
    // absent here.
    if (!stored || stored->rfind("sz:", 0) != 0) {
        return std::nullopt;
    }
    return stored->substr(3);
}

SysResult SimulatedPc::WriteString(RegistryRoot root, std::string_view key, std::string_view name,
                                   std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return SysResult::Failure(win_error::kInvalidParameter); // the registry file keeps lines
    }
    return WriteRegistryValue(root, key, name, "sz:" + std::string(value));
}

std::optional<std::vector<std::uint8_t>>
SimulatedPc::ReadBinary(RegistryRoot root, std::string_view key, std::string_view name) {
    auto stored = ReadRegistryValue(root, key, name);
    // With the four-character "hex:" prefix, an even total length means whole byte pairs. For
    // example, "hex:0a1" (7 characters) is rejected.
    if (!stored || stored->rfind("hex:", 0) != 0 || stored->size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    // Any character that is not a lower-case hex digit makes the whole value unreadable.
    for (std::size_t i = 4; i + 1 < stored->size(); i += 2) {
        const auto hi = std::string_view(kHex).find((*stored)[i]);
        const auto lo = std::string_view(kHex).find((*stored)[i + 1]);
        if (hi == std::string_view::npos || lo == std::string_view::npos) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

SysResult SimulatedPc::WriteBinary(RegistryRoot root, std::string_view key, std::string_view name,
                                   const std::vector<std::uint8_t>& value) {
    std::string text = "hex:";
    for (std::uint8_t b : value) {
        // The high nibble is written first. For example, byte 0xA5 becomes "a5".
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return WriteRegistryValue(root, key, name, text);
}

bool SimulatedPc::KeyExists(RegistryRoot root, std::string_view key) {
    std::lock_guard lock(mutex_);
    // Keys are compared case-insensitively. A key exists if its own section or any descendant's
    // section does, so a parent without values still counts. The trailing backslash stops
    // "HKU\\ab" from matching "HKU\\abc".
    const std::string path = Lower(KeyPath(root, key));
    for (const auto& section : registry_.ReadSections()) {
        const std::string name = Lower(section);
        if (name == path || name.rfind(path + "\\", 0) == 0) {
            return true;
        }
    }
    return false;
}

SysResult SimulatedPc::CreateKey(RegistryRoot root, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (state_.registry_fails) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    const std::string section = KeyPath(root, key);
    // An existing key is left untouched. A new one is created by writing and then deleting a
    // placeholder default value.
    if (!registry_.SectionExists(section)) {
        // A key without values is a section without entries.
        registry_.WriteString(section, "@", "");
        registry_.DeleteKey(section, "@");
        SaveRegistryLocked();
    }
    return SysResult::Success();
}

SysResult SimulatedPc::DeleteTree(RegistryRoot root, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (state_.registry_fails) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    // The key and all its descendants are removed case-insensitively. A missing key still
    // succeeds, and the file is saved only if something was erased.
    const std::string path = Lower(KeyPath(root, key));
    bool erased = false;
    for (const auto& section : registry_.ReadSections()) {
        const std::string name = Lower(section);
        if (name == path || name.rfind(path + "\\", 0) == 0) {
            registry_.EraseSection(section);
            erased = true;
        }
    }
    if (erased) {
        SaveRegistryLocked();
    }
    return SysResult::Success();
}

} // namespace glx
