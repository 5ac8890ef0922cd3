/*
 * Builds Wake-on-LAN magic packets, picks where to send them, sends them and then watches for the
 * PC to come up. The text helpers turn MAC and IPv4 text into bytes and host-order numbers.
 * WakeSubnetOf picks the PC's mask from the client's reported mask, then the console's interfaces,
 * then /24. WakePC fills a missing MAC through the lookup and tries a relay when the console is
 * off the PC's subnet. It then sends a directed and a limited broadcast through the IWakeSender,
 * each counted on its own. WatchForWake afterwards polls the client's port until it answers, time
 * runs out or cancel is set.
 */
#include "console/engine/wake_on_lan.h"

#include "console/data/translate.h"
#include "console/engine/remote_comms.h"
#include "shared/model/number_text.h"

#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/socket_base.hpp>
#include <exception>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <thread>

namespace glx {

MacAddress WakeMacFromText(std::string_view text) {
    MacAddress mac{};
    const std::string_view trimmed = TrimBlanks(text);
    // Six two-digit pairs and five separators make 17 characters, as in "AA:BB:CC:DD:EE:FF".
    if (trimmed.size() != 17) {
        return mac;
    }
    // Pair i starts at i*3, so the last pair is read from indices 15 and 16.
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(trimmed[i * 3]);
        const int low = HexDigit(trimmed[i * 3 + 1]);
        // A negative from HexDigit on either digit zeroes the byte; "1F" gives 1*16+15 = 31.
        mac[i] = high < 0 || low < 0 ? 0 : static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::string MagicPacket(const MacAddress& mac) {
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i) {
        packet.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    }
    return packet;
}

std::string DirectedBroadcastAddress(std::string_view ip) {
    const auto dot = ip.rfind('.');
    const std::string_view head =
        dot == std::string_view::npos ? std::string_view() : ip.substr(0, dot + 1);
    return std::string(head) + "255";
}

std::optional<std::uint32_t> IPv4Number(std::string_view text) {
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(std::string(text), ec);
    if (ec) {
        return std::nullopt;
    }
    return address.to_uint();
}

std::string IPv4Text(std::uint32_t value) {
    return asio::ip::address_v4(value).to_string();
}

std::vector<TLocalSubnet> ConsoleSubnets() {
    std::vector<TLocalSubnet> subnets;
    ifaddrs* interfaces = nullptr;
    // When the interface list cannot be read, the result is an empty list rather than an error.
    if (::getifaddrs(&interfaces) != 0) {
        return subnets;
    }
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // Entries with no address or mask, non-IPv4 families and interfaces that are down are
        // skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        // ntohl puts both values in host order, so they compare directly with IPv4Number results.
        subnets.push_back({ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr)});
    }
    ::freeifaddrs(interfaces);
    return subnets;
}

namespace {

bool Contiguous(std::uint32_t mask) {
    const std::uint32_t host = ~mask;
    return mask != 0 && (host & (host + 1)) == 0;
}

} // namespace

bool UsableClientMask(std::string_view client_mask, bool allow_wide) {
    const auto reported = IPv4Number(TrimBlanks(client_mask));
    if (!reported || !Contiguous(*reported)) {
        return false;
    }
    constexpr std::uint32_t kNarrowest = ~((1u << (32 - kWidestClientMaskBits)) - 1u);
    return allow_wide || (*reported & kNarrowest) == kNarrowest;
}

