/*
 * Serves the console's line protocol for one client. TCommandServer listens through a TcpServer
 * whose accept filter is a console allow list, greets each connection, may open a framed channel
 * authenticated by the site key, and then reads one command line at a time. MatchCommand maps a
 * line to a CommandId by its position in CommandWords, Command runs the handler, and lines that
 * match no word go to Fallback's older text commands. Handlers read and write through the
 * connection and act through TClientService: the scheme lock and flags, the week and jobs files
 * written by SaveLines, the action log, the power layer and the platform. A count of running
 * commands lets Deactivate wait briefly for them before it stops the listener.
 */
#include "client/service/command_server.h"

#include "client/service/client_service.h"
#include "client/service/todays_scheme.h"
#include "platform/windows_version.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <ws2tcpip.h>
// Windows' headers define the name as a macro for their own function; the platform's is meant.
#undef InitiateSystemShutdown
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace glx {

namespace {

// Compares ASCII letters without regard to case through toupper; the unsigned char cast keeps
// bytes above 127 valid input for it.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Writes the lines as a text file, each followed by CR LF, through a temporary file that replaces
// the old one, so a failure never leaves half a file. False on failure.
bool SaveLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    // The temporary file sits beside the target, for example GLXCli.sch.tmp, so the rename stays
    // within one folder; binary mode writes the CR LF as is.
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        for (const auto& line : lines) {
            out << line << "\r\n";
        }
        // Closing before the check lets a failed flush of buffered lines count as a failure too.
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

// Which commands close the connection after they ran.
bool ClosesConnection(CommandId id) {
    // Only BYE ends the conversation here; Fallback ends it through its own return value.
    return id == CommandId::Bye;
}

} // namespace

const std::vector<std::string>& CommandWords() {
    // A word's position is its CommandId, so new words may only be appended; Supports lists them
    // in this order, and the classic-only mode cuts the list after the first kClassicCommandCount
    // entries.
    static const std::vector<std::string> words{"BYE",
                                                "GETACTIVESCHEME",
                                                "CONFIGSCHEME",
                                                "ACTIVATESCHEME",
                                                "GetSchemeNames",
                                                "GetSchemeSettings",
                                                "Supports",
                                                "GetLoggedOnSchemeNames",
                                                "SUSPENDSTATE",
                                                "GETMAC",
                                                "POWEROFF",
                                                "EVENTS",
                                                "DEFRAG",
                                                "CLEAR EVENTS",
                                                "CONFIGJOBS",
                                                "HIBERNATE",
                                                "WAKE",
                                                "GETSUBNET"};
    return words;
}

std::optional<CommandId> MatchCommand(std::string_view line) {
    const auto& words = CommandWords();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A line matches when it equals a word ignoring case, or starts with the word followed by
        // a space and an argument. Example: "wake x" gives Wake, while "BYEBYE" matches nothing
        // and goes to Fallback.
        if (EqualNoCase(line, word) || (line.size() > word.size() && line[word.size()] == ' ' &&
                                        EqualNoCase(line.substr(0, word.size()), word))) {
            return static_cast<CommandId>(i);
        }
    }
    return std::nullopt;
}

// Upper-cases ASCII letters, keeps only bytes from space to backslash, and trims blanks at both
// ends. Example: " log.on\r" becomes "LOG.ON"; a line made only of spaces or dropped bytes gives
// an empty string.
std::string NormaliseFallback(std::string_view line) {
    std::string out;
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z') {
            byte = static_cast<unsigned char>(byte - 'a' + 'A');
        }
        if (byte >= 32 && byte <= 92) {
            out += static_cast<char>(byte);
        }
    }
    // Control characters are gone already; what is left to trim are blanks.
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

TCommandServer::TCommandServer(TClientService& service, std::shared_ptr<NetworkContext> network)
    : service_(service), network_(std::move(network)),
      wake_relay_(std::make_unique<TWakeRelay>(service.GetClock())) {
    // Without a shared context the server makes one that it alone holds.
    if (!network_) {
        network_ = std::make_shared<NetworkContext>(NetworkContextOptions{1, 256});
    }
}

TCommandServer::~TCommandServer() {
    // Stops the listener, after the brief wait for running commands, before the members it uses
    // are destroyed.
    Deactivate();
}

namespace {

// Joins names with ", ", or gives "none" for an empty list; for example {"a", "b"} gives "a, b".
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text.empty() ? "none" : text;
}

} // namespace

