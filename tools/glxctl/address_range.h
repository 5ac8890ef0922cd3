#pragma once

#include <optional>
#include <string>
#include <vector>

namespace glx::glxctl {

// The most addresses one range may name.
inline constexpr std::size_t kMaxRangeAddresses = 65536;

// The IPv4 addresses of a range "A-B" (both ends included, A not after B), leaving out addresses
// ending in .0 or .255. Nothing, with `error`, when the text is not such a range or names more
// than kMaxRangeAddresses addresses.
std::optional<std::vector<std::string>> AddressRange(const std::string& text, std::string& error);

} // namespace glx::glxctl
