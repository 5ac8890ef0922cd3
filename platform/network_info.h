#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glx {

using MacAddress = std::array<std::uint8_t, 6>;

// One row of the interface table.
struct InterfaceRow {
    std::uint32_t type = 0; // 6 = Ethernet
    std::vector<std::uint8_t> physical_address;
};

inline constexpr std::uint32_t kInterfaceTypeEthernet = 6;

// The machine's network identity: adapter addresses and the address its servers listen on.
class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    // The adapter status MAC address of every LAN adapter NetBIOS lists; nothing when NetBIOS
    // lists no adapter at all.
    virtual std::optional<std::vector<MacAddress>> NetbiosAdapterAddresses() = 0;
    // The interface table.
    virtual std::vector<InterfaceRow> InterfaceTable() = 0;
    // The local address the command server binds to ("0.0.0.0" = every interface).
    virtual std::string ListenAddress() = 0;
    // The computer's fully qualified DNS name (GetComputerNameEx, DNS fully qualified form);
    // nothing when the system cannot give it.
    virtual std::optional<std::string> DnsFullyQualifiedName() = 0;
    // The computer's NetBIOS name (GetComputerName); nothing when unknown.
    virtual std::optional<std::string> NetBiosName() = 0;
    // The first IPv4 address a host name resolves to, as text; nothing when it does not resolve.
    virtual std::optional<std::string> FirstIPv4Address(const std::string& name) = 0;
    // The host name an address resolves back to; nothing when the reverse lookup fails.
    virtual std::optional<std::string> HostNameOf(const std::string& address) = 0;
};

// "00-16-3e-0a-0b-0c": two lower-case hexadecimal digits per byte, joined by "-".
std::string FormatMacAddress(const MacAddress& mac);
// Reads that form (either case, "-" or ":" between bytes); nothing for any other text.
std::optional<MacAddress> ParseMacAddress(const std::string& text);

} // namespace glx