bool TCommandServer::Activate(const std::string& address, std::int32_t port,
                              const std::vector<std::string>& allowed,
                              const std::vector<std::string>& installing) {
    // Calling Activate a second time replaces the running listener rather than adding another.
    Deactivate();
    // A port outside 0..65535 fails before any listener or allow list is made.
    if (port < 0 || port > 65535) {
        return false;
    }
    ServerOptions options;
    options.address = address;
    options.port = static_cast<std::uint16_t>(port);
    options.maxConnections = 64;
    // The list decides, loopback included: the accept path reads its cache and never resolves.
    const auto consoles = std::make_shared<TConsoleAllowList>(allowed, installing, resolve_);
    switch (consoles->From()) {
    case TConsoleAllowList::Source::AllowedConsoles:
        service_.DebugMsg("Allowed Consoles: " + Joined(allowed));
        break;
    case TConsoleAllowList::Source::InstallingConsole:
        service_.DebugMsg("Allowed Consoles is empty: only the installing console " +
                          Joined(installing) + " may connect");
        break;
    case TConsoleAllowList::Source::Nobody:
        service_.DebugMsg("Allowed Consoles is empty and no installing console is recorded: "
                          "every connection is refused, loopback too");
        break;
    }
    options.alwaysAllowLoopback = false;
    options.acceptFilter = [consoles](const std::string& peer) { return consoles->Admits(peer); };
    consoles->Start();
    // The one list object serves the accept filter, the refusal log and Wake's relay check, so
    // these three agree on who is admitted.
    consoles_ = consoles;
    options.connection.limits = FramingLimits{};
    ServerHooks hooks;
    hooks.onRefused = [this, consoles](const std::string& peer, const std::string& reason) {
        std::string text = "Connection refused from " + peer + ": " + reason;
        // Only a refusal by the list gets the names and the addresses they resolved to appended;
        // other reasons are logged bare.
        if (reason == "peer not allowed") {
            text += " (Allowed Consoles: " + Joined(consoles->Names()) + ", resolved to " +
                    Joined(consoles->Addresses()) + ")";
        }
        service_.DebugMsg(text);
    };
    server_ = std::make_unique<TcpServer>(
        *network_, options, [this](TcpConnection& connection) { Serve(connection); }, hooks);
    // A listener that cannot start is dropped, so Port reports 0 and Deactivate has nothing to
    // stop.
    if (!server_->Start()) {
        server_.reset();
        return false;
    }
    return true;
}

void TCommandServer::WaitForCommandsToEnd() {
    // Longer than any reply takes to write; a command that blocks (a hibernation lasts until the
    // PC wakes) does not hold the stop up beyond it.
    constexpr auto kLimit = std::chrono::seconds(5);
    std::unique_lock lock(commands_mutex_);
    // Only commands between their dispatch and their end are counted; a connection that is waiting
    // for its next line does not hold up the stop.
    commands_ended_.wait_for(lock, kLimit, [this] { return commands_running_ == 0; });
}

void TCommandServer::Deactivate() {
    if (server_) {
        WaitForCommandsToEnd();
        server_->Stop();
        server_.reset();
    }
}

std::uint16_t TCommandServer::Port() const {
    return server_ ? server_->Port() : 0;
}

void TCommandServer::SetChannel(ChannelMode mode, std::optional<SiteKey> key) {
    // The mode and key are read at the start of each connection, so a change applies only to
    // connections that begin after it.
    channel_mode_ = mode;
    site_key_ = std::move(key);
}

