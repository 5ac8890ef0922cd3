/*
 * Implements the console's side of the client command protocol over one TCP connection. Connect
 * opens the socket, reads the three greeting lines (banner, version, channel offer) and switches
 * to the authenticated channel when the client offers one. Every command method calls Connect
 * first, so it reuses an open connection or opens a new one, then writes request lines and reads
 * replies within the deadlines in TCommsDeadlines. Errors come back as false or empty results,
 * with their text kept in last_error_. Cancel, called from another thread, sets a flag under the
 * mutex and closes the socket, so a blocked read fails and every later Connect is refused.
 */
#include "console/engine/remote_comms.h"

#include "shared/model/number_text.h"
#include "shared/model/version.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"

#include <exception>

namespace glx {

namespace {

// Oldest clients that understand "GETMAC" and "EVENTS".
constexpr const char* kMacMinimum = "1.1.1.1";
constexpr const char* kEventsMinimum = "3.0.1.0";
// Used when the client closed the connection before sending its banner.
constexpr const char* kRefusedText =
    "Connection refused by the PC's client service: this console is not among its Allowed "
    "Consoles";
// Used both when OpenChannel finds an offer but no key, and when authentication fails while no key
// is held.
constexpr const char* kNoKeyText =
    "The PC's client service accepts only consoles that hold this site's key, and this console "
    "has none (copy it from another console: glxctl config --site-key-file)";
// Used when authentication fails although a site key is held.
constexpr const char* kWrongKeyText =
    "The PC's client service did not accept this console's site key (it was installed by a "
    "console of another site, or its key was replaced)";

} // namespace

TRemoteCommsClass::TRemoteCommsClass(TCommsDeadlines deadlines) : deadlines_(deadlines) {}

// Disconnect first ends the frames of a framed connection, so the client sees the conversation end
// rather than a cut socket.
TRemoteCommsClass::~TRemoteCommsClass() {
    Disconnect();
}

void TRemoteCommsClass::Log(const std::string& text) const {
    if (OnLog) {
        OnLog("--> RemoteComms: " + text);
    }
}

// Callers reach this only after Connect has stored a connection.
TcpConnection& TRemoteCommsClass::Conn() {
    return *connection_;
}

bool TRemoteCommsClass::IsConnected() const {
    std::lock_guard lock(mutex_);
    return connection_ && connection_->IsOpen();
}

bool TRemoteCommsClass::OlderThan(const char* minimum) const {
    return CompareVersions(minimum, client_version_) == 1;
}

bool TRemoteCommsClass::Connect() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            last_error_ = "Cannot establish connection (cancelled)";
            return false;
        }
        if (connection_ && connection_->IsOpen()) {
            return true;
        }
    }
    // The handshake runs outside the lock, so a Cancel from another thread is not held up behind a
    // slow connect.
    std::unique_ptr<TcpConnection> connection;
    try {
        ConnectOptions options;
        options.timeout = deadlines_.connect;
        options.connection.readTimeout = deadlines_.reply;
        options.connection.writeTimeout = deadlines_.write;
        connection = std::make_unique<TcpConnection>(ConnectTcp(Host, Port, options));
    } catch (const std::exception& error) {
        last_error_ = std::string("Cannot establish connection (") + error.what() + ")";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Checked again because Cancel may have run during ConnectTcp; the new connection is then
        // dropped without being stored, and Cancel prevails.
        if (cancelled_) {
            last_error_ = "Cannot establish connection (cancelled)";
            return false;
        }
        connection_ = std::move(connection);
    }
    // Both flags are reset on each attempt, so they describe only the latest Connect.
    refused_ = false;
    greeted_ = false;
    bool banner = false;
    try {
        Conn().ReadLine(deadlines_.greeting); // the service banner
        banner = true;
        const std::string version = Conn().ReadLine(deadlines_.greeting);
        client_version_ = version.find("Version: ") != std::string::npos && version.size() >= 9
                              ? version.substr(9)
                              : version;
        // An empty line, or the client's offer of the authenticated channel.
        const std::string offer = Conn().ReadLine(deadlines_.greeting);
        // Set before OpenChannel, so a client whose channel could not be opened still counts as
        // greeted.
        greeted_ = true;
        OpenChannel(offer);
        return true;
    } catch (const ProtocolError& error) {
        if (error.Code() == ProtocolErrc::Authentication) {
            last_error_ = deadlines_.site_key ? kWrongKeyText : kNoKeyText;
            Disconnect();
            return false;
        }
        // A client that turns a console away accepts and closes at once, without a greeting;
        // one that does not answer at all is not responding.
        refused_ = error.Code() == ProtocolErrc::PeerClosed && !banner;
        last_error_ = refused_ ? std::string(kRefusedText) : std::string(error.what());
        Disconnect();
        return false;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        Disconnect();
        return false;
    }
}

