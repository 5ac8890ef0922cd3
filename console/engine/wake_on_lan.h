#pragma once

#include "console/data/computer.h"
#include "platform/network_info.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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
    std::function<std::string(std::string_view ip)> directed = DirectedBroadcastAddress;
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
    bool WakePC(TComputer& computer, std::uint16_t port);

private:
    IWakeSender& sender_;
    TWakeTargets targets_;
    MacLookup lookup_;
};

} // namespace glx