std::optional<TWakeSubnet> WakeSubnetOf(std::string_view ip, std::string_view client_mask,
                                        const std::vector<TLocalSubnet>& console_subnets,
                                        bool allow_wide_client_mask) {
    const auto address = IPv4Number(TrimBlanks(ip));
    if (!address) {
        return std::nullopt;
    }
    const auto contiguous = Contiguous;
    std::optional<std::uint32_t> mask;
    // A client mask is only parsed when usable, so a refused one behaves as if none was reported.
    if (UsableClientMask(client_mask, allow_wide_client_mask)) {
        mask = IPv4Number(TrimBlanks(client_mask));
    }
    bool on_console_subnet = false;
    for (const TLocalSubnet& local : console_subnets) {
        if (contiguous(local.mask) && (local.address & local.mask) == (*address & local.mask)) {
            // Without a client mask, the first matching interface's mask is adopted and the loop
            // ends. With one, the console counts as on the subnet only if its interface has that
            // same mask, so the search goes on.
            on_console_subnet = !mask || *mask == local.mask;
            if (!mask) {
                mask = local.mask;
            }
            if (on_console_subnet) {
                break;
            }
        }
    }
    TWakeSubnet subnet;
    // /24 default when neither the client nor any interface gave a mask.
    subnet.mask = mask.value_or(0xFFFFFF00u);
    subnet.network = *address & subnet.mask;
    subnet.broadcast = IPv4Text(subnet.network | ~subnet.mask);
    subnet.console_on_it = on_console_subnet;
    return subnet;
}

void UdpWakeSender::Send(const std::string& address, std::uint16_t port, std::string_view datagram,
                         bool broadcast) {
    // Each call opens its own context and socket, which close on return. make_address_v4 and
    // send_to throw on a bad address or a failed send.
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    if (broadcast) {
        socket.set_option(asio::socket_base::broadcast(true));
    }
    const asio::ip::udp::endpoint target(asio::ip::make_address_v4(address), port);
    socket.send_to(asio::buffer(datagram.data(), datagram.size()), target);
}

// Only a reference to the sender is kept, so the sender must outlive this object.
TWakeOnLan::TWakeOnLan(IWakeSender& sender, TWakeTargets targets, MacLookup lookup)
    : sender_(sender), targets_(std::move(targets)), lookup_(std::move(lookup)) {}

void TWakeOnLan::SendDirectedWake(std::string_view ip, std::string_view mac, std::uint16_t port) {
    const std::string_view trimmed_ip = TrimBlanks(ip);
    if (TrimBlanks(mac).empty() || trimmed_ip.empty()) {
        return;
    }
    // An empty client mask means the mask comes from the console's interfaces, or /24.
    sender_.Send(DirectedTarget(trimmed_ip, WakeSubnetOf(trimmed_ip, {}, ConsoleSubnets())), port,
                 MagicPacket(WakeMacFromText(mac)), true);
}

std::string TWakeOnLan::DirectedTarget(std::string_view ip,
                                       const std::optional<TWakeSubnet>& subnet) const {
    // A replacement directed target wins over any computed subnet; without a subnet, the
    // dotted-text rule is used.
    if (targets_.directed) {
        return targets_.directed(ip);
    }
    return subnet ? subnet->broadcast : DirectedBroadcastAddress(ip);
}

void TWakeOnLan::SendBroadcastWake(std::string_view mac, std::uint16_t port) {
    sender_.Send(targets_.broadcast, port, MagicPacket(WakeMacFromText(mac)), true);
}

