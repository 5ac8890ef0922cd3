/*
 * Decides which peer addresses may reach the command server, from console entries that are either
 * literal addresses or host names. The constructor splits the entries into literal_ and hostnames_
 * and publishes a first PeerAllowList holding only the literals. Start launches a thread whose Run
 * loop calls Refresh, then waits refresh_ or until the destructor sets stopping_. Refresh resolves
 * without holding mutex_, merges non-empty answers into answers_ and republishes, so Admits only
 * copies the shared_ptr under the lock. mutex_ guards answers_, cached_, passes_ and stopping_,
 * while refresh_mutex_ keeps passes one at a time.
 */
#include "client/service/console_allow_list.h"

#include "shared/protocol/tcp_server.h"

#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace glx {

namespace {

// An entry counts as an address exactly when a PeerAllowList made of that entry alone admits the
// entry itself; any entry that fails this is resolved as a host name.
bool IsAddress(const std::string& entry) {
    return PeerAllowList({entry}).Allows(entry);
}

} // namespace

std::vector<std::string> ResolveConsoleName(const std::string& name) {
    std::vector<std::string> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Any lookup failure yields an empty vector, which Refresh treats as "keep the last answer".
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    // Each result is turned back into numeric text. With AF_UNSPEC a name with both IPv4 and IPv6
    // records yields both, and repeated addresses are kept as they come.
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text,
                        sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

// Non-empty Allowed Consoles win over the installing console. With both lists empty, source_ is
// Nobody and names_ is empty. An empty resolver falls back to ResolveConsoleName.
TConsoleAllowList::TConsoleAllowList(const std::vector<std::string>& allowed,
                                     const std::vector<std::string>& installing, Resolver resolve,
                                     std::chrono::seconds refresh)
    : source_(!allowed.empty()      ? Source::AllowedConsoles
              : !installing.empty() ? Source::InstallingConsole
                                    : Source::Nobody),
      names_(!allowed.empty() ? allowed : installing),
      resolve_(resolve ? std::move(resolve) : Resolver(ResolveConsoleName)), refresh_(refresh) {
    for (const auto& name : names_) {
        (IsAddress(name) ? literal_ : hostnames_).push_back(name);
    }
    // Publishing here means Admits always finds a list to dereference, holding just the literals
    // until the first pass.
    std::lock_guard lock(mutex_);
    Publish();
}

TConsoleAllowList::~TConsoleAllowList() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TConsoleAllowList::Start() {
    // Calling Start twice, or with only literal entries, starts no further thread.
    if (hostnames_.empty() || thread_.joinable()) {
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

void TConsoleAllowList::Run() {
    for (;;) {
        Refresh();
        std::unique_lock lock(mutex_);
        // The predicate makes wait_for return true only once stopping_ is set; a timeout or
        // spurious wake loops back to another Refresh.
        if (wake_.wait_for(lock, refresh_, [this] { return stopping_; })) {
            return;
        }
    }
}

void TConsoleAllowList::Refresh() {
    // Serialises a Refresh called directly with the background one, so their merges never
    // interleave.
    std::lock_guard pass(refresh_mutex_);
    // Resolved without the cache's lock: the accept path goes on with the previous answers.
    std::map<std::string, std::vector<std::string>> fresh;
    for (const auto& name : hostnames_) {
        {
            std::lock_guard lock(mutex_);
            // Checked before each name, so the destructor's join waits for at most one lookup in
            // progress.
            if (stopping_) {
                return;
            }
        }
        fresh[name] = resolve_(name);
    }
    std::lock_guard lock(mutex_);
    for (auto& [name, addresses] : fresh) {
        // An empty answer leaves the previous one in place, so a name that stops resolving keeps
        // admitting its old addresses. A name that never resolved contributes nothing.
        if (!addresses.empty()) {
            answers_[name] = std::move(addresses);
        }
    }
    ++passes_;
    Publish();
}

void TConsoleAllowList::Publish() {
    // Callers hold mutex_. A new immutable list replaces the old one, and an Admits call still
    // holding the old pointer finishes against it.
    std::vector<std::string> addresses = literal_;
    for (const auto& [name, answer] : answers_) {
        addresses.insert(addresses.end(), answer.begin(), answer.end());
    }
    cached_ = std::make_shared<const PeerAllowList>(addresses);
}

bool TConsoleAllowList::Admits(const std::string& peer) const {
    // With no console named, even loopback is refused.
    if (source_ == Source::Nobody) {
        return false;
    }
    if (IsLoopbackAddress(peer)) {
        return true;
    }
    std::shared_ptr<const PeerAllowList> cached;
    {
        std::lock_guard lock(mutex_);
        cached = cached_;
    }
    return cached->Allows(peer);
}

std::vector<std::string> TConsoleAllowList::Addresses() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> addresses = literal_;
    for (const auto& [name, answer] : answers_) {
        addresses.insert(addresses.end(), answer.begin(), answer.end());
    }
    return addresses;
}

std::uint64_t TConsoleAllowList::Passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
}

} // namespace glx
