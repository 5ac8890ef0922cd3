#pragma once

#include "console/data/computer.h"
#include "shared/model/datetime.h"
#include "shared/protocol/secure_channel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glx {

class TcpConnection;

// How long each step of a conversation with a client may take. The connect time-out is the
// protocol's; the read deadlines bound what a silent or hung client can cost a worker.
struct TCommsDeadlines {
    // Name resolution and the TCP handshake.
    std::chrono::milliseconds connect{3000};
    // The three greeting lines: the client writes them as soon as it accepts.
    std::chrono::milliseconds greeting{10000};
    // The reply to a command. CONFIGSCHEME writes the week file and applies today's scheme (power
    // profiles, registry, power plan) before answering; on a slow PC that takes seconds, never
    // minutes, so 30 s is a wide margin that still frees a worker from a hung client.
    std::chrono::milliseconds reply{30000};
    // The reply to GETMAC: a client that finds no MAC address never answers, so the console gives
    // up sooner and goes on with an empty MAC.
    std::chrono::milliseconds macReply{10000};
    // Every write (the largest is a week file of a few kilobytes).
    std::chrono::milliseconds write{30000};
    // The site key (it travels with the deadlines to every conversation the engine starts): a
    // client that offers the authenticated channel is spoken to through it. Null: this console
    // has none, and such a client cannot be reached.
    std::shared_ptr<const SiteKey> site_key;
};

// The console's end of the client command protocol: one connection to one PC's client service
// with one operation per command the console sends. Used by one thread at a time; only Cancel may
// be called from another thread.
class TRemoteCommsClass : public IEventsSource {
public:
    using LogCallback = std::function<void(const std::string&)>;

    explicit TRemoteCommsClass(TCommsDeadlines deadlines = {});
    ~TRemoteCommsClass() override;
    TRemoteCommsClass(const TRemoteCommsClass&) = delete;
    TRemoteCommsClass& operator=(const TRemoteCommsClass&) = delete;

    // Receives progress lines, each prefixed "--> RemoteComms: ".
    LogCallback OnLog;
    // The client's command port ("Comms Port").
    std::uint16_t Port = 0;
    // DNS name or IPv4 address of the PC.
    std::string Host;
    // What the console shows for a client that has no scheme ("None" in the console's language).
    std::string NoneText = "None";

    // Opens the connection when it is not open and reads the greeting.
    bool Connect();
    // Closes the socket; errors are swallowed.
    void Disconnect();
    bool IsConnected() const;
    // Closes the socket from any thread: a call in progress fails at once and no later Connect
    // succeeds. Used when the console stops its workers.
    void Cancel();

    // "GETMAC": the MAC address as received; empty on failure or for clients before 1.1.1.1.
    std::string GetMacAddress();
    // "GETACTIVESCHEME": the scheme name and description.
    bool GetActiveScheme(std::string& name, std::string& description);
    // "SUSPENDSTATE": the execution-state flags and whether the PC supports suspend.
    bool GetSuspendState(std::int32_t& exec_state, bool& supports_suspend);
    // "EVENTS": the actions recorded after since. reply is "NONE" or "OK" (then block holds the
    // action-log image); false for any other reply, on errors and for clients before 3.0.1.0.
    bool GetEvents(std::string& reply, std::string& block, TDateTime since) override;
    // "CONFIGJOBS" with the jobs text.
    bool SendJobs(const std::vector<std::string>& lines);
    // "CONFIGSCHEME" with the week file, then "ACTIVATESCHEME" with the name.
    bool SendScheme(const std::string& name, const std::string& description,
                    const std::vector<std::string>& lines);

    // "Supports", closed by a "VER" whose reply (the version text) ends the list: the command
    // words the client serves. False on failure.
    bool GetSupports(std::vector<std::string>& words);
    // "GETSUBNET": the mask of the client's interface the console reached; empty when the client
    // does not know it or on failure. Only for clients that list "GETSUBNET".
    std::string GetSubnetMask();
    // "WAKE" with a MAC address and a port: the client sends the magic packet on its own segment.
    // The reply ("OK" or "FAIL: " and why); empty on failure (LastError). Only for clients that
    // list "WAKE".
    std::string SendWake(const std::string& mac, std::uint16_t port);

    const std::string& ClientVersion() const { return client_version_; }
    const std::string& LastError() const { return last_error_; }
    // The last Connect reached the PC, but its client closed the connection before greeting: it
    // does not accept this console (not among its "Allowed Consoles", or too busy).
    bool Refused() const { return refused_; }
    // The last Connect read the client's greeting (even when the channel could not be opened).
    bool Greeted() const { return greeted_; }
    // The connection is sealed with the site key.
    bool Authenticated() const { return authenticated_; }
    const TCommsDeadlines& Deadlines() const { return deadlines_; }

private:
    void Log(const std::string& text) const;
    TcpConnection& Conn();
    // The greeting's third line: the client's offer of the authenticated channel, or empty.
    void OpenChannel(const std::string& offer);
    // The client's version is below the minimum.
    bool OlderThan(const char* minimum) const;

    TCommsDeadlines deadlines_;
    mutable std::mutex mutex_; // guards connection_ (its replacement) and cancelled_
    std::unique_ptr<TcpConnection> connection_;
    bool cancelled_ = false;
    std::string client_version_;
    std::string last_error_;
    bool refused_ = false;
    bool authenticated_ = false;
    bool greeted_ = false;
};

} // namespace glx
