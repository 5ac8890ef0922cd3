#pragma once

#include "console/engine/remote_comms.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace glx {

// What the console learns about one PC over the network, and the state of the job that is
// learning it. Owned by the engine, one per PC; used by one worker at a time.
class TRemotePCInfo {
public:
    explicit TRemotePCInfo(std::string delivered_version)
        : DeliveredVersion(std::move(delivered_version)) {}

    // The client version the console delivers.
    std::string DeliveredVersion;
    std::string Progress;
    std::string LastError;
    std::string RunningVersion;
    std::string IPAddress;
    std::string MACAddress;
    // The PC's name with a leading "\\", and what its server information says of its Windows.
    std::string UNCName;
    std::string OSDescription;
    std::uint8_t OSCode = 0;
    // 1 the share ADMIN$ / C$ is reachable, 0 not, 255 not checked; the PC's own path behind it.
    // AdminShareOpen and Responding are read by the window while the worker learns them.
    std::atomic<std::uint8_t> AdminShareOpen{255};
    std::uint8_t CShareOpen = 255;
    std::string AdminSharePath;
    std::string CSharePath;
    // 1 answered, 0 did not, 255 not yet known.
    std::atomic<std::uint8_t> Responding{255};
    // The PC's client closed the connection without a greeting: it turns this console away.
    bool Refused = false;
    // 0 unknown, 1 not installed, 2 installed and not running, 3 running, 4 starting.
    std::uint8_t ClientStatus = 0;
    std::atomic<std::uint16_t> CommsPort{6960};
    // A job runs for this PC (set by the job list, read by the main thread).
    std::atomic<bool> Busy{false};
    // Set by the worker: whether its job has been told to stop.
    std::function<bool()> CancelQuery;

    bool Cancelled() const { return stop_.load() || (CancelQuery && CancelQuery()); }
    // The conversation in progress, so that a stop request can close its connection at once.
    void AttachComms(TRemoteCommsClass* comms);
    // Tells the job to stop: the attached conversation is cancelled, and so is any later one.
    void RequestStop();
    void ClearStop() { stop_ = false; }
    // The running client is older than the delivered one.
    bool IsOlderClient() const;
    // Clears what was learned (not while Busy is set by someone else's job).
    void Reset();

private:
    std::mutex comms_mutex_;
    TRemoteCommsClass* comms_ = nullptr;
    std::atomic<bool> stop_{false};
};

// The addresses of a PC by its name, in the network's resolve order (an IP address as it is,
// dotted names by DNS, other names by NetBIOS, then DNS and the ARP table): `ip` and `mac` are
// set, each "Error" (or empty) when unknown.
using TAddressResolver =
    std::function<void(const std::string& name, std::string& ip, std::string& mac)>;

// How the engine identifies PCs and installs or removes the client. The installation through the
// administrative shares and the remote service manager plugs in here; TProtocolIdentifier is what
// the client protocol alone can tell.
class IPCIdentifier {
public:
    virtual ~IPCIdentifier() = default;
    // Fills Responding, ClientStatus, RunningVersion and the addresses of the PC at address (its
    // name or IP), ending early when the job is cancelled.
    virtual void Identify(TRemotePCInfo& info, const std::string& name,
                          const std::string& address) = 0;
    // Copies and registers the client; false with info.LastError.
    virtual bool InstallClient(TRemotePCInfo& info, const std::string& name,
                               const std::string& address) = 0;
    // Stops and deletes the client service; false with info.LastError.
    virtual bool RemoveClient(TRemotePCInfo& info, const std::string& name,
                              const std::string& address) = 0;
};

// Identifies a PC by its client alone: a PC whose client answers is responding with the client
// running; one that does not answer counts as not responding. It cannot install or remove.
class TProtocolIdentifier final : public IPCIdentifier {
public:
    using MacLookup = std::function<bool(const std::string& ip, std::string& mac)>;

    // With a resolver, a PC's unknown addresses come from it; else from DNS and `lookup`.
    explicit TProtocolIdentifier(TCommsDeadlines deadlines = {}, MacLookup lookup = {},
                                 TAddressResolver resolver = {})
        : deadlines_(deadlines), lookup_(std::move(lookup)), resolver_(std::move(resolver)) {}

    void Identify(TRemotePCInfo& info, const std::string& name,
                  const std::string& address) override;
    bool InstallClient(TRemotePCInfo& info, const std::string& name,
                       const std::string& address) override;
    bool RemoveClient(TRemotePCInfo& info, const std::string& name,
                      const std::string& address) override;

private:
    TCommsDeadlines deadlines_;
    MacLookup lookup_;
    TAddressResolver resolver_;
};

} // namespace glx
