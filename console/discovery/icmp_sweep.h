#pragma once

#include "console/discovery/address_rules.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace glx {

// How echoes are sent: a raw ICMP socket (root or CAP_NET_RAW) or the unprivileged ICMP datagram
// socket (the group must lie in net.ipv4.ping_group_range).
enum class TIcmpMode { Raw, Datagram };

// An ICMP echo socket of either kind. Open() tries raw first, then datagram.
class TIcmpSocket {
public:
    TIcmpSocket() = default;
    ~TIcmpSocket();
    TIcmpSocket(const TIcmpSocket&) = delete;
    TIcmpSocket& operator=(const TIcmpSocket&) = delete;

    // False with `error` saying why neither kind can be opened.
    bool Open(std::string& error);
    // Opens one kind only (tests use it to cover both).
    bool Open(TIcmpMode mode, std::string& error);
    TIcmpMode Mode() const { return mode_; }
    int Handle() const { return fd_; }

    // Sends one echo request; false when the system refused it at once.
    bool SendEcho(TIPv4 to, std::uint16_t sequence);
    // Reads one echo reply if one is waiting: the replying address and the sequence. False when
    // nothing (more) is waiting; packets that are not our replies are read and dropped.
    bool ReadReply(TIPv4& from, std::uint16_t& sequence, bool& got_one);

private:
    int fd_ = -1;
    TIcmpMode mode_ = TIcmpMode::Raw;
    std::uint16_t identifier_ = 0;
};

struct TSweepOptions {
    // Echoes in flight at once; 1 asks one address at a time.
    int parallelism = 64;
    // How long an address has to answer.
    std::chrono::milliseconds timeout{1000};
    // How often the cancel test runs while waiting.
    std::chrono::milliseconds cancel_check{100};
};

// One address's outcome, delivered in address order.
using TSweepResult = std::function<bool(TIPv4 address, bool replied)>;

// Pings every address from `first` to `last` (both included; nothing when backwards) with up to
// `parallelism` echoes in flight, and hands each address's outcome to `result` in ascending
// address order, whatever order the replies came in. Stops when `result` answers false or
// `cancelled` answers true (tested at least every `cancel_check`). False with `error` only when no
// ICMP socket could be opened; a send that fails counts as no reply.
bool SweepRange(TIcmpSocket& socket, TIPv4 first, TIPv4 last, const TSweepOptions& options,
                const std::function<bool()>& cancelled, const TSweepResult& result);

// One echo with its own socket; true when the address replied within `timeout`.
bool PingHost(TIPv4 address, std::chrono::milliseconds timeout = std::chrono::milliseconds{1000});

// The host name the reverse DNS lookup of the address gives; empty when there is none.
std::string ReverseLookup(TIPv4 address);

} // namespace glx
