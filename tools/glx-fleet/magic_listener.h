#pragma once

#include "platform/network_info.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace glx {

// The MAC address a Wake-on-LAN magic packet is for: six 0xFF bytes, then one MAC sixteen times
// (a trailing password is allowed). Nothing for any other datagram.
std::optional<MacAddress> MagicPacketTarget(std::string_view datagram);

// Listens for magic packets on UDP ports of one address (the fleet's segment; "0.0.0.0" takes the
// broadcasts of every interface) and reports each one's MAC address on its own thread.
class MagicPacketListener {
public:
    using OnMagic = std::function<void(const MacAddress& mac)>;

    MagicPacketListener(std::string address, std::vector<std::uint16_t> ports, OnMagic on_magic);
    ~MagicPacketListener();
    MagicPacketListener(const MagicPacketListener&) = delete;
    MagicPacketListener& operator=(const MagicPacketListener&) = delete;

    // Binds every port; false with `error` when one cannot be bound (nothing is left listening).
    bool Start(std::string& error);
    void Stop();

private:
    struct State;
    std::string address_;
    std::vector<std::uint16_t> ports_;
    OnMagic on_magic_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace glx
