#pragma once

#include "shared/model/clock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace glx {

// The IPv4 subnet mask of the local interface that holds `address` ("10.1.2.3" on a /24 gives
// "255.255.255.0"); nothing when no interface holds it or the address is not IPv4.
std::optional<std::string> InterfaceMaskOf(const std::string& address);

// The directed broadcast address of `address` in the subnet of `mask` (both dotted IPv4);
// nothing when either does not parse or the mask is not contiguous.
std::optional<std::string> SubnetBroadcast(const std::string& address, const std::string& mask);

// Sends magic packets on this PC's own segment for a console ("WAKE <MAC> [port]"): the console
// cannot reach a subnet behind a router with its broadcasts, a PC on that subnet can. Only
// consoles the command server accepts may ask, and only so often.
class TWakeRelay {
public:
    // Sends one datagram to a broadcast address; errors of the socket layer throw.
    using Sender =
        std::function<void(const std::string& address, std::uint16_t port, std::string_view)>;
    // Whether a peer address is an allowed console.
    using PeerCheck = std::function<bool(const std::string& peer)>;
    // The mask of the interface holding a local address (InterfaceMaskOf by default).
    using MaskLookup = std::function<std::optional<std::string>(const std::string& address)>;

    static constexpr std::uint16_t kDefaultPort = 7;
    // At most this many wake-ups within the window; requests beyond it are refused.
    static constexpr int kBurst = 10;
    static constexpr std::chrono::seconds kWindow{60};

    TWakeRelay(const Clock& clock, Sender sender = {}, MaskLookup mask = {});

    // The reply to one request: "OK" when the packet went out, otherwise "FAIL: " and why.
    // `argument` is what follows the command word; `local_address` is the address the console
    // reached this PC on, whose subnet the packet is sent to.
    std::string Handle(std::string_view argument, const std::string& peer,
                       const std::string& local_address, const PeerCheck& allowed);

private:
    bool TakeToken();

    const Clock& clock_;
    Sender sender_;
    MaskLookup mask_;
    std::mutex mutex_;
    std::deque<std::chrono::steady_clock::time_point> recent_;
};

} // namespace glx
