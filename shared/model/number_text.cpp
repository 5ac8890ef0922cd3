/*
 * Trims blanks from text and parses strict 32-bit integers in decimal or "0x" hex.
 */
#include "shared/model/number_text.h"

#include <charconv>

namespace glx {

// Strips spaces, tabs, CR and LF at both ends and returns a view into the same buffer, so the
// result lives only as long as the input. An empty or all-blank text gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    text = TrimBlanks(text);
    // Hex needs at least one character after "0x". Up to eight digits are read as unsigned and
    // then reinterpreted, so "0xFFFFFFFF" gives -1; a sign, a blank or a ninth digit fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        if (digits.size() > 8) {
            return std::nullopt;
        }
        std::uint32_t bits = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
        if (ec != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(bits);
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A digit must follow the optional sign, so "", "+", "-+5" and "- 5" all fail.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 10);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    // A magnitude of 2147483648 is accepted only with a minus sign: "-2147483648" gives INT32_MIN,
    // while "2147483648" fails. Larger magnitudes are caught here even when their signed cast
    // wraps.
    if (magnitude > 2147483648ULL || value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace glx
