#pragma once

#include "console/discovery/address_rules.h"
#include "console/discovery/directory.h"
#include "console/discovery/icmp_sweep.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace glx {

class TConsoleSettings;

// What one scan reads of the console settings.
struct TScanSettings {
    TScanStyle style = TScanStyle::Directory;
    std::string domain_name; // "Domain Name"
    std::string ip_start;    // "IP Start"
    std::string ip_end;      // "IP End"
    int ping_parallelism = 64;
    TDirectoryOptions directory; // the domain login and password

    static TScanSettings From(const TConsoleSettings& settings);
};

// The scan's steps as a walk of the neighbourhood sees them: `progress` answers false to stop,
// `found` hands over a PC's name and answers false to stop.
using TProgressStep = std::function<bool(const std::string& text)>;
using TFoundStep = std::function<bool(const std::string& name, const std::string& address)>;

// What a scan uses of the system; tests replace parts. Empty members take the system's.
struct TScanServices {
    std::function<std::string(const std::string&)> resolve_host;
    std::function<std::string(TIPv4)> reverse_lookup;
    // Lines of the computer search (see TDirectory::SearchComputers); false with `error`.
    // `notes` gets the entries refused and a warning about a password sent in clear.
    std::function<bool(const std::string& root, std::vector<std::string>& lines,
                       std::vector<std::string>& notes, std::string& error,
                       const std::function<bool()>& cancelled)>
        search_directory;
    // The directory's default naming context; empty when unavailable.
    std::function<std::string()> default_naming_context;
    // Walks the neighbourhood; false with `error` when no walk was possible.
    std::function<bool(const TProgressStep&, const TFoundStep&, std::string& error)>
        walk_neighbourhood;
    // The echo time-out and how often the sweep looks at the cancel flag.
    TSweepOptions sweep;
    // Opens the ICMP socket; empty: raw, else datagram.
    std::function<bool(TIcmpSocket&, std::string& error)> open_icmp;
    // How many common names of a directory search are resolved at once, on threads of their
    // own ahead of the scan (a name server that never answers holds one thread, not the scan).
    int resolver_threads = 8;
};

// One network scan by the settings' style, on a thread of its own or the caller's.
//
// The handlers run on the scan thread, one at a time, while the scan waits for them: a window
// hands them on to its own thread (a blocking queued call) and must not block on the scan in
// return. `OnFound` gets the name and the address (empty for directory and neighbourhood PCs) and
// answers whether to go on; `OnProgress` gets the name or address being checked; `OnDone` runs once
// when the scan ended by itself (not after Terminate or a cancel). A directory scan hands every
// name to `OnProgress` as it starts resolving it, so Cancel is seen between names even when a name
// server does not answer.
//
// Cancel by setting the flag given at construction (the manager's ScanCancelled) or Terminate():
// the scan notices within about a tenth of a second while pinging, at its next step otherwise.
class TNetEnumThread {
public:
    using FoundHandler = std::function<bool(const std::string& name, const std::string& address)>;
    using ProgressHandler = std::function<void(const std::string& text)>;
    using DoneHandler = std::function<void()>;

    TNetEnumThread(TScanSettings settings, TScanServices services,
                   const std::atomic<bool>& scan_cancelled);
    // Terminates and waits for the thread.
    ~TNetEnumThread();
    TNetEnumThread(const TNetEnumThread&) = delete;
    TNetEnumThread& operator=(const TNetEnumThread&) = delete;

    FoundHandler OnFound;
    ProgressHandler OnProgress;
    DoneHandler OnDone;

    void Start();
    void Terminate() { terminated_ = true; }
    void Wait();
    bool Terminated() const { return terminated_; }
    // The scan on the calling thread.
    void Run();

    // Why a scan found nothing or stopped early: no ICMP socket, a failed bind or search (a
    // server that stopped at its size limit), no walk. Read after the scan ended.
    const std::string& LastError() const { return last_error_; }
    // What the user should know although the scan went on: directory entries refused (their DN
    // and why), a password sent unencrypted. Read after the scan ended.
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    bool ProgressStep(const std::string& text);
    bool FoundStep(const std::string& name, const std::string& address);
    bool Stopped() const { return terminated_ || cancelled_; }
    void DirectoryScan();
    void RangeScan();
    void NeighbourhoodWalk();

    TScanSettings settings_;
    TScanServices services_;
    const std::atomic<bool>& cancelled_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    std::string last_error_;
    std::vector<std::string> notes_;
};

} // namespace glx
