#pragma once

#include "shared/model/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
// consoles the command server accepts may ask, each only so often (one console's requests never
// use up another's), and only to the console's wake port or the usual ports 7 and 9.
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
    // At most this many wake-ups for one console within the window; its requests beyond it are
    // refused.
    static constexpr int kBurst = 10;
    static constexpr std::chrono::seconds kWindow{60};
    // Consoles tracked at once; a new one beyond them is refused until a window has passed.
    static constexpr std::size_t kMaxConsoles = 64;

    TWakeRelay(const Clock& clock, Sender sender = {}, MaskLookup mask = {});

    // The port the console sends its own wake-ups to ("Wake Port"); 7 and 9 are always allowed.
    void SetWakePort(std::uint16_t port) { wake_port_ = port; }
    std::uint16_t WakePort() const { return wake_port_; }

    // The reply to one request: "OK" when the packet went out, otherwise "FAIL: " and why.
    // `argument` is what follows the command word; `local_address` is the address the console
    // reached this PC on, whose subnet the packet is sent to.
    std::string Handle(std::string_view argument, const std::string& peer,
                       const std::string& local_address, const PeerCheck& allowed);

private:
    bool TakeToken(const std::string& console);

    const Clock& clock_;
    Sender sender_;
    MaskLookup mask_;
    std::atomic<std::uint16_t> wake_port_{kDefaultPort};
    std::mutex mutex_;
    // The recent wake-ups of each console, by its address.
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> recent_;
};

} // namespace glx
