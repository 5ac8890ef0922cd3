/*
 * Works out the PC's name, holds one line-based conversation with the server, and runs such
 * conversations on a worker thread that exists only while runs are requested. Wake records the
 * server and requests a run. Execute takes requests until none remain, each time calling
 * Synchronise and then the completion callback. Synchronise builds a TClientComms and copies its
 * outcome into the public result fields. The mutex guards the request, busy and stop flags, the
 * authentication settings, the live connection pointer and the worker, so the destructor can cut a
 * conversation off from another thread.
 */
#include "client/service/sync_thread.h"

#include "platform/network_info.h"
#include "shared/model/action_log.h"
#include "shared/model/datetime.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace glx {

namespace {

// Each byte goes through unsigned char before tolower, so bytes above 127 are not passed as
// negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An error while the history goes to the server.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

std::optional<std::string> DeterminePcName(const PcNameLookups& lookups) {
    if (lookups.fully_qualified_name) {
        // An empty name counts as no answer, so the NetBIOS path is tried next.
        if (auto name = lookups.fully_qualified_name(); name && !name->empty()) {
            return name;
        }
    }
    if (!lookups.netbios_name) {
        return std::nullopt;
    }
    const auto netbios = lookups.netbios_name();
    if (!netbios || netbios->empty()) {
        return std::nullopt;
    }
    // Only the address lookup uses the lower-cased name. E.g. NetBIOS "PC12" is looked up as
    // "pc12"; if its address maps back to a host name, that name wins, otherwise "PC12" is
    // returned as reported.
    const std::string lower = Lower(*netbios);
    if (lookups.first_ipv4_address && lookups.host_name_of) {
        if (const auto address = lookups.first_ipv4_address(lower)) {
            if (auto host = lookups.host_name_of(*address); host && !host->empty()) {
                return host;
            }
        }
    }
    return netbios;
}

PcNameLookups PlatformPcNameLookups(NetworkInfo& network) {
    PcNameLookups lookups;
    // Each lambda holds the NetworkInfo by reference, so the lookups must not outlive it.
    lookups.fully_qualified_name = [&network] { return network.DnsFullyQualifiedName(); };
    lookups.netbios_name = [&network] { return network.NetBiosName(); };
    lookups.first_ipv4_address = [&network](const std::string& name) {
        return network.FirstIPv4Address(name);
    };
    lookups.host_name_of = [&network](const std::string& address) {
        return network.HostNameOf(address);
    };
    return lookups;
}

// --- TClientComms ---

bool TClientComms::Run(const std::string& host, std::int32_t port,
                       const std::function<void(TcpConnection*)>& connected) {
    // Results of any earlier run are cleared first, so a failed run never leaves stale scheme
    // lines or an old error.
    ErrorText.clear();
    NewerSchemeInfo = false;
    ReceivedLines.clear();
    if (PCName.empty()) {
        ErrorText = "No details specified";
        return false;
    }
    // An empty host name means the PC's own address to the resolver: without a configured server
    // nothing is contacted at all.
    if (std::all_of(host.begin(), host.end(),
                    [](unsigned char c) { return std::isspace(c) != 0; })) {
        ErrorText = "Cannot establish connection: no server host name is set";
        return false;
    }
    // The port arrives as a signed 32-bit value and is range-checked before it is narrowed to 16
    // bits below.
    if (port < 0 || port > 65535) {
        ErrorText = "Cannot establish connection: invalid port " + std::to_string(port);
        return false;
    }
    std::optional<TcpConnection> connection;
    try {
        ConnectOptions options;
        options.timeout = std::chrono::milliseconds(3000);
        options.connection.readTimeout = ReadTimeout;
        options.connection.writeTimeout = ReadTimeout;
        // A failed connect, or one that takes longer than three seconds, throws and is caught
        // below; each read and write after that uses ReadTimeout.
        connection.emplace(ConnectTcp(host, static_cast<std::uint16_t>(port), options));
    } catch (const std::exception& error) {
        ErrorText = std::string("Cannot establish connection: ") + error.what();
        return false;
    }
    if (!connection->IsOpen()) {
        ErrorText = "Cannot establish connection";
        return false;
    }
    // The connection is published before the conversation so that another thread can close it to
    // abort a blocked read.
    if (connected) {
        connected(&*connection);
    }
    bool ok = false;
    try {
        // A HistoryError comes only from UploadHistory, so its message names that step; any other
        // exception becomes a FAIL message, and ok stays false.
        ok = Converse(*connection);
    } catch (const HistoryError& error) {
        ErrorText =
            std::string("Unexpected error when returning Power Action History: ") + error.what();
    } catch (const std::exception& error) {
        ErrorText = std::string("FAIL: ") + error.what();
    }
    // The connection is withdrawn before it is closed and destroyed, so the pointer held through
    // the callback does not outlive it.
    if (connected) {
        connected(nullptr);
    }
    connection->Close();
    return ok;
}

// Order of the exchange: greeting, second line, PC name, the server's Y or other answer, an
// optional WAKE, the history upload, then either STOP or DETAILS with its OK, a line that is N
// when nothing follows, and counted lines.
bool TClientComms::Converse(TcpConnection& c) {
    const std::string greeting = c.ReadLine();
    if (greeting != kServerGreeting) {
        ErrorText = "UnExpected Greeting message, received: " + greeting;
        return false;
    }
    // The server's second line says nothing the client needs in the open protocol; an
    // authenticating server offers its channel there.
    const std::string second = c.ReadLine();
    // With authentication required, nothing is written, not even the PC name, until the server has
    // proved it holds the key.
    if (RequireAuthentication && !Authenticate(c, second)) {
        return false;
    }
    c.WriteLine(PCName);
    // Any answer other than exactly "Y" counts as no newer scheme.
    NewerSchemeInfo = c.ReadLine() == "Y";
    if (WakeAnnouncement) {
        c.WriteLine("WAKE");
        // Cleared once sent; Synchronise copies the flag back into the thread's own field.
        WakeAnnouncement = false;
    }
    UploadHistory(c);
    if (!NewerSchemeInfo) {
        c.WriteLine("STOP");
        c.EndFrames();
        return true;
    }
    c.WriteLine("DETAILS");
    const std::string answer = c.ReadLine();
    if (answer != "OK") {
        // The run ends without scheme data; the schedule treats it as a success.
        ErrorText = "Unexpected response when requesting scheme details: " + answer;
        return true;
    }
    // An "N" means no details follow; otherwise a counted block is read and acknowledged with OK.
    if (c.ReadLine() == "N") {
        c.EndFrames();
        return true;
    }
    ReceivedLines = c.ReadCountedLines();
    c.WriteLine("OK");
    c.EndFrames();
    return true;
}

// Fails without writing anything when there is no key or the line is not a channel offer; a
// ProtocolError in the handshake also fails, and its text goes into ErrorText.
bool TClientComms::Authenticate(TcpConnection& c, const std::string& offer) {
    if (!Key) {
        ErrorText = "No site key to check the server with: nothing was sent";
        return false;
    }
    if (!IsChannelOffer(offer)) {
        ErrorText = "The server does not offer the authenticated channel: nothing was sent";
        return false;
    }
    try {
        AuthenticateAsInitiator(c, *Key, ChannelPurpose::Sync, offer, ReadTimeout);
    } catch (const ProtocolError& error) {
        ErrorText = std::string("The server did not prove that it holds the site key (") +
                    error.what() + "): nothing was sent";
        return false;
    }
    return true;
}

void TClientComms::UploadHistory(TcpConnection& c) {
    try {
        c.WriteLine("HIST");
        // The server's line is parsed as a day count; an answer that does not parse falls back to
        // 0.
        const TDateTime since = ParseDayCount(c.ReadLine()).value_or(0);
        const ActionLogSelection selection = action_log_.SelectSince(since);
        // A missing log file and an empty selection both answer NONE and remove nothing.
        if (!selection.FileExisted || selection.Count == 0) {
            c.WriteLine("NONE");
            return;
        }
        c.WriteLine("OK");
        std::string last = "OK";
        bool sent = true;
        // A block that fails to send is reported as FAIL with the error text, and its records stay
        // in the log.
        try {
            c.WriteCountedBlock(selection.Block);
        } catch (const ProtocolError& error) {
            last = std::string("FAIL ") + error.what();
            sent = false;
        }
        c.WriteLine(last); // after a failed block the connection is gone: this throws
        if (sent) {
            // The records that were read are delivered; any logged meanwhile stay for later.
            action_log_.RemoveSelected(selection);
        }
    } catch (const std::exception& error) {
        // Any failure in the upload, including the throwing WriteLine after a failed block, is
        // rethrown as HistoryError so that Run can name the history step.
        throw HistoryError(error.what());
    }
}

// --- TSynchThread ---

TSynchThread::TSynchThread(TActionLogFileWriter& action_log, PcNameSource pc_name, LogCallback log,
                           Completion completion)
    : action_log_(action_log), pc_name_(std::move(pc_name)), log_(std::move(log)),
      completion_(std::move(completion)) {}

// The stop flag is set and any live connection closed under the lock, so a blocked read in the
// worker returns. The worker is taken out under the lock and joined outside it, because Execute
// needs the mutex to finish.
TSynchThread::~TSynchThread() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        stop_request_ = true;
        if (connection_ != nullptr) {
            connection_->Close();
        }
        worker = worker_.Release();
    }
    changed_.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

