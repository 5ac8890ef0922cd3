/*
 * Runs one network scan on a worker thread, in one of three styles: a directory search, an ICMP
 * sweep of an address range, or a neighbourhood walk. TScanSettings::From turns console settings
 * into scan settings. The TNetEnumThread constructor fills every service left empty with the real
 * implementation, so a test can replace any single service. Every style reports through
 * ProgressStep and FoundStep, which end the scan when it is stopped or cancelled or when a
 * callback answers false. Run then calls OnDone unless the thread was terminated.
 */
#include "console/discovery/net_scan.h"

#include "console/discovery/neighbourhood.h"
#include "console/engine/console_settings.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace glx {

namespace {

// Resolves the names of a directory search's lines on a few threads of their own, in order and
// ahead of the scan. The threads share only this state and copies of the lookups, so a scan that
// stops does not wait for a lookup that hangs: the threads end after their current name.
class LineResolver {
public:
    using Lookup = std::function<std::string(const std::string&)>;

    // The thread count is clamped to at least 1 and at most the number of lines, so no lines start
    // no thread. Each thread holds a share of the state and copies of the lookups, so all of these
    // outlive this object while a lookup still runs.
    LineResolver(std::vector<std::string> lines, Lookup resolve_host, Lookup reverse_lookup,
                 int threads)
        : state_(std::make_shared<State>()) {
        state_->lines = std::move(lines);
        state_->names.resize(state_->lines.size());
        const std::size_t count = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(threads, 1)), state_->lines.size());
        for (std::size_t i = 0; i < count; ++i) {
            std::thread([state = state_, resolve_host, reverse_lookup] {
                Work(*state, resolve_host, reverse_lookup);
            }).detach();
        }
    }
    // The destructor only raises the stop flag and does not join. A thread stuck in a lookup ends
    // by itself afterwards, and the state is freed when its last share is released.
    ~LineResolver() {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    LineResolver(const LineResolver&) = delete;
    LineResolver& operator=(const LineResolver&) = delete;

    // The name of line `index` (empty when the line gives none), or nothing when `stopped`
    // answered true first; asked about every tenth of a second while waiting.
    std::optional<std::string> Name(std::size_t index, const std::function<bool()>& stopped) {
        // index must be below the line count. An empty optional means "not resolved yet"; an empty
        // string means "resolved, but no name". The wait_for bound lets stopped() be polled even
        // when no thread notifies, for instance while a lookup hangs.
        std::unique_lock lock(state_->mutex);
        while (!state_->names[index]) {
            if (stopped()) {
                return std::nullopt;
            }
            state_->ready.wait_for(lock, std::chrono::milliseconds(100));
        }
        return state_->names[index];
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::vector<std::string> lines;
        std::vector<std::optional<std::string>> names;
        std::size_t next = 0;
        bool stop = false;
    };

    // Each pass claims the next unclaimed index under the lock and resolves it outside the lock,
    // so a slow lookup blocks neither the other threads nor Name(). It then stores the result and
    // wakes the waiters. Lines are claimed in order, so the lines the scan asks for first are
    // resolved first.
    static void Work(State& state, const Lookup& resolve_host, const Lookup& reverse_lookup) {
        for (;;) {
            std::string line;
            std::size_t index = 0;
            {
                std::lock_guard lock(state.mutex);
                if (state.stop || state.next >= state.lines.size()) {
                    return;
                }
                index = state.next++;
                line = state.lines[index];
            }
            const auto names = ComputerNamesFromLines({line}, resolve_host, reverse_lookup);
            {
                std::lock_guard lock(state.mutex);
                // A line that gives no name stores an empty string rather than nothing, so Name()
                // returns instead of waiting forever.
                state.names[index] = names.empty() ? std::string() : names.front();
            }
            state.ready.notify_all();
        }
    }

    std::shared_ptr<State> state_;
};

