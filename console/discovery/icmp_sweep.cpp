/*
 * Pings IPv4 addresses with ICMP echo and looks up their reverse DNS names. TIcmpSocket opens a
 * raw socket, or failing that an unprivileged datagram socket, builds echo requests and keeps only
 * the replies to them. SweepRange keeps a window of echoes in flight on that socket, matches each
 * reply by sequence and address, and hands out outcomes strictly in address order. PingHost runs a
 * one-address sweep on a socket of its own. The socket must be opened before SweepRange, which
 * returns false at once on a closed one.
 */
#include "console/discovery/icmp_sweep.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glx {

namespace {

using Clock = std::chrono::steady_clock;

// ICMP types for echo reply and echo request, the 8-byte echo header (type, code, checksum,
// identifier, sequence), and the size of the payload sent after it.
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kPayloadSize = 32;

// The Internet checksum sums big-endian 16-bit words in 32 bits, takes an odd last byte as the
// high byte of a word, folds the carries back in and complements the result. Example: a sum of
// 0x12345 folds to 0x2345 + 0x1 = 0x2346, and 0xdcb9 is returned. Callers compute it while the
// checksum bytes are zero.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

TIcmpSocket::~TIcmpSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The raw socket is tried first and the datagram socket only after it fails. On failure the error
// gives both reasons, so the user can see which permission would help.
bool TIcmpSocket::Open(std::string& error) {
    std::string raw_error;
    if (Open(TIcmpMode::Raw, raw_error)) {
        return true;
    }
    std::string datagram_error;
    if (Open(TIcmpMode::Datagram, datagram_error)) {
        return true;
    }
    error = "ICMP echo is not possible: no raw socket (" + raw_error +
            "; needs root or CAP_NET_RAW) and no ICMP datagram socket (" + datagram_error +
            "; the group must lie in net.ipv4.ping_group_range)";
    return false;
}

// Reopening closes any socket already held, so one object never holds two descriptors. The socket
// is non-blocking because ReadReply relies on EAGAIN to know that the queue is empty.
bool TIcmpSocket::Open(TIcmpMode mode, std::string& error) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const int type = mode == TIcmpMode::Raw ? SOCK_RAW : SOCK_DGRAM;
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (mode == TIcmpMode::Raw) {
        // Only echo replies reach the socket.
        icmp_filter filter{};
        // ICMP_FILTER bits mark the types to drop, so clearing only bit 0 (echo reply) makes the
        // kernel drop every other type. Neither setsockopt result is checked, because the socket
        // works without these options.
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    // Room for the replies of a whole window of echoes.
    const int buffer = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    fd_ = fd;
    mode_ = mode;
    // The identifier marks our echoes on a raw socket, which sees every host's echo replies. It
    // mixes the process id with this object's address, truncated to 16 bits. On a datagram socket
    // the kernel sets the identifier itself.
    identifier_ = static_cast<std::uint16_t>(::getpid() ^ reinterpret_cast<std::uintptr_t>(this));
    return true;
}

bool TIcmpSocket::SendEcho(TIPv4 to, std::uint16_t sequence) {
    // The packet is zero-initialised, so the code byte and the checksum field are both zero when
    // the checksum is computed. The identifier and the sequence are written big-endian.
    std::uint8_t packet[kHeaderSize + kPayloadSize] = {};
    packet[0] = kEchoRequest;
    packet[4] = static_cast<std::uint8_t>(identifier_ >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier_);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    // The payload repeats the letters 'a' to 'w' (i % 23).
    for (std::size_t i = 0; i < kPayloadSize; ++i) {
        packet[kHeaderSize + i] = static_cast<std::uint8_t>('a' + i % 23);
    }
    const std::uint16_t sum = Checksum(packet, sizeof packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // TIPv4 holds the address in host byte order, hence htonl.
    address.sin_addr.s_addr = htonl(to);
    const ssize_t sent = ::sendto(fd_, packet, sizeof packet, 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A short or failed send gives false, and SweepRange then settles that address as not replied.
    return sent == static_cast<ssize_t>(sizeof packet);
}

bool TIcmpSocket::ReadReply(TIPv4& from, std::uint16_t& sequence, bool& got_one) {
    got_one = false;
    std::uint8_t buffer[1500];
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t size =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&address), &length);
    // The return value means "read again". Only an empty queue (EAGAIN) ends the caller's read
    // loop; any other error leaves got_one false and lets the caller try the next packet.
    if (size < 0) {
        // Nothing waiting, or an error the kernel queued for an earlier echo: neither is a reply.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    std::size_t offset = 0;
    if (mode_ == TIcmpMode::Raw) {
        // A raw socket sees the IP header first.
        if (size < 1) {
            return true;
        }
        // The low nibble of the first byte is the IP header length in 32-bit words, so 0x45 gives
        // an offset of 20.
        offset = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
    }
    // A packet too short for an echo header, or one that is not an echo reply, is read and dropped
    // with got_one still false.
    if (static_cast<std::size_t>(size) < offset + kHeaderSize || buffer[offset] != kEchoReply) {
        return true;
    }
    // The datagram socket's identifier is the kernel's; the kernel only hands it our replies.
    const auto identifier =
        static_cast<std::uint16_t>(buffer[offset + 4] << 8 | buffer[offset + 5]);
    if (mode_ == TIcmpMode::Raw && identifier != identifier_) {
        return true;
    }
    from = ntohl(address.sin_addr.s_addr);
    sequence = static_cast<std::uint16_t>(buffer[offset + 6] << 8 | buffer[offset + 7]);
    // A zero source address is not taken as a reply.
    got_one = from != 0;
    return true;
}

bool SweepRange(TIcmpSocket& socket, TIPv4 first, TIPv4 last, const TSweepOptions& options,
                const std::function<bool()>& cancelled, const TSweepResult& result) {
    // A closed socket gives false at once. A backwards range gives true and no outcomes.
    if (socket.Handle() < 0 || last < first) {
        return socket.Handle() >= 0;
    }
    struct Echo {
        TIPv4 address;
        std::uint16_t sequence;
        Clock::time_point deadline;
        bool done = false;
        bool replied = false;
    };
    // Parallelism is clamped to 1..4096, so 0 or a negative value still pings one address at a
    // time.
    const std::size_t window = static_cast<std::size_t>(std::clamp(options.parallelism, 1, 4096));
    std::deque<Echo> flight;
    std::uint64_t next = first;
    std::uint16_t sequence = 0;
    const std::uint64_t end = std::uint64_t{last} + 1;
    while (next < end || !flight.empty()) {
        if (cancelled && cancelled()) {
            return true;
        }
        while (next < end && flight.size() < window) {
            // Sequences start at 1 and wrap after 65535. Since at most 4096 echoes are in flight,
            // the sequence together with the address picks out one echo.
            Echo echo{static_cast<TIPv4>(next), ++sequence, Clock::now() + options.timeout};
            if (!socket.SendEcho(echo.address, echo.sequence)) {
                echo.done = true;
            }
            flight.push_back(echo);
            ++next;
        }
        // Outcomes leave in address order: the first address must be settled before the next.
        const auto now = Clock::now();
        while (!flight.empty() && (flight.front().done || flight.front().deadline <= now)) {
            const Echo echo = flight.front();
            flight.pop_front();
            if (!result(echo.address, echo.replied)) {
                return true;
            }
            if (cancelled && cancelled()) {
                return true;
            }
        }
        if (flight.empty()) {
            continue;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(flight.front().deadline -
                                                                          Clock::now());
        // The poll waits until the front's deadline, but never longer than cancel_check, so the
        // cancel test runs that often. A deadline already past gives 0. Example: with a 1000 ms
        // timeout and a 100 ms cancel_check, there are up to ten polls per echo.
        wait = std::clamp(wait, std::chrono::milliseconds{0}, options.cancel_check);
        pollfd waiting{socket.Handle(), POLLIN, 0};
        // A timeout or a poll error just restarts the loop, which then settles the expired echoes.
        if (::poll(&waiting, 1, static_cast<int>(wait.count())) <= 0) {
            continue;
        }
        TIPv4 from = 0;
        std::uint16_t answered = 0;
        bool got_one = false;
        // Every waiting packet is read. A reply whose echo has already left the window, or one
        // from another address, matches nothing and is dropped.
        while (socket.ReadReply(from, answered, got_one)) {
            if (!got_one) {
                continue;
            }
            for (Echo& echo : flight) {
                if (echo.sequence == answered && echo.address == from) {
                    echo.done = true;
                    echo.replied = true;
                    break;
                }
            }
        }
    }
    return true;
}

// Each call opens its own socket. False means either that no reply came or that no ICMP socket
// could be opened.
bool PingHost(TIPv4 address, std::chrono::milliseconds timeout) {
    TIcmpSocket socket;
    std::string error;
    if (!socket.Open(error)) {
        return false;
    }
    bool replied = false;
    TSweepOptions options;
    options.parallelism = 1;
    options.timeout = timeout;
    SweepRange(socket, address, address, options, {}, [&](TIPv4, bool answer) {
        replied = answer;
        return true;
    });
    return replied;
}

std::string ReverseLookup(TIPv4 address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes getnameinfo fail instead of returning the dotted address, so an address
    // without a reverse record gives an empty string.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0) {
        return {};
    }
    return host;
}

} // namespace glx
