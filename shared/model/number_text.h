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

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace glx