// The name a line of the computer search shows while it is resolved.
std::string LineValue(const std::string& line) {
    // Example: "dNSHostName: pc1.corp.example" shows as "pc1.corp.example", and a line without ":
    // " shows whole.
    const std::size_t colon = line.find(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

} // namespace

TScanSettings TScanSettings::From(const TConsoleSettings& settings) {
    TScanSettings scan;
    // NetworkScanStyle values above 2 fall back to the directory style, and DirectoryStartTls
    // values above 2 fall back to WhenOffered.
    scan.style = settings.NetworkScanStyle <= 2 ? static_cast<TScanStyle>(settings.NetworkScanStyle)
                                                : TScanStyle::Directory;
    scan.domain_name = settings.DomainName;
    scan.ip_start = settings.IPStart;
    scan.ip_end = settings.IPEnd;
    scan.ping_parallelism = settings.PingParallelism;
    scan.directory.user = settings.DomainLogin;
    scan.directory.password = std::string(settings.DomainPassword.View());
    scan.directory.start_tls = settings.DirectoryStartTls <= 2
                                   ? static_cast<TStartTls>(settings.DirectoryStartTls)
                                   : TStartTls::WhenOffered;
    scan.directory.refuse_clear_binds = settings.RefuseClearBinds;
    scan.directory.ca_file = settings.DirectoryCAFile;
    return scan;
}

TNetEnumThread::TNetEnumThread(TScanSettings settings, TScanServices services,
                               const std::atomic<bool>& scan_cancelled)
    : settings_(std::move(settings)), services_(std::move(services)), cancelled_(scan_cancelled) {
    if (!services_.resolve_host) {
        services_.resolve_host = [](const std::string& name) { return ResolveHost(name); };
    }
    if (!services_.reverse_lookup) {
        services_.reverse_lookup = ReverseLookup;
    }
    if (!services_.search_directory) {
        // The directory options are copied into the lambdas, so the lambdas hold no reference to
        // this object.
        const TDirectoryOptions options = settings_.directory;
        services_.search_directory = [options](const std::string& root,
                                               std::vector<std::string>& lines,
                                               std::vector<std::string>& notes, std::string& error,
                                               const std::function<bool()>& cancelled) {
            // Each call uses a fresh TDirectory. Its clear-bind warning and its refused values
            // become notes, the refused ones prefixed with "refused ".
            TDirectory directory(options);
            const bool ok = directory.SearchComputers(root, lines, cancelled);
            error = directory.LastErrorText();
            if (!directory.ClearBindWarning().empty()) {
                notes.push_back(directory.ClearBindWarning());
            }
            for (const std::string& refused : directory.Refused()) {
                notes.push_back("refused " + refused);
            }
            return ok;
        };
    }
    if (!services_.default_naming_context) {
        const TDirectoryOptions options = settings_.directory;
        services_.default_naming_context = [options] {
            return TDirectory(options).DefaultNamingContext();
        };
    }
    if (!services_.walk_neighbourhood) {
        services_.walk_neighbourhood = [](const TProgressStep& progress, const TFoundStep& found,
                                          std::string& error) {
            // The walk uses the default neighbourhood options, with both the SMB browse list and
            // WS-Discovery enabled.
            return WalkNeighbourhood(TNeighbourhoodOptions{}, progress, found, error);
        };
    }
    if (!services_.open_icmp) {
        services_.open_icmp = [](TIcmpSocket& socket, std::string& error) {
            return socket.Open(error);
        };
    }
}

// The worker runs Run() on this object, so it is joined here before the members it uses are
// destroyed.
TNetEnumThread::~TNetEnumThread() {
    Terminate();
    Wait();
}

// Assigning to a std::thread that is still joinable terminates the program, so Start must not be
// called again before Wait.
void TNetEnumThread::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TNetEnumThread::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

// last_error_ and notes_ are cleared at the start of each run. OnDone is skipped after
// termination, so a terminated scan never reports completion.
void TNetEnumThread::Run() {
    last_error_.clear();
    notes_.clear();
    switch (settings_.style) {
    case TScanStyle::Directory:
        DirectoryScan();
        break;
    case TScanStyle::Range:
        RangeScan();
        break;
    case TScanStyle::Neighbourhood:
        NeighbourhoodWalk();
        break;
    }
    if (!terminated_ && OnDone) {
        OnDone();
    }
}

bool TNetEnumThread::ProgressStep(const std::string& text) {
    if (Stopped()) {
        return false;
    }
    if (OnProgress) {
        OnProgress(text);
    }
    return true;
}

// Cancellation is checked after the name has been handed to OnFound, so a name found just before a
// cancel is still delivered.
bool TNetEnumThread::FoundStep(const std::string& name, const std::string& address) {
    const bool go_on = OnFound ? OnFound(name, address) : true;
    return go_on && !cancelled_;
}

void TNetEnumThread::DirectoryScan() {
    std::string root = settings_.domain_name;
    if (!IsLdapRoot(root)) {
        const std::string context = services_.default_naming_context();
        if (context.empty()) {
            last_error_ = "The directory's default naming context could not be read";
            return;
        }
        root = "LDAP://" + context;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!services_.search_directory(root, lines, notes_, error, [this] { return Stopped(); })) {
        // Whatever came before the failure is still handed on, but the scan says it stopped.
        last_error_ = error;
        if (Stopped()) {
            return;
        }
    }
    auto reverse = services_.reverse_lookup;
    // The resolver starts on all lines before the loop, so lookups run ahead of the progress
    // display. The reverse lookup takes the text address that resolve_host gives and returns an
    // empty string when that text is not IPv4.
    LineResolver resolver(
        lines, services_.resolve_host,
        [reverse](const std::string& address) {
            const auto ip = ParseIPv4(address);
            return ip ? reverse(*ip) : std::string();
        },
        services_.resolver_threads);
    // Each line shows its raw value as progress and then waits for its name. Lines without a name
    // are passed over, and every name found is given with an empty address.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!ProgressStep(LineValue(lines[i]))) {
            return;
        }
        const auto name = resolver.Name(i, [this] { return Stopped(); });
        if (!name) {
            return;
        }
        if (!name->empty() && !FoundStep(*name, "")) {
            return;
        }
    }
}

