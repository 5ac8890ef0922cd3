/*
 * Serves the line protocol between the client service and the warning program on a loopback-only
 * TCP listener. Each connection gets a greeting, and every line then passes a per-connection
 * one-second request limit before HandleRequest answers it. Idle, IAMHERE and shutdown-status
 * reports count only after the launch token is presented; Launch makes a fresh token for each
 * start and keeps it under status_mutex_ with the VSWSON status. An authenticated connection
 * becomes live, and while any live one lasts the service refuses stop and pause. On housekeeping
 * ticks, WatchWarningProgram compares the last IAMHERE with IamHereLimit and starts the program
 * again; TerminateWarningProgram asks it to end and widens that limit.
 */
#include "client/service/warning_server.h"

#include "client/service/client_service.h"
#include "client/service/command_server.h"
#include "shared/model/ini_document.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace glx {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

const char* TrueFalse(bool value) {
    return value ? "TRUE" : "FALSE";
}

} // namespace

std::string NewWarningToken() {
    std::array<unsigned char, 16> bytes{};
#ifdef _WIN32
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Launch catches this and starts nothing.
        throw std::runtime_error("no random numbers from the system");
    }
#else
    // getrandom may fill fewer bytes than asked for or be interrupted, so the loop resumes after
    // the bytes it got and retries on EINTR.
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
#endif
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string token;
    // Two upper-case hex digits per byte, high nibble first, so 16 bytes give the 32-character
    // token.
    for (const unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0F];
    }
    return token;
}

