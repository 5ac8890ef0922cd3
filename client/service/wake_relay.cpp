/*
 * Relays Wake-on-LAN magic packets for allowed consoles to the directed broadcast address of this
 * PC's subnet. Handle checks a request in order (peer, MAC, port, subnet) and only then takes a
 * slot from the per-console sliding window in TakeToken, so a refused request never uses up a
 * console's allowance. Address parsing is strict four-part dotted IPv4. The mask comes from the
 * local interface through a replaceable lookup, and the packet goes out through a replaceable
 * sender; both default to the functions here.
 */
#include "client/service/wake_relay.h"

#include "platform/network_info.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/socket_base.hpp>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace glx {

namespace {

// Exactly four decimal parts of 0 to 255. Checked here rather than by the system's parser: the
// Windows one also takes the old short forms ("10.1.2" is 10.1.0.2).
std::optional<std::uint32_t> ParseIPv4(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        std::uint32_t number = 0;
        std::size_t digits = 0;
        // At most three digits a part: "1234" reads 123, then finds no dot and fails.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            number = number * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || number > 255) {
            return std::nullopt;
        }
        value = (value << 8) | number;
    }
    // Text after the fourth part, as in "1.2.3.4.5", fails.
    if (at != text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string IPv4Text(std::uint32_t value) {
    return asio::ip::address_v4(value).to_string();
}

void SendBroadcast(const std::string& address, std::uint16_t port, std::string_view datagram) {
    // A fresh io_context and socket for each datagram. send_to is synchronous and throws on error,
    // which Handle turns into a FAIL reply.
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    // Sending to a broadcast address needs the broadcast option on the socket.
    socket.set_option(asio::socket_base::broadcast(true));
    socket.send_to(asio::buffer(datagram.data(), datagram.size()),
                   asio::ip::udp::endpoint(asio::ip::make_address_v4(address), port));
}

// Strips only spaces and tabs; text of nothing but those gives an empty string.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::optional<std::string> InterfaceMaskOf(const std::string& address) {
    const auto wanted = ParseIPv4(address);
    if (!wanted) {
        return std::nullopt;
    }
#ifdef _WIN32
    // Winsock's interface list carries each address with its mask on every Windows version.
    SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET) {
        return std::nullopt;
    }
    std::vector<INTERFACE_INFO> list(64);
    DWORD bytes = 0;
    const int result = ::WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(),
                                  static_cast<DWORD>(list.size() * sizeof(INTERFACE_INFO)), &bytes,
                                  nullptr, nullptr);
    ::closesocket(probe);
    if (result != 0) {
        return std::nullopt;
    }
    // Only the entries the call filled are scanned, and addresses are compared in host order after
    // ntohl.
    for (std::size_t i = 0; i < bytes / sizeof(INTERFACE_INFO); ++i) {
        const auto& entry = list[i];
        if (entry.iiAddress.Address.sa_family == AF_INET &&
            ntohl(entry.iiAddress.AddressIn.sin_addr.s_addr) == *wanted) {
            return IPv4Text(ntohl(entry.iiNetmask.AddressIn.sin_addr.s_addr));
        }
    }
    return std::nullopt;
#else
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> mask;
    // Entries without an address or mask, and non-IPv4 ones, are skipped; the first interface
    // holding the address decides.
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) == *wanted) {
            const auto* bits = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
            mask = IPv4Text(ntohl(bits->sin_addr.s_addr));
            break;
        }
    }
    ::freeifaddrs(interfaces);
    return mask;
#endif
}

std::optional<std::string> SubnetBroadcast(const std::string& address, const std::string& mask) {
    const auto ip = ParseIPv4(address);
    const auto bits = ParseIPv4(mask);
    if (!ip || !bits) {
        return std::nullopt;
    }
    // A mask is ones then zeros: its complement plus one is a power of two.
    const std::uint32_t host = ~*bits;
    if ((host & (host + 1)) != 0) {
        return std::nullopt;
    }
    return IPv4Text(*ip | host);
}

