/*
 * Converts MAC addresses between six bytes and text. Formatting writes two lower-case hexadecimal
 * digits per byte, joined by hyphens. Parsing accepts only that 17-character shape, in either
 * case, with '-' or ':' checked separately at each separator, so the two may be mixed.
 */
#include "platform/network_info.h"

#include <cctype>
#include <cstdio>

namespace glx {

std::string FormatMacAddress(const MacAddress& mac) {
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        char part[4];
        // Four chars hold two digits and the terminator; %02x pads, so 0x0a gives "0a".
        std::snprintf(part, sizeof part, "%02x", static_cast<unsigned>(mac[i]));
        if (i > 0) {
            text += '-';
        }
        text += part;
    }
    return text;
}

std::optional<MacAddress> ParseMacAddress(const std::string& text) {
    // Six bytes of two digits plus five separators make 17 characters.
    if (text.size() != 17) {
        return std::nullopt;
    }
    MacAddress mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        // Byte i starts at i*3 with its separator just before it: byte 2 starts at 6 and its
        // separator is at 5.
        const std::size_t at = i * 3;
        if (i > 0 && text[at - 1] != '-' && text[at - 1] != ':') {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c =
                static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + k])));
            if (c >= '0' && c <= '9') {
                value = value * 16 + (c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value = value * 16 + (c - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        // Two hexadecimal digits give at most 255, so the cast loses nothing.
        mac[i] = static_cast<std::uint8_t>(value);
    }
    return mac;
}

} // namespace glx
