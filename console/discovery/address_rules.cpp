/*
 * Handles IPv4 addresses as host-order 32-bit numbers: parsing strict dotted text, formatting it
 * back, sizing and expanding ranges. On top of these sit the checks and opening values of the Find
 * PCs window. Callers that read stored settings trim the text first, since ParseIPv4 accepts no
 * blanks.
 */
#include "console/discovery/address_rules.h"

#include <algorithm>
#include <cctype>

namespace glx {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<TIPv4> ParseIPv4(std::string_view text) {
    TIPv4 value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned part = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 3) {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        // A part such as "256" has three digits but is over 255, and an empty part has none; both
        // fail.
        if (digits == 0 || part > 255) {
            return std::nullopt;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') {
                return std::nullopt;
            }
            ++i;
        }
    }
    // Any text after the fourth part, such as a blank or a fifth part, makes the parse fail.
    if (i != text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string FormatIPv4(TIPv4 address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
           std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

std::uint64_t RangeSize(TIPv4 first, TIPv4 last) {
    return last < first ? 0 : std::uint64_t{last} - first + 1;
}

std::optional<std::vector<std::string>> AddressRange(const std::string& text, std::string& error) {
    // Splits at the first '-' only; a second dash stays in the last part and makes it fail to
    // parse.
    const std::size_t dash = text.find('-');
    const auto from = dash == std::string::npos ? std::nullopt
                                                : ParseIPv4(std::string_view(text).substr(0, dash));
    const auto to = dash == std::string::npos ? std::nullopt
                                              : ParseIPv4(std::string_view(text).substr(dash + 1));
    // Without a dash both ends stay empty, so the text is refused with the same message.
    if (!from || !to || *from > *to) {
        error =
            "a range is FIRST-LAST with two IPv4 addresses, the first not after the last: " + text;
        return std::nullopt;
    }
    if (RangeSize(*from, *to) > kLargeRangeAddresses) {
        error = "the range " + text + " names more than " + std::to_string(kLargeRangeAddresses) +
                " addresses";
        return std::nullopt;
    }
    std::vector<std::string> addresses;
    for (std::uint64_t value = *from; value <= *to; ++value) {
        const auto last = static_cast<std::uint32_t>(value & 0xFF);
        if (last != 0 && last != 255) {
            addresses.push_back(FormatIPv4(static_cast<TIPv4>(value)));
        }
    }
    return addresses;
}

bool IsLdapRoot(std::string_view text) {
    // Case-sensitive, and the marker may appear anywhere in the text.
    return text.find("LDAP:") != std::string_view::npos ||
           text.find("LDAPS:") != std::string_view::npos;
}

bool IsComputerName(std::string_view name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // The 0x80 test runs before isalnum, so no locale can admit bytes above ASCII.
        return (u < 0x80 && std::isalnum(u)) || c == '-' || c == '_' || c == '.';
    });
}

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

// The neighbourhood choice has no check and is always accepted.
TFindPCsCheck CheckFindPCs(const TFindPCsInput& input) {
    TFindPCsCheck check;
    if (input.style == TScanStyle::Range) {
        const auto from = ParseIPv4(input.from);
        const auto to = ParseIPv4(input.to);
        if (!from || !to || *from > *to) {
            check.message = "Range Incorrect";
            check.focus = TFindPCsFocus::From;
            return check;
        }
    } else if (input.style == TScanStyle::Directory) {
        const std::string_view root = Trim(input.root);
        // Unlike IsLdapRoot, this checks only that the trimmed root begins with "LDAP"
        // (case-sensitive), wherever any colon comes.
        if (root.empty() || !root.starts_with("LDAP")) {
            check.message = "The root needs to be in the LDAP tree";
            check.focus = TFindPCsFocus::Root;
            return check;
        }
    }
    check.accepted = true;
    return check;
}

bool FindEnabled(const TFindPCsInput& input) {
    if (input.style != TScanStyle::Range) {
        return true;
    }
    const auto from = ParseIPv4(input.from);
    const auto to = ParseIPv4(input.to);
    return from && to && *from != 0 && *to != 0;
}

std::string AddressEditorText(std::string_view setting) {
    const auto address = ParseIPv4(Trim(setting));
    return address ? FormatIPv4(*address) : "0.0.0.0";
}

// Stored 1 opens the range choice only when both trimmed addresses parse; 2 opens the
// neighbourhood; 0 and any other value open the directory.
TScanStyle InitialScanStyle(int stored_style, std::string_view ip_start, std::string_view ip_end) {
    switch (stored_style) {
    case 1:
        return ParseIPv4(Trim(ip_start)) && ParseIPv4(Trim(ip_end)) ? TScanStyle::Range
                                                                    : TScanStyle::Directory;
    case 2:
        return TScanStyle::Neighbourhood;
    default:
        return TScanStyle::Directory;
    }
}

std::string InitialRootText(std::string_view domain_name) {
    return IsLdapRoot(domain_name) ? std::string(domain_name) : std::string();
}

} // namespace glx