void TCommandServer::Serve(TcpConnection& connection) {
    // ConnectionStarted is paired with exactly one ConnectionEnded on every path out, the early
    // return included.
    service_.ConnectionStarted(connection.PeerAddress());
    try {
        std::optional<ResponderHandshake> handshake;
        // A handshake exists only in the authenticated mode with a site key; the authenticated
        // mode without a key still greets, and OpenChannel then refuses the connection.
        if (channel_mode_ == ChannelMode::Authenticated && site_key_) {
            handshake.emplace(*site_key_, ChannelPurpose::Commands);
        }
        HoldBackReply();
        // The third line is empty in the open protocol; an authenticating client offers the
        // channel there.
        const std::array<std::string, 3> greeting{
            "Ombrix Greenlatch Client Service", "Version: " + service_.VersionText(),
            handshake ? handshake->OfferLine() : std::string()};
        connection.WriteLines(greeting, timeouts_.data);
        // The HTTP check applies only to the first line read; in the authenticated mode
        // OpenChannel has made it already, so the loop skips it.
        bool first = true;
        if (channel_mode_ == ChannelMode::Authenticated) {
            if (!OpenChannel(connection, handshake ? &*handshake : nullptr)) {
                connection.Close();
                service_.ConnectionEnded();
                return;
            }
            first = false;
        }
        for (;;) {
            // Waits up to the idle timeout for the next command; a peer that closes surfaces as a
            // ProtocolError with PeerClosed, which ends the conversation without a log entry.
            const std::string line = connection.ReadLine(timeouts_.idle);
            if (first && RefuseHttp(connection, line)) {
                break;
            }
            first = false;
            HoldBackReply();
            {
                std::lock_guard lock(commands_mutex_);
                ++commands_running_;
            }
            // The guard counts the command as running until the iteration ends, even when the
            // handler throws, and wakes WaitForCommandsToEnd at each end.
            struct Running {
                TCommandServer& server;
                ~Running() {
                    {
                        std::lock_guard lock(server.commands_mutex_);
                        --server.commands_running_;
                    }
                    server.commands_ended_.notify_all();
                }
            } running{*this};
            if (!Dispatch(connection, line)) {
                // The console sees the conversation end cleanly, not cut.
                connection.EndFrames(timeouts_.data);
                break;
            }
        }
    } catch (const ProtocolError& error) {
        // A peer that simply hangs up is normal and is not logged; other protocol errors and any
        // other exception are logged.
        if (error.Code() != ProtocolErrc::PeerClosed) {
            service_.DebugMsg(std::string("Connection dropped: ") + error.what());
        }
    } catch (const std::exception& error) {
        service_.DebugMsg(std::string("Connection dropped: ") + error.what());
    }
    connection.Close();
    service_.ConnectionEnded();
}

bool TCommandServer::RefuseHttp(TcpConnection& connection, const std::string& line) {
    // Only decides and logs: nothing is written back, and the caller ends the conversation.
    if (!LooksLikeHttpRequest(line)) {
        return false;
    }
    service_.DebugMsg("Connection from " + connection.PeerAddress() +
                      " closed: it opened like an HTTP request");
    return true;
}

bool TCommandServer::OpenChannel(TcpConnection& connection, ResponderHandshake* handshake) {
    // The peer's handshake line must be the first line it sends, within the data timeout rather
    // than the idle one.
    const std::string line = connection.ReadLine(timeouts_.data);
    if (RefuseHttp(connection, line)) {
        return false;
    }
    if (handshake == nullptr) {
        service_.DebugMsg("Connection from " + connection.PeerAddress() +
                          " closed: commands need the authenticated channel and this client "
                          "has no site key");
        return false;
    }
    const auto answer = handshake->Answer(line);
    if (!answer) {
        service_.DebugMsg("Connection from " + connection.PeerAddress() +
                          " closed: it did not authenticate with the site key");
        return false;
    }
    // The answer goes out as a plain line; only after it do lines travel in frames under the
    // agreed cipher.
    connection.WriteLine(*answer, timeouts_.data);
    connection.StartFrames(handshake->TakeCipher());
    return true;
}

void TCommandServer::HoldBackReply() const {
    // A delay of zero or less replies at once.
    if (timeouts_.reply_delay.count() > 0) {
        // Only this connection's thread waits; the client's loop and other connections go on.
        std::this_thread::sleep_for(timeouts_.reply_delay);
    }
}

bool TCommandServer::Dispatch(TcpConnection& connection, const std::string& line) {
    auto id = MatchCommand(line);
    // In the classic-only mode a newer word counts as unknown and goes to Fallback, where it gets
    // no reply.
    if (id && classic_only_ && static_cast<std::size_t>(*id) >= kClassicCommandCount) {
        id.reset();
    }
    if (id) {
        Command(connection, *id, line);
        return !ClosesConnection(*id);
    }
    return Fallback(connection, line);
}

