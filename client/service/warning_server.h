#pragma once

#include "shared/model/datetime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glx {

class TClientService;
class TcpConnection;
class TcpServer;
class NetworkContext;

// Starts a program in the logged-on user's session without waiting for it (its window shown),
// with `environment` set on top of the service's. False with `error` set when it could not be
// started.
using UserSessionLauncher = std::function<bool(
    const std::filesystem::path& program, const std::string& parameters,
    const std::vector<std::pair<std::string, std::string>>& environment, std::string& error)>;

// The warning program's file name, beside the client program.
inline constexpr const char* kWarningProgramName = "GLXVSW.exe";
// The environment variable that hands the warning program its launch token. The program presents
// it as its first request ("TOKEN:" and the token, answered "OK"); a connection that has not
// presented it gets no say over the idle time, the "I am here" watch or the warnings.
inline constexpr const char* kWarningTokenVariable = "GLXVSW_TOKEN";
inline constexpr const char* kWarningTokenRequest = "TOKEN:";

// The local warning channel: the server on 127.0.0.1 that the warning program in the user's
// session talks to (idle time, "I am here", the next shutdown and its warnings), the watch that
// keeps that program running, and the request that makes it end. Owned by the service; listens
// only from logon to logoff.
class TWarningServer {
public:
    struct Limits {
        // A warning program says something at least every 15 s; silence this long drops it.
        std::chrono::milliseconds idle{std::chrono::seconds(60)};
        // Writing a reply; a peer that stops reading is dropped after this.
        std::chrono::milliseconds write{std::chrono::seconds(5)};
        // Requests one connection may make within one second of the service's clock; a peer
        // that sends more is dropped, so a flood cannot keep the log and the scheduler busy.
        int max_requests_per_second = 100;
        // Connections served at once; more are closed on arrival.
        std::size_t max_connections = 4;
    };

    TWarningServer(TClientService& service, std::shared_ptr<NetworkContext> network,
                   UserSessionLauncher launcher);
    ~TWarningServer();
    TWarningServer(const TWarningServer&) = delete;
    TWarningServer& operator=(const TWarningServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). False when the port cannot be bound.
    bool Activate(std::int32_t port);
    // Stops listening and closes every connection.
    void Deactivate();
    bool IsListening() const;
    // The bound port; 0 when not listening.
    std::uint16_t Port() const;
    void SetLimits(Limits limits) { limits_ = limits; }

    // One connection's whole conversation, on the calling thread.
    void Serve(TcpConnection& connection);
    // The replies to one received line (normalised here) on a connection that has presented the
    // launch token (`authenticated`) or not; a right token sets `authenticated`. Throws when the
    // line drops the connection (an "IDLETIME:" value that is not a number, a wrong token).
    std::vector<std::string> HandleRequest(std::string_view received, bool& authenticated);

    // The status line of "SHUTDOWN-STATUS": the next task as eight quoted fields.
    std::string GatherSchemeData();
    // The warning line of "SHUTDOWN-STATUS" ("a,s"), marking a warning as sent when it is one.
    std::string ShutdownWarningLine();

    // Makes the running warning program end (started again with "/TERMINATE").
    void TerminateWarningProgram();
    // The warning program's part of the housekeeping tick, while a user is logged on: starts the
    // program when it has not said "IAMHERE" for too long or a start is due.
    void WatchWarningProgram();
    // Whether visible warnings are on in the week file (its Monday section).
    bool ReadWarningsSetting() const;

    std::filesystem::path WarningProgramPath() const;
    std::string VSWstatus() const;
    void SetVSWstatus(std::string status);

    // When the warning program last said "IAMHERE" (also set at logon and logoff), and the
    // seconds of silence after which it counts as not running.
    std::atomic<TDateTime> LastIamHere{0};
    std::atomic<std::int32_t> IamHereLimit{0};

private:
    std::string IdleTime(const std::string& line);
    bool Launch(const std::string& parameters);
    bool TokenMatches(std::string_view presented) const;

    TClientService& service_;
    std::shared_ptr<NetworkContext> network_;
    UserSessionLauncher launcher_;
    Limits limits_;
    std::unique_ptr<TcpServer> server_;
    std::atomic<int> live_connections_{0};
    mutable std::mutex status_mutex_;
    std::string vsw_status_;
    // The token handed to the warning program at its last start; empty before the first.
    std::string token_;
};

// A fresh token of 128 random bits from the system's generator, as 32 hexadecimal digits.
std::string NewWarningToken();

// The parse of an "IDLETIME:" value: optional leading blanks, an optional sign and decimal digits
// that fit 32 bits, nothing else. Nothing for any other text.
std::optional<std::int32_t> ParseIdleSeconds(std::string_view text);

} // namespace glx
