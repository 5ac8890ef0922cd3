#pragma once

#include "shared/protocol/tcp_connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glx {

// Settings of a NetworkContext.
struct NetworkContextOptions {
    // Threads that run the accepts of every server on the context.
    unsigned threads = 2;
    // Open connections allowed across all servers of the context; beyond it new connections are
    // accepted and closed at once.
    std::size_t maxConnections = 2048;
};

// The network machinery one process shares among all its servers: a small pool of threads that
// runs every listener's accepts. Servers cost no thread while they wait; each accepted connection
// gets a thread of its own. Create one per process (or per test) and keep it alive longer than
// the servers that use it.
class NetworkContext {
public:
    struct Impl;

    explicit NetworkContext(NetworkContextOptions options = {});
    ~NetworkContext();
    NetworkContext(const NetworkContext&) = delete;
    NetworkContext& operator=(const NetworkContext&) = delete;

    // Connections open across all servers of this context.
    std::size_t OpenConnections() const;

private:
    friend class TcpServer;
    std::unique_ptr<Impl> impl_;
};

// Settings of one TcpServer.
struct ServerOptions {
    // Local IP address to listen on. Listening on all interfaces needs "0.0.0.0" or "::" here.
    std::string address = "127.0.0.1";
    // Port to listen on; 0 picks a free one (see TcpServer::Port()).
    std::uint16_t port = 0;
    // Open connections of this server; beyond it new connections are accepted and closed at once.
    std::size_t maxConnections = 32;
    // Which peers may connect, by IP address; empty admits everyone. Loopback peers skip the
    // filter while alwaysAllowLoopback is set.
    std::function<bool(const std::string& peerAddress)> acceptFilter;
    bool alwaysAllowLoopback = true;
    // Deadlines and bounds of every accepted connection.
    ConnectionOptions connection;
};

// Callbacks around a server's connections. Every one is optional. The connection callbacks run
// on the connection's own thread; onRefused runs on a pool thread of the network context and must
// not block.
struct ServerHooks {
    // A connection was accepted; runs before the handler.
    std::function<void(const std::string& peerAddress)> onConnectionStart;
    // The connection has ended and is closed; runs after the handler, also after an error.
    std::function<void(const std::string& peerAddress)> onConnectionEnd;
    // The handler ended with an exception (the connection is then dropped), or accepting failed
    // (peerAddress is empty then).
    std::function<void(const std::string& peerAddress, const std::string& error)> onError;
    // A connection was closed without being served: filtered out, or too many connections.
    std::function<void(const std::string& peerAddress, const std::string& reason)> onRefused;
};

// Serves one connection; returning or throwing ends it and closes the connection.
using ConnectionHandler = std::function<void(TcpConnection& connection)>;

// The outcome of TcpServer::Start().
struct StartResult {
    bool ok = false;
    std::string error; // why the listener could not be opened ("Address already in use")
    explicit operator bool() const { return ok; }
};

// A TCP server that listens on one local address and runs a handler for each accepted connection
// on a thread of its own, with a blocking TcpConnection.
class TcpServer {
public:
    TcpServer(NetworkContext& context, ServerOptions options, ConnectionHandler handler,
              ServerHooks hooks = {});
    // Stops the server.
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Opens the listener and starts accepting; a failure (address in use, address not local)
    // is returned, not thrown, and leaves the server stopped. Starting a listening server does
    // nothing. A stopped server can be started again.
    StartResult Start();

    // Closes the listener and every open connection (a handler blocked in a call is woken with
    // ProtocolErrc::Interrupted) and waits for the connection threads to end. Must not be called
    // from one of this server's connection handlers or hooks.
    void Stop();

    bool IsListening() const;
    // The port listened on (useful after asking for port 0); 0 when not listening.
    std::uint16_t Port() const;
    const std::string& Address() const;
    // Connections of this server whose handler has not yet ended.
    std::size_t OpenConnections() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses given as text.
bool IsLoopbackAddress(const std::string& address);

// The IP addresses a server admits, for ServerOptions::acceptFilter. Entries that are not IP
// addresses are kept in Invalid() for the caller to report.
class PeerAllowList {
public:
    explicit PeerAllowList(const std::vector<std::string>& entries);

    // True when address is one of the listed addresses (IPv4-mapped forms match their IPv4 form).
    bool Allows(const std::string& address) const;
    bool Empty() const { return addresses_.empty(); }
    const std::vector<std::string>& Invalid() const { return invalid_; }

    // A filter for ServerOptions::acceptFilter; empty (admit everyone) when no address is listed.
    std::function<bool(const std::string&)> Filter() const;

private:
    std::vector<std::string> addresses_; // normalised text forms
    std::vector<std::string> invalid_;
};

} // namespace glx