void TNetEnumThread::RangeScan() {
    const auto first = ParseIPv4(settings_.ip_start);
    const auto last = ParseIPv4(settings_.ip_end);
    // An unparsable or backwards range ends the scan without an error.
    if (!first || !last || *last < *first) {
        return;
    }
    TIcmpSocket socket;
    // A socket that cannot be opened leaves its reason in last_error_.
    if (!services_.open_icmp(socket, last_error_)) {
        return;
    }
    // The timeout and cancel_check come from the service options; only parallelism comes from the
    // settings.
    TSweepOptions options = services_.sweep;
    options.parallelism = settings_.ping_parallelism;
    SweepRange(
        socket, *first, *last, options, [this] { return Stopped(); },
        [this](TIPv4 address, bool replied) {
            const std::string text = FormatIPv4(address);
            if (!ProgressStep(text)) {
                return false;
            }
            // Every address is shown as progress. Only an address that replied and has a reverse
            // DNS name is found, together with its dotted address. A replying host without a name
            // is passed over and the sweep goes on.
            if (!replied) {
                return true;
            }
            const std::string host = services_.reverse_lookup(address);
            return host.empty() || FoundStep(host, text);
        });
}

void TNetEnumThread::NeighbourhoodWalk() {
    // The walk's error is written straight into last_error_.
    services_.walk_neighbourhood([this](const std::string& text) { return ProgressStep(text); },
                                 [this](const std::string& name, const std::string& address) {
                                     return FoundStep(name, address);
                                 },
                                 last_error_);
}

} // namespace glx