bool TWakeOnLan::WakePC(TComputer& computer, std::uint16_t port, const TWakeRoute& route) {
    const std::string ip = computer.IPAddress().trimmed().toStdString();
    // The lookup runs only when no MAC is stored. A found MAC is written into the computer, so the
    // next wake does not look it up again.
    if (computer.MACAddress().trimmed().isEmpty() && lookup_) {
        std::string found;
        if (lookup_(ip, found) && !found.empty()) {
            computer.SetMACAddress(QString::fromStdString(found));
        }
    }
    const std::string mac = computer.MACAddress().trimmed().toStdString();
    if (mac.empty()) {
        computer.AddHistory(Tr("No Mac Address stored - cannot Auto-Wake"));
        return false;
    }
    computer.AddHistory(Tr("Sending Wake on Lan message"));
    // Warns only when the mask is contiguous but wider than /16 and wide masks are off. An empty
    // or malformed mask gets no message.
    if (!TrimBlanks(route.client_mask).empty() &&
        !UsableClientMask(route.client_mask, route.allow_wide_client_mask) &&
        UsableClientMask(route.client_mask, true)) {
        computer.AddHistory(
            Tr("The subnet mask %1 its client reported is wider than /%2: not used for the "
               "wake-up")
                .arg(QString::fromStdString(route.client_mask))
                .arg(kWidestClientMaskBits));
    }
    // Without an IP there is no subnet, so neither a relay nor a directed packet is tried. An
    // empty console_subnets function counts as no interfaces.
    const auto subnet = ip.empty()
                            ? std::nullopt
                            : WakeSubnetOf(ip, route.client_mask,
                                           route.console_subnets ? route.console_subnets()
                                                                 : std::vector<TLocalSubnet>{},
                                           route.allow_wide_client_mask);
    if (subnet && !subnet->console_on_it && route.relay) {
        // Routers keep the console's broadcasts off that subnet: a PC there sends it.
        if (const auto relay = route.relay(computer, *subnet)) {
            computer.AddHistory(Tr("Wake on Lan message sent through %1").arg(*relay));
            return true;
        }
        computer.AddHistory(Tr("No PC on subnet %1 relayed the wake-up; the console sends it")
                                .arg(QString::fromStdString(subnet->broadcast)));
    }
    // Computed before either attempt, so the failure message names the same target that the send
    // used.
    const std::string directed = ip.empty() ? std::string() : DirectedTarget(ip, subnet);
    int sent = 0;
    // Each packet on its own: a subnet the console may not broadcast to must not keep the PC from
    // the limited broadcast, nor the other way round.
    auto attempt = [&](const std::string& target, const std::function<void()>& send) {
        try {
            send();
            ++sent;
        } catch (const std::exception& error) {
            computer.AddHistory(
                Tr("Wake on Lan message to %1 failed: %2")
                    .arg(QString::fromStdString(target), QString::fromLocal8Bit(error.what())));
        }
    };
    if (!ip.empty()) {
        attempt(directed,
                [&] { sender_.Send(directed, port, MagicPacket(WakeMacFromText(mac)), true); });
    }
    // Runs even when the directed send threw.
    attempt(targets_.broadcast, [&] { SendBroadcastWake(mac, port); });
    // True if either packet went out; both failures leave only history lines.
    return sent > 0;
}

} // namespace glx

namespace glx {

TWakeWatch WatchForWake(const std::string& host, std::uint16_t port, std::chrono::seconds timeout,
                        const Clock& clock, const std::atomic<bool>* cancel) {
    const auto start = clock.Monotonic();
    // Whole seconds, truncated.
    auto elapsed = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(clock.Monotonic() - start).count());
    };
    TCommsDeadlines deadlines;
    // Short deadlines keep each attempt near the one-second pace.
    deadlines.connect = std::chrono::milliseconds(1000);
    deadlines.greeting = std::chrono::milliseconds(3000);
    for (;;) {
        const auto attempt = clock.Monotonic();
        // A new client per attempt, so no state from a failed connect carries over.
        TRemoteCommsClass comms(deadlines);
        comms.Host = host;
        comms.Port = port;
        // A client that greets is up, whether or not this watch may talk to it.
        if (comms.Connect() || comms.Greeted()) {
            return {true, elapsed()};
        }
        // Checked after the attempt, so even a zero timeout makes one try. cancel is read once per
        // round.
        if (clock.Monotonic() - start >= timeout || (cancel && *cancel)) {
            return {false, elapsed()};
        }
        // One attempt a second: a refused connect returns at once.
        const auto next = attempt + std::chrono::seconds(1);
        // An attempt that took a second or more leads straight into the next one.
        if (clock.Monotonic() < next) {
            std::this_thread::sleep_for(next - clock.Monotonic());
        }
    }
}

} // namespace glx