// An empty sender or lookup falls back to SendBroadcast or InterfaceMaskOf.
TWakeRelay::TWakeRelay(const Clock& clock, Sender sender, MaskLookup mask)
    : clock_(clock), sender_(sender ? std::move(sender) : Sender(SendBroadcast)),
      mask_(mask ? std::move(mask) : MaskLookup(InterfaceMaskOf)) {}

bool TWakeRelay::TakeToken(const std::string& console) {
    std::lock_guard lock(mutex_);
    const auto now = clock_.Monotonic();
    // Timestamps older than the window are dropped for every console first, and consoles left with
    // none are forgotten, so places under the 64-console cap free up as windows pass.
    for (auto it = recent_.begin(); it != recent_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= kWindow) {
            times.pop_front();
        }
        it = times.empty() ? recent_.erase(it) : std::next(it);
    }
    auto found = recent_.find(console);
    if (found == recent_.end()) {
        if (recent_.size() >= kMaxConsoles) {
            return false;
        }
        found = recent_.emplace(console, std::deque<std::chrono::steady_clock::time_point>{}).first;
    }
    // Trace: with kBurst 10, a console's eleventh request within 60 s is refused. Once its first
    // request is 60 s old, it is pruned and a new request fits.
    if (found->second.size() >= static_cast<std::size_t>(kBurst)) {
        return false;
    }
    found->second.push_back(now);
    return true;
}

std::string TWakeRelay::Handle(std::string_view argument, const std::string& peer,
                               const std::string& local_address, const PeerCheck& allowed) {
    // An empty check refuses every peer.
    if (!allowed || !allowed(peer)) {
        return "FAIL: not an allowed console";
    }
    const std::string text = Trimmed(argument);
    const auto blank = text.find(' ');
    // The MAC is the first word; with no blank, substr takes the whole text.
    const auto mac = ParseMacAddress(text.substr(0, blank));
    if (!mac) {
        return "FAIL: not a MAC address";
    }
    std::uint16_t port = kDefaultPort;
    if (blank != std::string::npos) {
        const std::string port_text = Trimmed(std::string_view(text).substr(blank));
        char* end = nullptr;
        // The port text must be a whole number from 1 to 65535: "9" passes, "9 x" leaves text
        // after the number, and "0" is out of range.
        const long value = std::strtol(port_text.c_str(), &end, 10);
        if (port_text.empty() || *end != '\0' || value < 1 || value > 65535) {
            return "FAIL: not a port";
        }
        port = static_cast<std::uint16_t>(value);
    }
    // Only where wake-ups are expected: a relay must not become a way to send to any port.
    if (port != 7 && port != 9 && port != wake_port_) {
        return "FAIL: not the wake port";
    }
    if (*mac == MacAddress{} || *mac == MacAddress{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) {
        return "FAIL: not a MAC address";
    }
    // Only this PC's own segment: the subnet of the address the console reached it on. Without
    // the interface's mask the class-C subnet is assumed.
    const auto found = mask_(local_address);
    const auto target = SubnetBroadcast(local_address, found.value_or("255.255.255.0"));
    if (!target) {
        return "FAIL: no IPv4 address to broadcast from";
    }
    // The allowance is taken only after every check has passed; a send that then fails still
    // counts against it.
    if (!TakeToken(peer)) {
        return "FAIL: too many wake-up requests, try again later";
    }
    // Six 0xFF bytes, then the MAC sixteen times: 6 + 16 × 6 = 102 bytes, the Wake-on-LAN magic
    // packet.
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i) {
        packet.append(reinterpret_cast<const char*>(mac->data()), mac->size());
    }
    try {
        sender_(*target, port, packet);
    } catch (const std::exception& error) {
        return std::string("FAIL: ") + error.what();
    }
    return "OK";
}

} // namespace glx
