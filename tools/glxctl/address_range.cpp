/*
 * Expands "FIRST-LAST" into every IPv4 address between the two, both included, except those whose
 * last byte is 0 or 255. Both ends are parsed to host-order integers and checked for order and
 * against kMaxRangeAddresses. The range is then counted upward and formatted back into dotted
 * text.
 */
#include "tools/glxctl/address_range.h"

#include <arpa/inet.h>
#include <cstdint>

namespace glx::glxctl {

namespace {

std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    // Host order lets the range be walked by adding 1 to an integer.
    return ntohl(address.s_addr);
}

std::string FormatIpv4(std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

} // namespace

std::optional<std::vector<std::string>> AddressRange(const std::string& text, std::string& error) {
    const std::size_t dash = text.find('-');
    const auto from = dash == std::string::npos ? std::nullopt : ParseIpv4(text.substr(0, dash));
    const auto to = dash == std::string::npos ? std::nullopt : ParseIpv4(text.substr(dash + 1));
    if (!from || !to || *from > *to) {
        error =
            "a range is FIRST-LAST with two IPv4 addresses, the first not after the last: " + text;
        return std::nullopt;
    }
    // The range holds to - from + 1 addresses, so this rejects any range longer than
    // kMaxRangeAddresses.
    if (*to - *from >= kMaxRangeAddresses) {
        error = "the range " + text + " names more than " + std::to_string(kMaxRangeAddresses) +
                " addresses";
        return std::nullopt;
    }
    std::vector<std::string> addresses;
    for (std::uint64_t value = *from; value <= *to; ++value) {
        const auto last = static_cast<std::uint32_t>(value & 0xFF);
        if (last != 0 && last != 255) {
            addresses.push_back(FormatIpv4(static_cast<std::uint32_t>(value)));
        }
    }
    return addresses;
}

} // namespace glx::glxctl
