#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace glx {

// The file version of a Windows program image: the four numbers of the fixed part of its version
// resource, joined by dots ("3.2.0.1"). Nothing when the bytes are not a PE image with a version
// resource. Every offset and count in the image is checked against its size before it is used.
std::optional<std::string> PeFileVersion(std::span<const std::uint8_t> image);

// The largest program file PeFileVersionOfFile reads.
inline constexpr std::uintmax_t kMaxPeFileSize = 64u * 1024u * 1024u;

// PeFileVersion of a file; nothing when it cannot be read or is larger than kMaxPeFileSize.
std::optional<std::string> PeFileVersionOfFile(const std::filesystem::path& file);

} // namespace glx