std::optional<std::int32_t> ParseIdleSeconds(std::string_view text) {
    // Only leading spaces are skipped, and nothing trailing is: "1 2" leaves " 2" unparsed and
    // fails.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);
    // from_chars takes a minus but not a plus, so a plus is dropped here. A minus right after it
    // is refused, or "+-1" would parse as -1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range value such as "2147483648" sets an error. Trailing text, as in "12X" or
    // "0X10" (which stops after the 0), leaves end short of the text's end.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

TWarningServer::TWarningServer(TClientService& service, std::shared_ptr<NetworkContext> network,
                               UserSessionLauncher launcher)
    : service_(service), network_(std::move(network)), launcher_(std::move(launcher)) {
    if (!network_) {
        network_ = std::make_shared<NetworkContext>(NetworkContextOptions{1, 16});
    }
}

TWarningServer::~TWarningServer() {
    Deactivate();
}

bool TWarningServer::Activate(std::int32_t port) {
    // Any earlier listener goes first, so a second Activate replaces it, and a refused port leaves
    // nothing listening.
    Deactivate();
    if (port < 0 || port > 65535) {
        return false;
    }
    ServerOptions options;
    options.address = "127.0.0.1"; // the channel is local: never any other address
    options.port = static_cast<std::uint16_t>(port);
    options.maxConnections = limits_.max_connections;
    // The filter refuses every peer and alwaysAllowLoopback lets loopback peers past it, so only
    // local peers get in; refusals are logged through onRefused.
    options.acceptFilter = [](const std::string&) { return false; }; // loopback peers only
    options.alwaysAllowLoopback = true;
    options.connection.readTimeout = limits_.idle;
    options.connection.writeTimeout = limits_.write;
    options.connection.limits.maxLineBytes = 1024;
    ServerHooks hooks;
    hooks.onRefused = [this](const std::string& peer, const std::string& reason) {
        service_.DebugMsg("GLXVSW connection refused from " + peer + ": " + reason);
    };
    server_ = std::make_unique<TcpServer>(
        *network_, options, [this](TcpConnection& connection) { Serve(connection); }, hooks);
    // On failure server_ is cleared, so IsListening() is false and Port() reads 0.
    if (!server_->Start()) {
        server_.reset();
        return false;
    }
    return true;
}

void TWarningServer::Deactivate() {
    if (server_) {
        server_->Stop();
        server_.reset();
    }
}

bool TWarningServer::IsListening() const {
    return server_ && server_->IsListening();
}

std::uint16_t TWarningServer::Port() const {
    return server_ ? server_->Port() : 0;
}

void TWarningServer::Serve(TcpConnection& connection) {
    // Only the warning program the service started counts as live: a connection that has not
    // presented the launch token neither holds the service up nor freezes the status.
    bool authenticated = false;
    bool live = false;
    try {
        connection.WriteLine("Ombrix Greenlatch Client Service");
        service_.DebugMsg("Connection Established with GLXVSW: " + connection.PeerAddress());
        // The rate window belongs to this connection. It restarts on the first line read at least
        // one second after it began, and every line counts, the token and unknown lines included.
        // The line that takes the count above max_requests_per_second throws and ends the
        // connection.
        auto window_start = service_.GetClock().Monotonic();
        int requests = 0;
        for (;;) {
            const std::string line = connection.ReadLine();
            const auto now = service_.GetClock().Monotonic();
            if (now - window_start >= std::chrono::seconds(1)) {
                window_start = now;
                requests = 0;
            }
            if (++requests > limits_.max_requests_per_second) {
                throw std::runtime_error("too many requests from GLXVSW");
            }
            const std::vector<std::string> replies = HandleRequest(line, authenticated);
            // live_connections_ counts authenticated connections, so the flags are cleared only
            // when the last of them ends. The flags are set before the token's "OK" is written.
            if (authenticated && !live) {
                live = true;
                ++live_connections_;
                service_.LiveWarningConnection = true;
                service_.GetPlatform().Services().SetAcceptStopAndPause(false);
            }
            // Ignored reports and unknown lines get no reply at all.
            if (!replies.empty()) {
                connection.WriteLines(replies);
            }
        }
    } catch (const ProtocolError& error) {
        // A peer closing or the server stopping ends the loop silently; other protocol errors are
        // logged.
        if (error.Code() != ProtocolErrc::PeerClosed && error.Code() != ProtocolErrc::Interrupted) {
            service_.DebugMsg(std::string("GLXVSW connection dropped: ") + error.what());
        }
    } catch (const std::exception& error) {
        // Errors thrown by this class (a wrong token, a bad IDLETIME value, the rate limit) land
        // here and drop the connection.
        service_.DebugMsg(std::string("GLXVSW connection dropped: ") + error.what());
    }
    connection.Close();
    // Only a connection that went live lowers the count; the last one to end lets the service
    // accept stop and pause again.
    if (live && --live_connections_ == 0) {
        service_.LiveWarningConnection = false;
        service_.GetPlatform().Services().SetAcceptStopAndPause(true);
    }
}

bool TWarningServer::TokenMatches(std::string_view presented) const {
    std::string expected;
    {
        std::lock_guard lock(status_mutex_);
        // Copied under the lock, so a Launch that replaces the token meanwhile cannot change it
        // mid-comparison.
        expected = token_;
    }
    // With no token yet nothing matches, and a wrong length fails before any character is
    // compared.
    if (expected.empty() || presented.size() != expected.size()) {
        return false;
    }
    // Every character compared, so the time taken does not tell how much of it was right.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    }
    return difference == 0;
}

std::vector<std::string> TWarningServer::HandleRequest(std::string_view received,
                                                       bool& authenticated) {
    const std::string line = NormaliseFallback(received);
    std::vector<std::string> replies;
    // Checked before the line is logged below. A mismatch throws, which Serve turns into a dropped
    // connection.
    if (line.starts_with(kWarningTokenRequest)) {
        service_.DebugMsg("Received from local GLXVSW: the launch token"); // never the token
        if (!TokenMatches(
                std::string_view(line).substr(std::string_view(kWarningTokenRequest).size()))) {
            throw std::runtime_error("not the token the warning program was started with");
        }
        // Holds for the rest of the connection; a later wrong TOKEN line still drops it.
        authenticated = true;
        replies.emplace_back("OK");
        service_.DebugMsg("reply " + Quoted(replies.back()));
        return replies;
    }
    service_.DebugMsg("Received from local GLXVSW: " + line);
    // IDLETIME matches anywhere in the line, the others only as the whole line; VER and VSWSON are
    // answered without the token.
    const bool report = line.find("IDLETIME:") != std::string::npos || line == "IAMHERE" ||
                        line == "SHUTDOWN-STATUS";
    if (report && !authenticated) {
        service_.DebugMsg("  ignored: the connection has not presented the launch token");
        return replies;
    }
    if (line == "VER") {
        replies.push_back(service_.VersionText());
    } else if (line.find("IDLETIME:") != std::string::npos) {
        replies.push_back(IdleTime(line));
    } else if (line == "IAMHERE") {
        LastIamHere = service_.GetClock().Now();
        IamHereLimit = 15;
        replies.emplace_back("IKNOW");
    } else if (line == "VSWSON") {
        std::lock_guard lock(status_mutex_);
        // Before any watch tick has set it, the status is neither value; it is fixed to NO so the
        // reply is YES or NO.
        if (vsw_status_ != "YES" && vsw_status_ != "NO") {
            vsw_status_ = "NO";
        }
        replies.push_back(vsw_status_);
    } else if (line == "SHUTDOWN-STATUS") {
        replies.push_back(GatherSchemeData());
        service_.DebugMsg("Sent Scheme status data to GLXVSW: " + replies.back());
        replies.push_back(ShutdownWarningLine());
    }
    for (const auto& reply : replies) {
        service_.DebugMsg("reply " + Quoted(reply));
    }
    return replies;
}

std::string TWarningServer::IdleTime(const std::string& line) {
    // substr(9) skips the nine characters of "IDLETIME:". The value is parsed before anything is
    // stored, so a malformed report changes nothing.
    const auto seconds = ParseIdleSeconds(std::string_view(line).substr(9));
    if (!seconds) {
        throw std::runtime_error("'" + line.substr(9) + "' is not a valid integer value");
    }
    IdleState& idle = service_.Idle;
    idle.IdleSeconds = *seconds;
    idle.IdleReportCount += 1;
    // Both flags are taken, whichever was set.
    const bool first = idle.IdleResetPending.exchange(false);
    const bool second = idle.SecondResetPending.exchange(false);
    return first || second ? "OK: RESET" : "OK";
}

std::string TWarningServer::GatherSchemeData() {
    // The power layer hands out a consistent copy of the status: a recomputation in progress is
    // waited for by its lock, so no separate busy flag is needed here.
    const NextTaskStatus status = service_.PowerLayer().NextTask();
    std::vector<std::string> fields;
    // Eight quoted fields joined by commas. With no valid task, fixed placeholders are sent, whose
    // booleans are spelled False rather than the FALSE of TrueFalse.
    if (status.valid) {
        fields = {status.scheme_name,
                  status.scheme_description,
                  status.time,
                  status.idle_minutes,
                  status.type,
                  status.repeating,
                  TrueFalse(status.post_midnight),
                  TrueFalse(status.adopted_previous)};
    } else {
        fields = {"Unknown", "Unknown", "00:00", "0", "Not applicable", "False", "False", "False"};
    }
    std::string line;
    for (const auto& field : fields) {
        if (!line.empty()) {
            line += ',';
        }
        line += Quoted(field);
    }
    return line;
}

std::string TWarningServer::ShutdownWarningLine() {
    const std::int32_t seconds = service_.PowerLayer().GetSecondsToShutDown();
    const std::string s = std::to_string(seconds);
    if (service_.WarningsEnabled) {
        bool expected = false;
        // compare_exchange lets only one caller take each flag, so a warning goes out once even
        // with concurrent connections. Trace: 1500 takes the 30-minute flag and gets "1500,1500",
        // 1490 then falls through, 290 takes the 5-minute flag, and anything after that gets
        // "-1,<seconds>".
        if (seconds > 300 && seconds <= 1800 &&
            service_.Warn30Sent.compare_exchange_strong(expected, true)) {
            service_.DebugMsg("Sent 30min shutdown status seconds count to GLXVSW: " + s);
            return s + "," + s;
        }
        expected = false;
        // Any value up to 300 qualifies, 0 and negative values included, so -1 (no next task) uses
        // up the 5-minute warning as "-1,-1".
        if (seconds <= 300 && service_.Warn5Sent.compare_exchange_strong(expected, true)) {
            service_.DebugMsg("Sent 5min shutdown seconds count to GLXVSW: " + s);
            return s + "," + s;
        }
        const bool both = service_.Warn30Sent && service_.Warn5Sent;
        service_.DebugMsg("Sent shutdown seconds count to GLXVSW: -1," + s +
                          (both ? " both standard messages already sent - ignore more"
                                : " not time for a ShutDownWarning yet"));
    }
    // With warnings off, the flags are neither read nor set.
    return "-1," + s;
}

std::filesystem::path TWarningServer::WarningProgramPath() const {
    return service_.ProgramFolder() / kWarningProgramName;
}

std::string TWarningServer::VSWstatus() const {
    std::lock_guard lock(status_mutex_);
    return vsw_status_;
}

void TWarningServer::SetVSWstatus(std::string status) {
    std::lock_guard lock(status_mutex_);
    vsw_status_ = std::move(status);
}

bool TWarningServer::Launch(const std::string& parameters) {
    // A running instance is only told to end; a new one gets a fresh token in its environment
    // (never on its command line, which every user can read).
    ProcessEnvironment environment;
    // Only a start with empty parameters gets a token; /TERMINATE keeps the current one. The token
    // is stored before the start, so a program that connects at once finds it, and it replaces the
    // previous token, which is refused from then on.
    if (parameters.empty()) {
        std::string token;
        try {
            token = NewWarningToken();
        } catch (const std::exception& error) {
            service_.DebugMsg(std::string("     launch failed: ") + error.what());
            return false;
        }
        environment.emplace_back(kWarningTokenVariable, token);
        std::lock_guard lock(status_mutex_);
        token_ = std::move(token);
    }
    if (!launcher_) {
        // The power control starts programs in the user's session and logs its failures.
        return service_.PowerLayer().RunInUserSession(WarningProgramPath().string(), parameters,
                                                      environment);
    }
    std::string error;
    if (launcher_(WarningProgramPath(), parameters, environment, error)) {
        return true;
    }
    // Only launcher failures are logged here; when no token could be made, nothing is started.
    service_.DebugMsg("     launch failed: " + error);
    return false;
}

void TWarningServer::TerminateWarningProgram() {
    // A longer limit gives the ending program time: the watch starts it again only after more than
    // 59 s without IAMHERE, where 15 applied before.
    IamHereLimit = 59;
    SetVSWstatus("NO");
    service_.DebugMsg("     launching: " + WarningProgramPath().string() + " /TERMINATE");
    Launch("/TERMINATE");
}

bool TWarningServer::ReadWarningsSetting() const {
    // The week file beside the client program (the Windows directory where the console put it).
    IniDocument week;
    // The load result is not checked; with no value read, the default "0" means warnings off.
    week.LoadFromFile(service_.WeekFile());
    return week.ReadString("1", "ShowVisibleWarnings", "0") == "1";
}

void TWarningServer::WatchWarningProgram() {
    const TDateTime now = service_.GetClock().Now();
    const TDateTime last = LastIamHere;
    // The difference, a fraction of a day, becomes whole seconds, and the 1e-6 keeps a value like
    // 14.9999999 from flooring to 14. Trace: with limit 15, a gap of 15 s still counts as running,
    // and 16 s does not.
    const auto secs = static_cast<std::int64_t>(std::floor((now - last) * kSecondsPerDay + 1e-6));
    const bool not_running = secs > IamHereLimit;
    service_.DebugMsg("  Last received IAMHEREtime: " + FormatTimeText(last) + " TimeNOW:" +
                      FormatTimeText(now) + " SecondsBetween: " + std::to_string(secs));
    const bool launch_due = service_.LaunchWarningProgram;
    if (!not_running && !launch_due) {
        service_.DebugMsg("  GLXVSW said IAMHERE recently - no need to check again yet");
        return;
    }
    // Read only when a start is due. It sets WarningsEnabled and the VSWSON status even when the
    // start is then skipped.
    const bool warnings = ReadWarningsSetting();
    service_.WarningsEnabled = warnings;
    SetVSWstatus(warnings ? "YES" : "NO");
    service_.DebugMsg(
        std::string("  Visible warnings are ") + (warnings ? "ON" : "OFF") +
        " - GLXVSW may not be running (NotRunning=" + (not_running ? "TRUE" : "FALSE") +
        " LaunchWarningProgram=" + (launch_due ? "TRUE" : "FALSE") + ")");
    if (service_.ServiceStopping) {
        service_.DebugMsg("     launch attempt skipped: ServiceStopping ...");
    } else {
        service_.DebugMsg("     attempting to launch: " + WarningProgramPath().string());
        // The program starts whatever the warnings setting. A failed start leaves LastIamHere old,
        // so the next tick tries again.
        if (Launch("")) {
            service_.DebugMsg("     launch attempt successful!");
        }
    }
    // Cleared even when the start was skipped or failed.
    service_.LaunchWarningProgram = false;
}

} // namespace glx
