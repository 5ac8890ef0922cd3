#pragma once

#include "console/data/computer.h"
#include "platform/network_info.h"
#include "shared/model/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// The MAC address of a MAC text as the wake-up takes it: after trimming, exactly 17 characters
// with a two-digit hexadecimal pair at positions 1, 4, 7, 10, 13 and 16 (the separators between
// them are not checked). Any other length gives 00-00-00-00-00-00; a pair that is not hexadecimal
// gives 0 for its byte.
MacAddress WakeMacFromText(std::string_view text);
// The magic packet: six 0xFF bytes and the MAC sixteen times (102 bytes).
std::string MagicPacket(const MacAddress& mac);
// The class-C broadcast address of an IPv4 address's subnet: the text up to and including its
// last "." followed by "255" ("192.168.5.23" gives "192.168.5.255").
std::string DirectedBroadcastAddress(std::string_view ip);

// One IPv4 subnet of this machine's interfaces.
struct TLocalSubnet {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};
// The IPv4 subnets of this machine's interfaces that are up.
std::vector<TLocalSubnet> ConsoleSubnets();
// A dotted IPv4 address as a number; nothing for any other text.
std::optional<std::uint32_t> IPv4Number(std::string_view text);
std::string IPv4Text(std::uint32_t value);

// The subnet a wake-up for a PC goes to.
struct TWakeSubnet {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
    std::string broadcast;      // the subnet's directed broadcast address
    bool console_on_it = false; // one of the console's interfaces is on that subnet
};
// The shortest mask a client may report for its subnet's broadcast unless wider ones are allowed:
// a PC must not turn the console's wake-up into a broadcast over a whole /8.
inline constexpr int kWidestClientMaskBits = 16;
// Whether a mask a client reported may be used (contiguous, and /16 or longer unless `allow_wide`).
bool UsableClientMask(std::string_view client_mask, bool allow_wide);

// The PC's subnet: from the mask its client reported (when UsableClientMask); otherwise the mask
// of the console's interface on the PC's subnet; otherwise the class-C subnet. Nothing when ip is
// not a dotted IPv4 address.
std::optional<TWakeSubnet> WakeSubnetOf(std::string_view ip, std::string_view client_mask,
                                        const std::vector<TLocalSubnet>& console_subnets,
                                        bool allow_wide_client_mask = false);

// How a wake-up finds a PC's subnet, and who may send it there.
struct TWakeRoute {
    // The mask the PC's client reported; empty when unknown.
    std::string client_mask;
    // A reported mask wider than /16 may be used ([Wake On Lan] "Wide Subnet Broadcasts").
    bool allow_wide_client_mask = false;
    std::function<std::vector<TLocalSubnet>()> console_subnets = ConsoleSubnets;
    // Asks a PC on the target's subnet (not the console's) to send the packet there; the name of
    // the PC that did, or nothing when none did. Adds to the PC's history what it tried.
    std::function<std::optional<QString>(TComputer& pc, const TWakeSubnet& subnet)> relay;
};

// Sends one UDP datagram. The real sender is UdpWakeSender; tests record instead.
class IWakeSender {
public:
    virtual ~IWakeSender() = default;
    // broadcast: the socket may send to a broadcast address. Errors of the socket layer throw.
    virtual void Send(const std::string& address, std::uint16_t port, std::string_view datagram,
                      bool broadcast) = 0;
};

// Sends over a real UDP socket (IPv4).
class UdpWakeSender final : public IWakeSender {
public:
    void Send(const std::string& address, std::uint16_t port, std::string_view datagram,
              bool broadcast) override;
};

// Where the wake-up packets go: the PC's subnet broadcast and the limited broadcast. Both can be
// replaced (tests point them at loopback, so nothing leaves the machine).
struct TWakeTargets {
    // Empty: the PC's subnet broadcast by the route's rule.
    std::function<std::string(std::string_view ip)> directed;
    std::string broadcast = "255.255.255.255";
};

// Wakes PCs with magic packets: the directed subnet broadcast and the limited broadcast.
class TWakeOnLan {
public:
    // Asks the ARP cache for an IPv4 address's MAC; false when it is not known.
    using MacLookup = std::function<bool(const std::string& ip, std::string& mac)>;

    TWakeOnLan(IWakeSender& sender, TWakeTargets targets = {}, MacLookup lookup = {});

    // One packet to the PC's subnet broadcast (a broadcast address, so the socket may broadcast);
    // nothing when the trimmed MAC or IP is empty. Errors of the socket layer throw.
    void SendDirectedWake(std::string_view ip, std::string_view mac, std::uint16_t port);
    // One packet to the limited broadcast, with broadcasting enabled for that send. Errors of the
    // socket layer throw.
    void SendBroadcastWake(std::string_view mac, std::uint16_t port);
    // Finds the PC's MAC by ARP when it has none, then sends both packets (only the broadcast one
    // without an IP), or records that it cannot wake the PC. A packet that cannot be sent does not
    // stop the other; the PC's history names each one that failed and why. True when at least one
    // packet was sent.
    // A PC on a subnet the console is not on is woken through a relay on that subnet when the
    // route has one; the console's own packets go only when no relay sent it.
    bool WakePC(TComputer& computer, std::uint16_t port, const TWakeRoute& route = {});

private:
    std::string DirectedTarget(std::string_view ip, const std::optional<TWakeSubnet>& subnet) const;

    IWakeSender& sender_;
    TWakeTargets targets_;
    MacLookup lookup_;
};

// What the watch after a wake-up saw.
struct TWakeWatch {
    bool woke = false;
    int seconds = 0; // until the PC answered, or how long the console watched
};

// Watches for a PC after a wake-up: tries its client's port once a second until the client greets
// or the time is up. Blocks the calling thread for at most about `timeout`.
// `cancel`, when given and set, ends the watch early (as not woken).
TWakeWatch WatchForWake(const std::string& host, std::uint16_t port, std::chrono::seconds timeout,
                        const Clock& clock, const std::atomic<bool>* cancel = nullptr);

} // namespace glx
