/*
 * Finds an IPv4 neighbour's hardware address by broadcasting one ARP request on the local
 * interface whose subnet holds it, then waiting for the matching reply. InterfaceFor picks that
 * interface from the system's address list. ArpRequest builds the request from that interface's
 * own hardware and IPv4 addresses, sends it over a packet socket and polls until the timeout.
 * Every failure returns nothing; why is set only when the socket cannot be opened or the send
 * fails.
 */
#include "platform/remote/arp_request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glx {
namespace {

// An ARP packet for IPv4 over Ethernet, as it travels after the Ethernet header.
struct ArpPacket {
    // 28 bytes: hardware and protocol types (2 each), their lengths (1 each), opcode (2), sender
    // MAC and IP (6+4), target MAC and IP (6+4).
    std::uint8_t bytes[28] = {};
};

// The sender MAC follows the 8-byte fixed header; the sender IP is at 8+6=14; the target IP is at
// 14+4+6=24, after a target MAC left zero in a request.
constexpr std::size_t kSenderMac = 8;
constexpr std::size_t kSenderIp = 14;
constexpr std::size_t kTargetIp = 24;

struct OwnInterface {
    std::string name;
    unsigned index = 0;
    in_addr address{};
};

// The interface whose IPv4 subnet holds the address.
std::optional<OwnInterface> InterfaceFor(in_addr target) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<OwnInterface> found;
    // The loop stops at the first matching interface.
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET ||
            (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0 ||
            (i->ifa_flags & IFF_NOARP) != 0) {
            continue;
        }
        const auto own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        const auto mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
        if ((own.s_addr & mask.s_addr) == (target.s_addr & mask.s_addr) &&
            own.s_addr != target.s_addr) {
            found = OwnInterface{i->ifa_name, if_nametoindex(i->ifa_name), own};
        }
    }
    freeifaddrs(list);
    // if_nametoindex gives 0 when it fails, and 0 cannot address the send, so that case counts as
    // no interface.
    return found && found->index != 0 ? found : std::nullopt;
}

} // namespace

std::optional<MacAddress> ArpRequest(const std::string& ip, std::chrono::milliseconds timeout,
                                     std::string& why) {
    in_addr target{};
    if (inet_pton(AF_INET, ip.c_str(), &target) != 1) {
        return std::nullopt;
    }
    const auto own = InterfaceFor(target);
    if (!own) {
        return std::nullopt; // not on a subnet of this machine: no ARP answer can come
    }
    // A datagram packet socket lets the kernel add the Ethernet header from sockaddr_ll, so
    // buffers start at the ARP header. It receives only ARP frames.
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        why = errno == EPERM || errno == EACCES
                  ? "an ARP request needs root or the CAP_NET_RAW capability"
                  : std::string("cannot open a raw socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    ifreq hardware{};
    // Copying at most IFNAMSIZ-1 characters keeps the zeroed last byte as the terminator.
    std::strncpy(hardware.ifr_name, own->name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &hardware) != 0) {
        close(fd);
        return std::nullopt;
    }
    ArpPacket request;
    std::uint8_t* p = request.bytes;
    p[0] = 0;
    // 16-bit fields go high byte first; ARPHRD_ETHER and ARPOP_REQUEST fit in the low byte.
    p[1] = ARPHRD_ETHER;
    p[2] = 0x08; // IPv4
    p[3] = 0x00;
    p[4] = 6;
    p[5] = 4;
    p[6] = 0;
    p[7] = ARPOP_REQUEST;
    std::memcpy(p + kSenderMac, hardware.ifr_hwaddr.sa_data, 6);
    std::memcpy(p + kSenderIp, &own->address, 4);
    std::memcpy(p + kTargetIp, &target, 4);

    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = static_cast<int>(own->index);
    to.sll_halen = 6;
    // All-ones is the Ethernet broadcast address.
    std::memset(to.sll_addr, 0xFF, 6);
    if (sendto(fd, request.bytes, sizeof request.bytes, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(sizeof request.bytes)) {
        why = std::string("cannot send an ARP request: ") + std::strerror(errno);
        close(fd);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<MacAddress> mac;
    while (!mac) {
        // The remaining time is recomputed on every pass, so unrelated ARP traffic does not
        // stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        // Both a poll timeout (0) and a poll error (-1) end the wait with no answer.
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        std::uint8_t reply[64];
        const ssize_t got = recv(fd, reply, sizeof reply, 0);
        // An answer from the target: an ARP reply whose sender is the address asked for.
        if (got >= static_cast<ssize_t>(sizeof request.bytes) && reply[6] == 0 &&
            reply[7] == ARPOP_REPLY && reply[4] == 6 && reply[5] == 4 &&
            std::memcmp(reply + kSenderIp, &target, 4) == 0) {
            MacAddress found{};
            std::memcpy(found.data(), reply + kSenderMac, 6);
            // Setting mac ends the loop.
            mac = found;
        }
    }
    close(fd);
    return mac;
}

} // namespace glx
