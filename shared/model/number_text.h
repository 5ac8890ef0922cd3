#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glx {

// Integer text as the Windows INI readers take it: optional blanks around it, an optional sign and
// decimal digits that fit 32 bits, or "0x"/"0X" and one to eight hex digits (the bit pattern, so
// "0xFFFFFFFF" is -1). Anything else, the empty text included, has no value.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// The text with blanks (space, tab, CR, LF) removed from both ends.
std::string_view TrimBlanks(std::string_view text);

} // namespace glx
