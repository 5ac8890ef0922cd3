/*
 * Receives Wake-on-LAN magic packets on UDP and hands each target MAC to a callback.
 * MagicPacketTarget checks one datagram's layout and pulls out the MAC. The listener's Start binds
 * one socket per port into a fresh State, then arms a receive loop on each socket and runs the
 * State's io_context on one thread, so every callback runs on that thread. Stop stops the context
 * and joins the thread before destroying the State, so no handler can still be touching a socket
 * when it goes away.
 */
#include "tools/glx-fleet/magic_listener.h"

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <functional>
#include <list>

namespace glx {

std::optional<MacAddress> MagicPacketTarget(std::string_view datagram) {
    // 6 bytes of 0xFF plus 16 copies of a 6-byte MAC makes 102 bytes; longer datagrams pass
    // because only the first 102 bytes are checked.
    constexpr std::size_t kSize = 6 + 16 * 6;
    if (datagram.size() < kSize ||
        datagram.substr(0, 6) != std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF", 6)) {
        return std::nullopt;
    }
    const std::string_view mac = datagram.substr(6, 6);
    // Copy 0 is the reference, so only copies 1 through 15 are compared; one differing copy
    // rejects the datagram.
    for (std::size_t i = 1; i < 16; ++i) {
        if (datagram.substr(6 + i * 6, 6) != mac) {
            return std::nullopt;
        }
    }
    MacAddress target{};
    for (std::size_t i = 0; i < 6; ++i) {
        target[i] = static_cast<std::uint8_t>(mac[i]);
    }
    return target;
}

struct MagicPacketListener::State {
    // Kept in a std::list so that each Socket keeps its address as more are added, since the
    // receive handlers hold references to their entry.
    struct Socket {
        explicit Socket(asio::io_context& io) : socket(io) {}
        asio::ip::udp::socket socket;
        asio::ip::udp::endpoint from;
        std::array<char, 1500> buffer{};
        // Re-arming goes through this stored function because the completion handler cannot name
        // the lambda that created it.
        std::function<void()> again; // receives the next datagram
    };
    asio::io_context io;
    std::list<Socket> sockets;
};

MagicPacketListener::MagicPacketListener(std::string address, std::vector<std::uint16_t> ports,
                                         OnMagic on_magic)
    : address_(std::move(address)), ports_(std::move(ports)), on_magic_(std::move(on_magic)) {}

MagicPacketListener::~MagicPacketListener() {
    Stop();
}

bool MagicPacketListener::Start(std::string& error) {
    // Restarting drops any earlier State first, so a second Start never leaves two threads
    // serving.
    Stop();
    auto state = std::make_unique<State>();
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(address_, ec);
    if (ec) {
        error = "not an IPv4 address: " + address_;
        return false;
    }
    for (const std::uint16_t port : ports_) {
        auto& entry = state->sockets.emplace_back(state->io);
        entry.socket.open(asio::ip::udp::v4(), ec);
        if (!ec) {
            entry.socket.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            entry.socket.bind(asio::ip::udp::endpoint(address, port), ec);
        }
        // Returning here destroys `state`, and with it every socket opened so far.
        if (ec) {
            error = "magic packets on " + address_ + " port " + std::to_string(port) + ": " +
                    ec.message();
            return false;
        }
    }
    // Each socket receives again after every datagram, until the context stops.
    for (auto& entry : state->sockets) {
        entry.again = [this, &entry] {
            entry.socket.async_receive_from(
                asio::buffer(entry.buffer), entry.from,
                [this, &entry](const asio::error_code& failed, std::size_t size) {
                    // Aborted receives come from the context shutting down, so the loop ends
                    // instead of re-arming.
                    if (failed == asio::error::operation_aborted) {
                        return;
                    }
                    if (!failed) {
                        if (const auto mac =
                                MagicPacketTarget(std::string_view(entry.buffer.data(), size))) {
                            on_magic_(*mac);
                        }
                    }
                    // Re-armed after other errors too, so one failed receive does not silence the
                    // port.
                    entry.again();
                });
        };
        entry.again();
    }
    state_ = std::move(state);
    // The thread gets the raw State pointer; state_ keeps ownership until Stop.
    thread_ = std::thread([state = state_.get()] { state->io.run(); });
    return true;
}

void MagicPacketListener::Stop() {
    if (!state_) {
        return;
    }
    // Stopping the context makes run() return, so the join below cannot wait forever.
    state_->io.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    state_.reset();
}

} // namespace glx
