#include "console/discovery/net_scan.h"

#include "console/discovery/neighbourhood.h"
#include "console/engine/console_settings.h"

namespace glx {

TScanSettings TScanSettings::From(const TConsoleSettings& settings) {
    TScanSettings scan;
    scan.style = settings.NetworkScanStyle <= 2 ? static_cast<TScanStyle>(settings.NetworkScanStyle)
                                                : TScanStyle::Directory;
    scan.domain_name = settings.DomainName;
    scan.ip_start = settings.IPStart;
    scan.ip_end = settings.IPEnd;
    scan.ping_parallelism = settings.PingParallelism;
    scan.directory.user = settings.DomainLogin;
    scan.directory.password = std::string(settings.DomainPassword.View());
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
        const TDirectoryOptions options = settings_.directory;
        services_.search_directory = [options](const std::string& root,
                                               std::vector<std::string>& lines, std::string& error,
                                               const std::function<bool()>& cancelled) {
            TDirectory directory(options);
            const bool ok = directory.SearchComputers(root, lines, cancelled);
            error = directory.LastErrorText();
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
            return WalkNeighbourhood(TNeighbourhoodOptions{}, progress, found, error);
        };
    }
    if (!services_.open_icmp) {
        services_.open_icmp = [](TIcmpSocket& socket, std::string& error) {
            return socket.Open(error);
        };
    }
}

TNetEnumThread::~TNetEnumThread() {
    Terminate();
    Wait();
}

void TNetEnumThread::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TNetEnumThread::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TNetEnumThread::Run() {
    last_error_.clear();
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

bool TNetEnumThread::FoundStep(const std::string& name, const std::string& address) {
    const bool go_on = OnFound ? OnFound(name, address) : true;
    return go_on && !cancelled_;
}

void TNetEnumThread::DirectoryScan() {
    std::string root = settings_.domain_name;
    if (root.find("LDAP:") == std::string::npos) {
        const std::string context = services_.default_naming_context();
        if (context.empty()) {
            last_error_ = "The directory's default naming context could not be read";
            return;
        }
        root = "LDAP://" + context;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!services_.search_directory(root, lines, error, [this] { return Stopped(); })) {
        last_error_ = error;
        if (Stopped()) {
            return;
        }
    }
    const auto names =
        ComputerNamesFromLines(lines, services_.resolve_host, [this](const std::string& address) {
            const auto ip = ParseIPv4(address);
            return ip ? services_.reverse_lookup(*ip) : std::string();
        });
    for (const std::string& name : names) {
        if (!ProgressStep(name) || !FoundStep(name, "")) {
            return;
        }
    }
}

void TNetEnumThread::RangeScan() {
    const auto first = ParseIPv4(settings_.ip_start);
    const auto last = ParseIPv4(settings_.ip_end);
    if (!first || !last || *last < *first) {
        return;
    }
    TIcmpSocket socket;
    if (!services_.open_icmp(socket, last_error_)) {
        return;
    }
    TSweepOptions options = services_.sweep;
    options.parallelism = settings_.ping_parallelism;
    SweepRange(
        socket, *first, *last, options, [this] { return Stopped(); },
        [this](TIPv4 address, bool replied) {
            const std::string text = FormatIPv4(address);
            if (!ProgressStep(text)) {
                return false;
            }
            if (!replied) {
                return true;
            }
            const std::string host = services_.reverse_lookup(address);
            return host.empty() || FoundStep(host, text);
        });
}

void TNetEnumThread::NeighbourhoodWalk() {
    services_.walk_neighbourhood([this](const std::string& text) { return ProgressStep(text); },
                                 [this](const std::string& name, const std::string& address) {
                                     return FoundStep(name, address);
                                 },
                                 last_error_);
}

} // namespace glx