bool TSynchThread::IsIdle() const {
    std::lock_guard lock(mutex_);
    // A run that is requested but not yet picked up already counts as not idle.
    return !busy_ && !run_requested_;
}

bool TSynchThread::Wake(const std::string& host, std::int32_t port, bool wake_announcement) {
    {
        std::lock_guard lock(mutex_);
        // Refused while a run is pending or in progress, so host and port cannot change under
        // Synchronise, and refused once the destructor has begun.
        if (busy_ || run_requested_ || stop_request_) {
            return false;
        }
        ServerHost = host;
        ServerPort = port;
        WakeAnnouncement = wake_announcement;
        run_requested_ = true;
        // The request flag is set before the worker is ensured, under the same lock that Execute
        // checks before it retires.
        worker_.Ensure([this] { Execute(); });
    }
    changed_.notify_all();
    return true;
}

void TSynchThread::SetAuthentication(bool required, std::optional<SiteKey> key) {
    std::lock_guard lock(mutex_);
    require_authentication_ = required;
    key_ = std::move(key);
}

bool TSynchThread::WaitUntilIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !busy_ && !run_requested_; });
}

void TSynchThread::Execute() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_request_ || !run_requested_) {
                // Nothing more to do: the thread ends, and the next wake starts another.
                worker_.Retire();
                return;
            }
            // The request is cleared and busy_ is set in one locked step, so IsIdle never sees a
            // gap between them.
            run_requested_ = false;
            busy_ = true;
        }
        try {
            Synchronise();
            if (completion_) {
                completion_(*this);
            }
        } catch (const std::exception& error) {
            Log(std::string("Error in the synchronisation run: ") + error.what());
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Wakes WaitUntilIdle callers once busy_ is cleared.
        changed_.notify_all();
    }
}

