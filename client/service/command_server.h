#pragma once

#include "client/service/console_allow_list.h"
#include "client/service/wake_relay.h"
#include "shared/model/clock.h"
#include "shared/protocol/secure_channel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

class TClientService;
class TcpConnection;
class NetworkContext;
class TcpServer;

// The commands of the command table, in table order.
enum class CommandId {
    Bye,
    GetActiveScheme,
    ConfigScheme,
    ActivateScheme,
    GetSchemeNames,
    GetSchemeSettings,
    Supports,
    GetLoggedOnSchemeNames,
    SuspendState,
    GetMac,
    PowerOff,
    Events,
    Defrag,
    ClearEvents,
    ConfigJobs,
    Hibernate,
    // Sends a magic packet on this PC's segment for the console.
    Wake,
    // The subnet mask of the interface the console reached.
    GetSubnet,
};

// The command words in table order ("Supports" lists them): the 16 of every client, then the
// ones a console must find listed before it sends them.
const std::vector<std::string>& CommandWords();
// How many of CommandWords() every client serves.
inline constexpr std::size_t kClassicCommandCount = 16;

// The first table entry that serves the line: the whole line equals its word, or the line begins
// with the word and one blank; letter case is ignored. Nothing: the fallback handler takes it.
std::optional<CommandId> MatchCommand(std::string_view line);

// The fallback handler's form of a line: upper case, every character below 32 or above 92
// deleted, blanks and control characters trimmed.
std::string NormaliseFallback(std::string_view line);

// How the command server is reached: the open text protocol (the allow-list guards it), or only
// through the authenticated channel of the site key.
enum class ChannelMode { Classic, Authenticated };

// The command server of the client (the console's protocol): greets, reads one request line at a
// time, dispatches it through the command table or the fallback handler and replies; one thread
// per connection. A failing command drops its connection without a reply.
class TCommandServer {
public:
    struct Timeouts {
        // Waiting for the next command line (a console or a person at a terminal may pause).
        std::chrono::milliseconds idle{std::chrono::minutes(15)};
        // Reading what a command announced, and writing replies.
        std::chrono::milliseconds data{std::chrono::seconds(60)};
        // Held back before the greeting and before serving each request line, as a slow PC
        // answers; zero: none.
        std::chrono::milliseconds reply_delay{0};
    };

    TCommandServer(TClientService& service, std::shared_ptr<NetworkContext> network);
    ~TCommandServer();

    // Listens on address:port. Only the consoles of TConsoleAllowList may connect: `allowed`,
    // else `installing` (the console that installed the client), else none; a refused peer is
    // logged with its address. False when the port cannot be bound.
    bool Activate(const std::string& address, std::int32_t port,
                  const std::vector<std::string>& allowed,
                  const std::vector<std::string>& installing = {});
    // Stops listening and closes every connection.
    void Deactivate();
    // The bound port; 0 when not listening.
    std::uint16_t Port() const;

    void SetTimeouts(Timeouts timeouts) { timeouts_ = timeouts; }
    // How named consoles are resolved (default: the system's resolver); for tests.
    void SetResolver(TConsoleAllowList::Resolver resolve) { resolve_ = std::move(resolve); }
    // Serves only the 16 classic commands, as a client from before "WAKE" (a simulated fleet's
    // older clients).
    void SetClassicCommandsOnly(bool classic) { classic_only_ = classic; }
    // Classic: the open protocol. Authenticated: the greeting offers the channel and nothing is
    // served before the console proves it holds the key; without a key every connection is
    // closed. Set before Activate.
    void SetChannel(ChannelMode mode, std::optional<SiteKey> key);
    ChannelMode Channel() const { return channel_mode_; }
    // How "WAKE" sends its packets and finds interface masks; for tests.
    void SetWakeRelay(std::unique_ptr<TWakeRelay> relay) {
        wake_relay_ = std::move(relay);
        wake_relay_->SetWakePort(wake_port_);
    }
    // The console's wake port, which "WAKE" may send to besides 7 and 9.
    void SetWakePort(std::int32_t port) {
        wake_port_ =
            port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : TWakeRelay::kDefaultPort;
        wake_relay_->SetWakePort(wake_port_);
    }

    // One connection's whole conversation, on the calling thread. Returns when the peer or the
    // client closes it; a failing command closes it too.
    void Serve(TcpConnection& connection);

private:
    // Reads the console's first line and, when it proves the key, seals the connection. False
    // (logged) when the connection is to be closed unserved.
    bool OpenChannel(TcpConnection& connection, ResponderHandshake* handshake);
    // A first line that opens like an HTTP request: logged; the connection is to be closed.
    bool RefuseHttp(TcpConnection& connection, const std::string& line);
    // Waits the reply delay on the connection's thread.
    void HoldBackReply() const;
    // Serves one request line; false when the connection is to be closed.
    bool Dispatch(TcpConnection& connection, const std::string& line);
    void Command(TcpConnection& connection, CommandId id, const std::string& line);
    bool Fallback(TcpConnection& connection, const std::string& line);

    void GetCurrentSchemeInfo(TcpConnection& c);
    void ConfigureScheme(TcpConnection& c);
    void ActivateScheme(TcpConnection& c);
    void GetSchemeNames(TcpConnection& c, bool logged_on_user);
    void GetSchemeSettings(TcpConnection& c);
    void SuspendState(TcpConnection& c);
    void GetMac(TcpConnection& c);
    void PowerOff(TcpConnection& c);
    void Events(TcpConnection& c);
    void Defrag(TcpConnection& c);
    void ClearEvents();
    void ConfigureJobs(TcpConnection& c);
    void Hibernate(TcpConnection& c);
    void Wake(TcpConnection& c, const std::string& line);
    void GetSubnet(TcpConnection& c);

    // Waits (bounded) until no command is being served, so that a stop does not cut off a reply
    // that is being written (a POWEROFF's reply when the shutdown stops the service).
    void WaitForCommandsToEnd();

    TClientService& service_;
    std::shared_ptr<NetworkContext> network_;
    std::unique_ptr<TcpServer> server_;
    Timeouts timeouts_;
    TConsoleAllowList::Resolver resolve_;
    std::shared_ptr<TConsoleAllowList> consoles_; // null: not listening
    std::atomic<bool> classic_only_{false};
    std::unique_ptr<TWakeRelay> wake_relay_;
    std::uint16_t wake_port_ = TWakeRelay::kDefaultPort;
    ChannelMode channel_mode_ = ChannelMode::Classic;
    std::optional<SiteKey> site_key_;
    std::mutex commands_mutex_;
    std::condition_variable commands_ended_;
    int commands_running_ = 0;
};

} // namespace glx