// authenticated_ is cleared first, so it never outlives a previous connection; an offer without a
// key throws, and Connect turns that into kNoKeyText.
void TRemoteCommsClass::OpenChannel(const std::string& offer) {
    authenticated_ = false;
    if (!IsChannelOffer(offer)) {
        return; // the open protocol
    }
    if (!deadlines_.site_key) {
        throw ProtocolError(ProtocolErrc::Authentication, kNoKeyText);
    }
    // The handshake shares the greeting deadline.
    AuthenticateAsInitiator(Conn(), *deadlines_.site_key, ChannelPurpose::Commands, offer,
                            deadlines_.greeting);
    authenticated_ = true;
    Log("Authenticated channel open");
}

// The reset happens under the lock, so a concurrent Cancel never closes a connection that has been
// released; the end of frames waits at most 1 s.
void TRemoteCommsClass::Disconnect() {
    std::lock_guard lock(mutex_);
    if (connection_) {
        try {
            if (connection_->Framed() && connection_->IsOpen()) {
                // The client sees the conversation end cleanly, not cut.
                connection_->EndFrames(std::chrono::milliseconds(1000));
            }
        } catch (...) { // the client may be gone already
        }
        try {
            connection_->Close();
        } catch (...) { // closing never matters to the caller
        }
        connection_.reset();
    }
}

// cancelled_ is never cleared here. The connection is closed but not reset, so the worker's own
// Disconnect still finds it and releases it.
void TRemoteCommsClass::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (connection_) {
        connection_->Close();
    }
}

std::string TRemoteCommsClass::GetMacAddress() {
    // Old clients are never sent GETMAC. The shorter macReply deadline applies because a client
    // with no MAC address stays silent.
    if (!Connect() || OlderThan(kMacMinimum)) {
        return {};
    }
    try {
        Conn().WriteLine("GETMAC");
        return Conn().ReadLine(deadlines_.macReply);
    } catch (const std::exception& error) {
        last_error_ = error.what();
        return {};
    }
}

bool TRemoteCommsClass::GetSupports(std::vector<std::string>& words) {
    words.clear();
    if (!Connect()) {
        return false;
    }
    // The list has no count: the version text that VER replies (never a command word, and empty
    // only when the greeting's was) marks its end.
    constexpr std::size_t kMostWords = 64;
    try {
        Conn().WriteLine("Supports");
        Conn().WriteLine("VER");
        for (;;) {
            std::string line = Conn().ReadLine(deadlines_.reply);
            if (line == client_version_) {
                return true;
            }
            // A 65th line that is not the version stops reading. The connection is dropped because
            // unread lines would otherwise be taken as replies to the next command.
            if (words.size() == kMostWords) {
                last_error_ = "The list of supported commands does not end";
                Disconnect();
                return false;
            }
            words.push_back(std::move(line));
        }
    } catch (const std::exception& error) {
        last_error_ = error.what();
        words.clear();
        return false;
    }
}

std::string TRemoteCommsClass::GetSubnetMask() {
    if (!Connect()) {
        return {};
    }
    try {
        Conn().WriteLine("GETSUBNET");
        const std::string mask = Conn().ReadLine(deadlines_.reply);
        // The client's "NONE" becomes empty, just like a failure.
        return mask == "NONE" ? std::string() : mask;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        return {};
    }
}

std::string TRemoteCommsClass::SendWake(const std::string& mac, std::uint16_t port) {
    if (!Connect()) {
        return {};
    }
    try {
        // The line is "WAKE", the MAC and the decimal port, separated by spaces; the reply is
        // returned unchanged.
        Conn().WriteLine("WAKE " + mac + " " + std::to_string(port));
        return Conn().ReadLine(deadlines_.reply);
    } catch (const std::exception& error) {
        last_error_ = error.what();
        return {};
    }
}