void TCommandServer::Command(TcpConnection& c, CommandId id, const std::string& line) {
    switch (id) {
    // BYE writes nothing; Dispatch ends the conversation after it.
    case CommandId::Bye:
        break;
    case CommandId::GetActiveScheme:
        GetCurrentSchemeInfo(c);
        break;
    case CommandId::ConfigScheme:
        ConfigureScheme(c);
        break;
    case CommandId::ActivateScheme:
        ActivateScheme(c);
        break;
    case CommandId::GetSchemeNames:
        GetSchemeNames(c, false);
        break;
    case CommandId::GetSchemeSettings:
        GetSchemeSettings(c);
        break;
    case CommandId::Supports: {
        const auto& words = CommandWords();
        // The reply is the words themselves, one per line, cut to the classic ones in the
        // classic-only mode.
        const std::size_t count = classic_only_ ? kClassicCommandCount : words.size();
        c.WriteLines(std::span<const std::string>(words.data(), count), timeouts_.data);
        break;
    }
    case CommandId::GetLoggedOnSchemeNames:
        GetSchemeNames(c, true);
        break;
    case CommandId::SuspendState:
        SuspendState(c);
        break;
    case CommandId::GetMac:
        GetMac(c);
        break;
    case CommandId::PowerOff:
        PowerOff(c);
        break;
    case CommandId::Events:
        Events(c);
        break;
    case CommandId::Defrag:
        Defrag(c);
        break;
    case CommandId::ClearEvents:
        ClearEvents();
        break;
    case CommandId::ConfigJobs:
        ConfigureJobs(c);
        break;
    case CommandId::Hibernate:
        Hibernate(c);
        break;
    case CommandId::Wake:
        Wake(c, line);
        break;
    case CommandId::GetSubnet:
        GetSubnet(c);
        break;
    }
}

void TCommandServer::Wake(TcpConnection& c, const std::string& line) {
    // The same consoles as may connect.
    const auto consoles = consoles_;
    // Without a list no peer is admitted, so relayed wake-ups follow the same rules as
    // connections.
    const auto allowed = [consoles](const std::string& peer) {
        return consoles && consoles->Admits(peer);
    };
    // MatchCommand ensures either "WAKE" alone or "WAKE " plus text, so the argument is everything
    // after the space, and it is empty for the bare word.
    const std::string argument = line.size() > 4 ? line.substr(5) : std::string();
    const std::string reply =
        wake_relay_->Handle(argument, c.PeerAddress(), c.LocalAddress(), allowed);
    service_.DebugMsg("Wake request from " + c.PeerAddress() + " for " + argument + ": " + reply);
    c.WriteLine(reply, timeouts_.data);
}

void TCommandServer::GetSubnet(TcpConnection& c) {
    // Writes the mask of the interface the console reached, or NONE when none is found.
    const auto mask = InterfaceMaskOf(c.LocalAddress());
    c.WriteLine(mask ? *mask : std::string("NONE"), timeouts_.data);
}

bool TCommandServer::Fallback(TcpConnection& c, const std::string& line) {
    // The older text commands match only after normalising; an unknown one gets no reply, and the
    // connection stays open.
    const std::string command = NormaliseFallback(line);
    service_.DebugMsg("Received Command: " + command);
    if (command == "BYE") {
        service_.DebugMsg("Client Disconnected");
        return false;
    }
    if (command == "TEST") {
        service_.GetPlatform().Input().DefaultBeep();
        service_.DebugMsg("Handled Test Message");
        c.WriteLine("Test OK", timeouts_.data);
    } else if (command == "LOG.ON") {
        // Passing the log's current cap leaves its size limit as it is.
        if (service_.SetDebugLogging(true, true, service_.Log().Cap())) {
            c.WriteLine("OK, logging to " + service_.Log().LogPath().string(), timeouts_.data);
            service_.DebugMsg("Logging enabled remotely", true);
        } else {
            c.WriteLine("Sorry, can't create a log file there.  Logging disabled", timeouts_.data);
        }
    } else if (command == "LOG.OFF") {
        if (service_.SetDebugLogging(false, true, service_.Log().Cap())) {
            c.WriteLine("OK, Logging Disabled", timeouts_.data);
        } else {
            c.WriteLine(
                "Logging disabled for this session.  Seems I can't write to my own log file",
                timeouts_.data);
        }
    } else if (command == "VER") {
        c.WriteLine(service_.VersionText(), timeouts_.data);
        service_.DebugMsg("Sent Version Information");
    } else if (command == "UNINSTALL") {
        // The reply goes out first, since Uninstall ends the process.
        c.WriteLine("Stopping", timeouts_.data);
        service_.Uninstall();
        return false;
    }
    return true;
}

