#pragma once

#include <stdexcept>
#include <string>

namespace glx {

// What went wrong on a connection or with bytes from the wire.
enum class ProtocolErrc {
    Framing,        // the peer sent bytes that break the framing (over-long line, bad count)
    Timeout,        // an operation did not complete before its deadline
    PeerClosed,     // the peer closed the connection before the operation completed
    Network,        // the socket reported an error
    ConnectFailed,  // a connection could not be established
    Interrupted,    // the connection was closed from another thread (server stop, Close())
    Unusable,       // an earlier failure left the connection closed
    Argument,       // the caller asked to send something the framing cannot carry
    Authentication, // the peer did not prove it holds the site key, or a sealed frame was forged
};

// The one error type of the wire library: every failed read, write or connect throws it, and the
// connection it came from is closed and stays unusable.
class ProtocolError : public std::runtime_error {
public:
    ProtocolError(ProtocolErrc code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    ProtocolErrc Code() const noexcept { return code_; }

private:
    ProtocolErrc code_;
};

} // namespace glx
