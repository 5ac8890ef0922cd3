#pragma once

#include "shared/model/on_demand_thread.h"
#include "shared/protocol/secure_channel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace glx {

class NetworkInfo;
class TActionLogFileWriter;
class TcpConnection;

// The lookups the PC name rule uses; each gives nothing when it cannot answer.
struct PcNameLookups {
    std::function<std::optional<std::string>()> fully_qualified_name;
    std::function<std::optional<std::string>()> netbios_name;
    std::function<std::optional<std::string>(const std::string& name)> first_ipv4_address;
    std::function<std::optional<std::string>(const std::string& address)> host_name_of;
};

// The PC's name as the server knows it: its fully qualified DNS name; failing that the NetBIOS
// name (lower-cased) resolved to its first IPv4 address and back to a host name, or the NetBIOS
// name itself when that fails. Nothing when no name at all can be found.
std::optional<std::string> DeterminePcName(const PcNameLookups& lookups);

// The lookups of the machine the client runs on, through its platform: on Windows the system's
// names and resolver, on a simulated PC its configured name.
PcNameLookups PlatformPcNameLookups(NetworkInfo& network);

// One conversation with the server: identifies the PC, announces a wake-up, uploads the power
// actions the server has not seen yet, and fetches newer scheme details when there are any.
class TClientComms {
public:
    static constexpr const char* kServerGreeting = "Ombrix Greenlatch Server";

    explicit TClientComms(TActionLogFileWriter& action_log) : action_log_(action_log) {}

    // Runs the conversation; false with ErrorText set when it failed. `connected` is told about
    // the open connection (so another thread can close it) and about its end (nullptr).
    bool Run(const std::string& host, std::int32_t port,
             const std::function<void(TcpConnection*)>& connected = {});

    std::string ErrorText;
    std::string PCName;
    bool NewerSchemeInfo = false;
    std::vector<std::string> ReceivedLines;
    bool WakeAnnouncement = false;
    // Deadline of each read from the server.
    std::chrono::milliseconds ReadTimeout{std::chrono::seconds(30)};
    // The server must prove it holds the site key before the PC says anything (not even its
    // name); without the key, or when the server cannot, the conversation fails with nothing sent.
    bool RequireAuthentication = false;
    std::optional<SiteKey> Key;

private:
    // The server's second line: its offer of the authenticated channel when one is required.
    bool Authenticate(TcpConnection& connection, const std::string& offer);
    bool Converse(TcpConnection& connection);
    void UploadHistory(TcpConnection& connection);

    TActionLogFileWriter& action_log_;
};

// The synchronisation worker: each run is one conversation with the server, then the completion
// callback, both on the worker's thread. The thread exists only while there is work: a wake
// starts it, and it ends once no further run is asked for, so an idle client holds no thread.
class TSynchThread {
public:
    using Completion = std::function<void(TSynchThread&)>;
    using LogCallback = std::function<void(std::string_view)>;
    using PcNameSource = std::function<std::optional<std::string>()>;

    TSynchThread(TActionLogFileWriter& action_log, PcNameSource pc_name, LogCallback log,
                 Completion completion);
    // Ends the thread: a conversation in progress is cut off.
    ~TSynchThread();
    TSynchThread(const TSynchThread&) = delete;
    TSynchThread& operator=(const TSynchThread&) = delete;

    // True while no run goes on or is asked for.
    bool IsIdle() const;
    // Starts one run when idle (the fields below are set first); false when busy.
    bool Wake(const std::string& host, std::int32_t port, bool wake_announcement);
    // Whether the server must prove it holds the site key (see TClientComms); set before the
    // first wake.
    void SetAuthentication(bool required, std::optional<SiteKey> key);
    // Waits (at most `limit`) until the thread is idle again; true when it is.
    bool WaitUntilIdle(std::chrono::milliseconds limit) const;

    // Results of the last run, for the completion callback.
    std::int32_t ServerPort = 6980;
    std::string ServerHost;
    bool WakeAnnouncement = false;
    bool NewerSchemeInformation = false;
    std::vector<std::string> ReceivedLines;
    bool Failed = false;
    std::string ErrorText;

private:
    void Execute();
    void Synchronise();
    void Log(std::string_view text);

    TActionLogFileWriter& action_log_;
    PcNameSource pc_name_;
    LogCallback log_;
    Completion completion_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool run_requested_ = false;
    bool busy_ = false;
    bool stop_request_ = false;
    bool require_authentication_ = false;
    std::optional<SiteKey> key_;
    TcpConnection* connection_ = nullptr; // the open conversation, guarded by mutex_
    OnDemandThread worker_;               // guarded by mutex_
};

} // namespace glx