void TCommandServer::GetCurrentSchemeInfo(TcpConnection& c) {
    std::string name = "None";
    std::string description = "None";
    // Today's entry of the week file is chosen by DayOfWeek; when no scheme comes back, or its
    // fields are empty, both lines read None.
    if (const auto scheme = LoadTodaysScheme(service_.WeekFile(), service_.DayOfWeek,
                                             service_.PowerLayer().WindowsSchemes())) {
        if (!scheme->name.empty()) {
            name = scheme->name;
        }
        if (!scheme->description.empty()) {
            description = scheme->description;
        }
    }
    // A name made only of spaces also becomes None.
    const auto blank_is_none = [](const std::string& text) {
        return text.find_first_not_of(' ') == std::string::npos ? std::string("None") : text;
    };
    const std::array<std::string, 2> reply{blank_is_none(name), blank_is_none(description)};
    c.WriteLines(reply, timeouts_.data);
}

void TCommandServer::ConfigureScheme(TcpConnection& c) {
    // LoadPending is raised while this thread waits for SchemeLock and cleared once it holds the
    // lock, so other threads can see that a load is waiting.
    service_.LoadPending = true;
    std::unique_lock lock(service_.SchemeLock);
    service_.LoadPending = false;
    // A new week clears the override and resume times, and stores that, before the scheme lines
    // are read.
    service_.LastOverride = 0;
    service_.LastResume = 0;
    service_.SaveSession();
    c.ReadLine(timeouts_.data); // the scheme's name and description: not used
    c.ReadLine(timeouts_.data);
    // The scheme lines arrive as a counted block, and only these are stored as the week file.
    const std::vector<std::string> lines = c.ReadCountedLines(timeouts_.data);
    if (service_.Log().IsOn()) {
        service_.DebugMsg("Scheme Details for the week:");
        service_.DebugMsg("   Settings: ");
        for (const auto& line : lines) {
            service_.DebugMsg("     " + line);
        }
    }
    SaveLines(service_.WeekFile(), lines); // a failure to write is ignored
    // Applies today's scheme under the lock held above; the console gets OK even when storing the
    // week failed.
    service_.ApplyCorrectScheme();
    c.WriteLine("OK", timeouts_.data);
}

void TCommandServer::ActivateScheme(TcpConnection& c) {
    service_.LoadPending = true;
    std::unique_lock lock(service_.SchemeLock);
    service_.LoadPending = false;
    // The warning program is ended before activating; on Windows without power plans it is ended
    // once more after the reply.
    service_.StopWarningProgram();
    // The requested name is only logged: what gets activated is today's scheme from the week file.
    const std::string requested = c.ReadLine(timeouts_.data);
    service_.DebugMsg("Request to activate scheme: " + requested);
    std::string name;
    std::string plan_id;
    if (const auto scheme = LoadTodaysScheme(service_.WeekFile(), service_.DayOfWeek,
                                             service_.PowerLayer().WindowsSchemes())) {
        name = scheme->name;
        plan_id = scheme->power_plan_id;
    }
    // Asks the warning program to reset its idle count, and the daily tasks are reloaded before
    // the scheme is applied.
    service_.Idle.IdleResetPending = true;
    ClientPowerLayer& power = service_.PowerLayer();
    power.LoadDailyTasks();

    std::string reply;
    // Replies: no scheme for today gives OK. With power plans, OK without changing anything when
    // SetWPS is off, otherwise the plan by its id. On older Windows the scheme by name, where 0
    // means not found, 1 an error and any other value success.
    if (name.empty()) {
        service_.DebugMsg(
            "No scheme configured for today - nothing to activate, returning success");
        reply = "OK";
    } else if (HasPowerPlans(service_.WindowsVersionCode())) {
        if (!service_.SetWPS) {
            reply = "OK";
        } else if (power.ApplyPowerPlan(plan_id)) {
            reply = "OK";
        } else {
            reply = "Error Setting Plan: " + service_.LastErrorText;
        }
    } else if (!service_.SetWPS) {
        reply = "OK";
    } else {
        power.SwapWithActiveScheme(name);
        switch (power.DoActivateWindowsPowerScheme(name)) {
        case 0:
            reply = "Scheme to Activate Not found";
            break;
        case 1:
            reply = "Error Activating: " + service_.LastErrorText;
            break;
        default:
            reply = "OK";
            break;
        }
    }
    c.WriteLine(reply, timeouts_.data);
    service_.DebugMsg("ActivateScheme Complete");
    if (!HasPowerPlans(service_.WindowsVersionCode())) {
        service_.StopWarningProgram();
    }
}