void TSynchThread::Log(std::string_view text) {
    if (log_) {
        log_(">> Synch: " + std::string(text));
    }
}

void TSynchThread::Synchronise() {
    Log(">> Synchronising with Server");
    Failed = false;
    ErrorText.clear();
    TClientComms comms(action_log_);
    {
        // The authentication settings are copied under the lock, since SetAuthentication may run
        // on another thread.
        std::lock_guard lock(mutex_);
        comms.RequireAuthentication = require_authentication_;
        comms.Key = key_;
    }
    const std::optional<std::string> name = pc_name_ ? pc_name_() : std::nullopt;
    if (name && !name->empty()) {
        Log(">> PC is: \"" + *name + "\"");
        comms.PCName = *name;
    } else {
        Log(">> Cannot determine PC FQDN");
        // Without a name the conversation still runs, and the PC is identified as "Unknown PC".
        comms.PCName = "Unknown PC";
    }
    char line[512];
    // A long host name is cut off to fit the 512-byte line.
    std::snprintf(line, sizeof line, "Server host: %s on port %d", ServerHost.c_str(),
                  static_cast<int>(ServerPort));
    Log(line);
    comms.WakeAnnouncement = WakeAnnouncement;
    // The callback records the live connection for the destructor, and closes it at once if a stop
    // was requested before it opened.
    const bool ok = comms.Run(ServerHost, ServerPort, [this](TcpConnection* connection) {
        std::lock_guard lock(mutex_);
        connection_ = connection;
        if (connection != nullptr && stop_request_) {
            connection->Close();
        }
    });
    WakeAnnouncement = comms.WakeAnnouncement;
    if (ok) {
        // Newer information counts only when lines actually arrived; a successful run after a bad
        // DETAILS answer or an N has none, and logs comms.ErrorText when that is set.
        NewerSchemeInformation = !comms.ReceivedLines.empty();
        if (NewerSchemeInformation) {
            Log(">> Newer Scheme Information is available");
            ReceivedLines = std::move(comms.ReceivedLines);
            Log(">> Details stored internally");
        } else {
            if (!comms.ErrorText.empty()) {
                Log(">> " + comms.ErrorText);
            }
            Log(">> No newer scheme information is available");
            ReceivedLines.clear();
        }
    } else {
        // On failure the previous run's scheme lines are dropped too, so the completion callback
        // never sees stale details.
        ErrorText = comms.ErrorText;
        Log(">> Error synchronising with the server: " + ErrorText);
        Failed = true;
        NewerSchemeInformation = false;
        ReceivedLines.clear();
    }
}

} // namespace glx
