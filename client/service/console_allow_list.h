#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glx {

class PeerAllowList;

// Which consoles may use the command server: the "Allowed Consoles" names and addresses or, when
// that list is blank, the console that installed the client ("Installing Console"); nobody at all
// when neither names one. Host names are resolved by a thread of the list's own and the answers
// cached: the accept path only reads the cache, so a name that does not resolve never holds up a
// console's greeting, and a peer is judged against the answer cached before it connected.
class TConsoleAllowList {
public:
    // The addresses one host name stands for now; empty when it does not resolve.
    using Resolver = std::function<std::vector<std::string>(const std::string& name)>;
    static constexpr std::chrono::seconds kDefaultRefresh{60};

    // Where the list came from.
    enum class Source { AllowedConsoles, InstallingConsole, Nobody };

    TConsoleAllowList(const std::vector<std::string>& allowed,
                      const std::vector<std::string>& installing, Resolver resolve = {},
                      std::chrono::seconds refresh = kDefaultRefresh);
    ~TConsoleAllowList();
    TConsoleAllowList(const TConsoleAllowList&) = delete;
    TConsoleAllowList& operator=(const TConsoleAllowList&) = delete;

    // Starts resolving the host names in the background: at once, then every refresh interval.
    // Nothing to do when every entry is an address.
    void Start();
    // One resolution of every host name on the calling thread, published when done (the
    // background thread's step). A name that does not resolve keeps its last answer.
    void Refresh();

    // Whether a peer address is one of the consoles, by the answers cached now; never waits on a
    // resolution. Loopback peers are let in when a console is named (whether they may command
    // anything is the channel's business); when nobody is named, nobody is let in.
    bool Admits(const std::string& peer) const;

    Source From() const { return source_; }
    // The entries in force (the Allowed Consoles, else the installing console).
    const std::vector<std::string>& Names() const { return names_; }
    // The addresses cached now: the literal entries and what the names resolved to.
    std::vector<std::string> Addresses() const;
    // Resolution passes completed so far.
    std::uint64_t Passes() const;

private:
    void Publish();
    void Run();

    const Source source_;
    const std::vector<std::string> names_;
    const Resolver resolve_;
    const std::chrono::seconds refresh_;
    std::vector<std::string> literal_;   // entries that are addresses already
    std::vector<std::string> hostnames_; // entries to resolve

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> answers_; // host name -> last answer
    std::shared_ptr<const PeerAllowList> cached_;
    std::uint64_t passes_ = 0;

    std::mutex refresh_mutex_; // one pass at a time
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The addresses of one host name or address, as getaddrinfo finds them (IPv4 and IPv6).
std::vector<std::string> ResolveConsoleName(const std::string& name);

} // namespace glx