void TCommandServer::GetSchemeNames(TcpConnection& c, bool logged_on_user) {
    if (logged_on_user) {
        service_.DebugMsg("GetLoggedOnSchemeNames Routine Starting");
    }
    // Two lines per scheme, name then description; with no schemes nothing at all is written.
    std::vector<std::string> reply;
    for (const auto& scheme : service_.PowerLayer().GetSchemeNames(logged_on_user)) {
        reply.push_back(scheme.name);
        reply.push_back(scheme.description);
    }
    if (!reply.empty()) {
        c.WriteLines(reply, timeouts_.data);
    }
    if (logged_on_user) {
        service_.DebugMsg("GetLoggedOnSchemeNames Routine Complete");
    }
}

void TCommandServer::GetSchemeSettings(TcpConnection& c) {
    // Example: a scheme whose settings are a and b gets the line OK, then the lines OK, a, b; an
    // unknown name gets Not Found alone.
    const std::string name = c.ReadLine(timeouts_.data);
    const auto settings = service_.PowerLayer().GetSchemeSettings(name);
    if (!settings) {
        c.WriteLine("Not Found", timeouts_.data);
        return;
    }
    c.WriteLine("OK", timeouts_.data);
    // The second reply still holds the first "OK".
    std::vector<std::string> reply{"OK"};
    reply.insert(reply.end(), settings->begin(), settings->end());
    c.WriteLines(reply, timeouts_.data);
}

void TCommandServer::SuspendState(TcpConnection& c) {
    service_.DebugMsg("GetSuspendState");
    const std::uint8_t code = service_.WindowsVersionCode();
    // Codes 2 and 5 skip both queries and report 0 and 0.
    const bool old_windows = code == 2 || code == 5;
    std::uint32_t state = 0;
    Platform& platform = service_.GetPlatform();
    if (!old_windows) {
        const SysResult result = platform.Power().QueryExecutionState(state);
        // A failed query reports 0 rather than a partial value.
        if (!result.ok) {
            state = 0;
            service_.DebugMsg("Error getting System State: " +
                              platform.System().SystemMessage(result.error));
        }
    }
    bool sleeps = false;
    if (!old_windows) {
        if (const auto caps = platform.Power().PowerCapabilities()) {
            // The PC counts as able to sleep when any of S1, S2 or S3 is supported; missing
            // capabilities give 0.
            sleeps = caps->s1 || caps->s2 || caps->s3;
        }
    }
    // Both replies go out in one write: the same bytes, one round trip less for the peer.
    const std::array<std::string, 2> reply{std::to_string(static_cast<std::int32_t>(state)),
                                           sleeps ? "1" : "0"};
    // The state is sent as a signed 32-bit number, so flags with the top bit set print negative;
    // for example 0x80000001 gives -2147483647.
    c.WriteLines(reply, timeouts_.data);
}

void TCommandServer::GetMac(TcpConnection& c) {
    NetworkInfo& network = service_.GetPlatform().Network();
    std::vector<MacAddress> found;
    // The NetBIOS adapter list is used whenever it is available, even when empty; only without it
    // does the interface table serve, taking Ethernet rows whose six-byte address is not all
    // zeros.
    if (auto netbios = network.NetbiosAdapterAddresses()) {
        found = std::move(*netbios);
    } else {
        for (const auto& row : network.InterfaceTable()) {
            if (row.type != kInterfaceTypeEthernet || row.physical_address.size() != 6) {
                continue;
            }
            MacAddress mac{};
            std::copy(row.physical_address.begin(), row.physical_address.end(), mac.begin());
            if (mac != MacAddress{}) {
                found.push_back(mac);
            }
        }
    }
    for (const auto& mac : found) {
        service_.DebugMsg("   " + FormatMacAddress(mac));
    }
    // Every address found is logged, but only the first is sent; with none, no reply is written.
    if (!found.empty()) {
        c.WriteLine(FormatMacAddress(found.front()), timeouts_.data);
    }
}

