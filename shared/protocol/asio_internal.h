#pragma once

// Internal to glx_protocol: the Asio side of connections. Only the library's own .cpp files
// include this header, so users of the library never compile Asio.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#if defined(_WIN32) && !defined(_WIN32_WINNT)
#define _WIN32_WINNT 0x0601 // WSAPoll needs Windows Vista's headers or later
#endif
#include "shared/protocol/secure_channel.h"
#include "shared/protocol/tcp_connection.h"

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace glx {

// The socket and read buffer behind a TcpConnection.
struct TcpConnection::Impl {
    // For connections opened by ConnectTcp: the context their socket belongs to. Accepted
    // connections belong to the network context's connection context instead.
    std::unique_ptr<asio::io_context> ownContext;
    asio::ip::tcp::socket socket;
    ConnectionOptions options;
    std::string peerAddress;
    std::uint16_t peerPort = 0;
    std::string localAddress;

    // Bytes received and not yet consumed start at inputStart.
    std::string input;
    std::size_t inputStart = 0;

    // After StartFrames: the frame protection, the sealed bytes received and not yet opened, and
    // whether the peer's end frame has come.
    std::unique_ptr<FrameCipher> cipher;
    std::string wire;
    bool peerEnded = false;

    // Guards the socket's open/closed state between the using thread and Close() from elsewhere.
    mutable std::mutex stateMutex;
    bool busy = false;   // a call is in progress on the using thread
    bool failed = false; // the connection is unusable
    std::string failure; // why
    std::atomic<bool> interrupted{false};

    Impl(std::unique_ptr<asio::io_context> context, asio::ip::tcp::socket s,
         ConnectionOptions connectionOptions);
};

// Makes TcpConnection objects from connected sockets.
struct ConnectionAccess {
    // context owns the socket's I/O objects for ConnectTcp; accepted sockets pass none.
    static TcpConnection Make(std::unique_ptr<asio::io_context> context,
                              asio::ip::tcp::socket socket, const ConnectionOptions& options);
};

// An IP address as text, IPv4-mapped IPv6 addresses in their IPv4 form.
std::string AddressText(const asio::ip::address& address);

} // namespace glx