bool TRemoteCommsClass::GetActiveScheme(std::string& name, std::string& description) {
    name.clear();
    description.clear();
    if (!Connect()) {
        return false;
    }
    try {
        Conn().WriteLine("GETACTIVESCHEME");
        name = Conn().ReadLine();
        description = Conn().ReadLine();
        // Only when both lines read "None" are they swapped for the console's display text.
        if (name == "None" && description == "None") {
            name = NoneText;
            description = NoneText;
        }
        return true;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        // Both outputs are cleared, so a failure between the two reads leaves no half answer.
        name.clear();
        description.clear();
        return false;
    }
}

bool TRemoteCommsClass::GetSuspendState(std::int32_t& exec_state, bool& supports_suspend) {
    exec_state = 0;
    supports_suspend = true;
    if (!Connect()) {
        return false;
    }
    try {
        Conn().WriteLine("SUSPENDSTATE");
        // A line that does not parse gives 0; only "1" on the second line means suspend is
        // supported. On failure after the first line, exec_state keeps the value already parsed.
        exec_state = ParseInt32(Conn().ReadLine()).value_or(0);
        supports_suspend = Conn().ReadLine() == "1";
        return true;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        return false;
    }
}

bool TRemoteCommsClass::GetEvents(std::string& reply, std::string& block, TDateTime since) {
    reply.clear();
    if (!Connect() || OlderThan(kEventsMinimum)) {
        return false;
    }
    try {
        Conn().WriteLine("EVENTS");
        // since is sent as a day count through FormatDayCount.
        Conn().WriteLine(FormatDayCount(since));
        reply = Conn().ReadLine();
        if (reply == "NONE") {
            // On "NONE" the result is true and block is left as it was.
            return true;
        }
        if (reply != "OK") {
            // Any other reply gives false without setting last_error_, which keeps its earlier
            // text.
            return false;
        }
        const std::vector<std::uint8_t> bytes = Conn().ReadCountedBlock();
        block.assign(bytes.begin(), bytes.end());
        const std::string closing = Conn().ReadLine();
        // The counted block is accepted only when a closing "OK" follows it; any other closing
        // line becomes the error.
        if (closing == "OK") {
            return true;
        }
        last_error_ = closing;
        return false;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        return false;
    }
}

bool TRemoteCommsClass::SendJobs(const std::vector<std::string>& lines) {
    if (!Connect()) {
        return false;
    }
    try {
        Log("Sending CONFIGJOBS Command");
        Conn().WriteLine("CONFIGJOBS");
        Log("Sending Job settings");
        // WriteCountedLines sends the jobs text; anything other than "OK" is a failure and carries
        // the client's text.
        Conn().WriteCountedLines(lines);
        const std::string result = Conn().ReadLine();
        if (result == "OK") {
            Log("Jobs communicated OK");
            return true;
        }
        Log("Expected \"OK\" - Actual result: " + result);
        last_error_ = "Failed Setting Jobs: " + result;
        return false;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        Log(std::string("Exception raised sending jobs: ") + error.what());
        return false;
    }
}

bool TRemoteCommsClass::SendScheme(const std::string& name, const std::string& description,
                                   const std::vector<std::string>& lines) {
    if (!Connect()) {
        return false;
    }
    try {
        Log("Sending CONFIGSCHEME details...");
        Conn().WriteLine("CONFIGSCHEME");
        Conn().WriteLine(name);
        Conn().WriteLine(description);
        Conn().WriteCountedLines(lines);
        Log("Reading result of ConfigScheme command");
        std::string result = Conn().ReadLine();
        if (result != "OK") {
            Log("Error with response from ConfigScheme command - result was: " + result);
            last_error_ = "Failed Setting Scheme: " + result;
            return false;
        }
        Log("Result of ConfigScheme command was OK");
        Log("Sending ActivateScheme command for scheme \"" + name + "\"");
        // ACTIVATESCHEME is sent only after CONFIGSCHEME has answered "OK"; a failure at either
        // step ends the exchange.
        Conn().WriteLine("ACTIVATESCHEME");
        Conn().WriteLine(name);
        result = Conn().ReadLine();
        if (result != "OK") {
            Log("Error with response from ActivateScheme command - result was: " + result);
            last_error_ = "Failed Activating Scheme: " + result;
            return false;
        }
        Log("Result of ActivateScheme command was OK");
        return true;
    } catch (const std::exception& error) {
        last_error_ = error.what();
        Log(std::string("Exception raised sending Scheme: ") + error.what());
        return false;
    }
}

} // namespace glx