void TCommandServer::PowerOff(TcpConnection& c) {
    // "Sending Command" goes out before the request and "Command Sent" after it, whatever the
    // result; a failure reaches only the debug log.
    c.WriteLine("Sending Command", timeouts_.data);
    const SysResult result = service_.ShutDownOnRequest(kActionShutdownRemotely, [this] {
        service_.EnablePrivilege("SeShutdownPrivilege");
        ShutdownRequest request; // this machine, no message, no delay, forced, no restart
        return service_.GetPlatform().Power().InitiateSystemShutdown(request);
    });
    if (!result.ok) {
        service_.DebugMsg("Shutdown Failed: " + service_.SuspendErrorText(result.error));
    }
    c.WriteLine("Command Sent", timeouts_.data);
    service_.DebugMsg("Shutdown Initiated");
}

void TCommandServer::Hibernate(TcpConnection& c) {
    c.WriteLine("Sending Command", timeouts_.data);
    service_.EnablePrivilege("SeShutdownPrivilege");
    std::uint32_t error = 0;
    // No reply follows the sleep, which lasts until the PC wakes; a failure reaches only the debug
    // log.
    if (!service_.SleepOnRequest(kActionHibernatedRemotely, true, error)) {
        service_.DebugMsg("Hibernate Failed: " + service_.SuspendErrorText(error));
    }
}

void TCommandServer::Events(TcpConnection& c) {
    const std::string since_text = c.ReadLine(timeouts_.data);
    // A since value that does not parse counts as 0, which selects every stored event.
    const TDateTime since = ParseDayCount(since_text).value_or(0);
    if (since == 0) {
        service_.DebugMsg("Returning all stored events");
    } else {
        service_.DebugMsg("Returning events since: " + FormatDateTimeText(since));
    }
    TActionLogFileWriter& log = service_.ActionLog();
    const ActionLogSelection selection = log.SelectSince(since);
    // Without a file the reply is NONE, and nothing is removed.
    if (!selection.FileExisted) {
        service_.DebugMsg("No Power Actions / Events currently stored");
        c.WriteLine("NONE", timeouts_.data);
        return;
    }
    if (selection.Count == 0) {
        service_.DebugMsg("No Power Actions / Events have occurred since " +
                          FormatDateTimeText(since));
        c.WriteLine("NONE", timeouts_.data);
    } else {
        // When there are records, the reply is OK, the counted block, then a closing line that is
        // OK or FAIL with the error.
        c.WriteLine("OK", timeouts_.data);
        std::string last = "OK";
        try {
            c.WriteCountedBlock(selection.Block, timeouts_.data);
        } catch (const ProtocolError& error) {
            last = std::string("FAIL ") + error.what();
        }
        // After a failed block the connection is closed, so this throws and the records stay.
        c.WriteLine(last, timeouts_.data);
    }
    // The records that were read are delivered; the ones logged meanwhile stay in the file.
    log.RemoveSelected(selection);
}

void TCommandServer::Defrag(TcpConnection& c) {
    const DefragStart start = service_.PowerLayer().StartDefrag();
    // Started, Failed and Busy map to OK, "FAIL: " with the error, and BUSY.
    switch (start.result) {
    case DefragStart::Result::Started:
        c.WriteLine("OK", timeouts_.data);
        break;
    case DefragStart::Result::Failed:
        c.WriteLine("FAIL: " + start.error, timeouts_.data);
        break;
    case DefragStart::Result::Busy:
        c.WriteLine("BUSY", timeouts_.data);
        break;
    }
}

void TCommandServer::ClearEvents() {
    // Writes no reply.
    service_.DebugMsg("Request to clear Power Events / Actions history received");
    service_.ActionLog().Clear();
}

void TCommandServer::ConfigureJobs(TcpConnection& c) {
    // Every job line is logged and then stored as the jobs file; the power layer reloads the jobs,
    // and OK follows even when storing failed.
    const std::vector<std::string> lines = c.ReadCountedLines(timeouts_.data);
    service_.DebugMsg("New Job Details:");
    service_.DebugMsg("   Jobs: ");
    for (const auto& line : lines) {
        service_.DebugMsg("     " + line);
    }
    SaveLines(service_.JobsFile(), lines); // a failure to write is ignored
    service_.PowerLayer().ReloadJobsAfterConfigure();
    c.WriteLine("OK", timeouts_.data);
}

} // namespace glx
