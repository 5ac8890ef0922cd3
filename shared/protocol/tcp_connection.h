#pragma once

#include "shared/protocol/framing.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

class FrameCipher;

// Deadlines and bounds of one connection.
struct ConnectionOptions {
    // How long a read may take when the call names no deadline of its own.
    std::chrono::milliseconds readTimeout{30000};
    // How long a write may take when the call names no deadline of its own.
    std::chrono::milliseconds writeTimeout{30000};
    // Bounds on what the peer may send.
    FramingLimits limits;
};

// How to open a connection to a peer.
struct ConnectOptions {
    // Name resolution and the TCP handshake together must finish within this time.
    std::chrono::milliseconds timeout{3000};
    // Local address to connect from; empty lets the system choose.
    std::string localAddress;
    ConnectionOptions connection;
};

// One blocking TCP connection that speaks the line, counted-list and counted-block framing.
//
// Every read and write completes before its deadline or throws ProtocolError; any failure (time-
// out, framing error, peer gone, Close() from another thread) closes the socket and leaves the
// connection unusable: later calls throw ProtocolErrc::Unusable. A deadline covers the whole call,
// so a peer that trickles bytes cannot stretch it. One thread uses a connection at a time; only
// Close() may be called from another thread, and it wakes a blocked call.
class TcpConnection {
public:
    struct Impl;

    TcpConnection(TcpConnection&&) noexcept;
    TcpConnection& operator=(TcpConnection&&) noexcept;
    ~TcpConnection();

    // Reads one line without its terminator (a line feed, and a carriage return right before it).
    std::string ReadLine();
    std::string ReadLine(std::chrono::milliseconds timeout);

    // Reads a counted line list; a count of zero or less gives no lines.
    std::vector<std::string> ReadCountedLines();
    std::vector<std::string> ReadCountedLines(std::chrono::milliseconds timeout);

    // Reads a counted byte block.
    std::vector<std::uint8_t> ReadCountedBlock();
    std::vector<std::uint8_t> ReadCountedBlock(std::chrono::milliseconds timeout);

    // Writes lines, each followed by CR LF; a line holding a line feed throws before anything is
    // sent (ProtocolErrc::Argument) and leaves the connection usable.
    void WriteLine(std::string_view line);
    void WriteLine(std::string_view line, std::chrono::milliseconds timeout);
    void WriteLines(std::span<const std::string> lines);
    void WriteLines(std::span<const std::string> lines, std::chrono::milliseconds timeout);

    // Writes a counted line list.
    void WriteCountedLines(std::span<const std::string> lines);
    void WriteCountedLines(std::span<const std::string> lines, std::chrono::milliseconds timeout);

    // Writes a counted byte block.
    void WriteCountedBlock(std::span<const std::uint8_t> block);
    void WriteCountedBlock(std::span<const std::uint8_t> block, std::chrono::milliseconds timeout);
    void WriteCountedBlock(std::string_view block);
    void WriteCountedBlock(std::string_view block, std::chrono::milliseconds timeout);

    // Writes bytes exactly as given (a reply composed with the framing writers).
    void WriteBytes(std::string_view bytes);
    void WriteBytes(std::string_view bytes, std::chrono::milliseconds timeout);

    // The peer's IP address as text ("127.0.0.5", "::1"); IPv4 peers seen through an IPv6
    // socket are shown in their IPv4 form.
    const std::string& PeerAddress() const;
    std::uint16_t PeerPort() const;
    // The local IP address of the connection.
    const std::string& LocalAddress() const;

    // False once the connection failed or was closed.
    bool IsOpen() const;

    // Closes the connection. From another thread it wakes the call in progress, which throws
    // ProtocolErrc::Interrupted. Safe to call more than once.
    void Close();

    // Switches both directions to sealed frames (after a finished handshake): every later write
    // is sealed, every later read opens frames first. Bytes already received and not yet read
    // are taken as frames.
    void StartFrames(std::unique_ptr<FrameCipher> cipher);
    // Sends the end frame that tells the peer the conversation ended cleanly; nothing without
    // frames. Once the peer's end frame has arrived, reads fail with ProtocolErrc::PeerClosed; a
    // sealed connection that closes without it fails them with ProtocolErrc::Network ("cut").
    void EndFrames();
    void EndFrames(std::chrono::milliseconds timeout);
    // True after StartFrames.
    bool Framed() const;

    const ConnectionOptions& Options() const;
    void SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);

private:
    friend struct ConnectionAccess;
    explicit TcpConnection(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

// Opens a connection to host (an IP address or a name) and port. Throws ProtocolError
// (ProtocolErrc::ConnectFailed) with the reason ("Connection refused", "timed out after 3000 ms")
// when no connection is established within the time-out.
TcpConnection ConnectTcp(const std::string& host, std::uint16_t port,
                         const ConnectOptions& options = {});

} // namespace glx
