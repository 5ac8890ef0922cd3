/*
 * Resolves a PC name to an IPv4 address text and a MAC address text, with "Error" standing for
 * failure. AskNetbios sends one encoded question to every destination from a fresh UDP socket and
 * waits for a reply carrying the same id. TNetBT uses it for a name query, first to the configured
 * name servers and then to each interface's broadcast address, and for a node status query for the
 * MAC; both results are cached until the name changes. ResolvePCAddresses chooses a literal
 * address, DNS or NetBIOS by the form of the name, then falls back to DNS and to MAC lookup.
 * SystemAddressResolver wraps this in a callable that builds a new TNetBT for each call.
 */
#include "console/discovery/netbios_resolver.h"

#include "console/engine/console_settings.h"
#include "platform/remote/arp_request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace glx {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Letter case is ignored, but the lengths must match.
bool SameNetbiosName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

// "Error" is the failure text that this file's resolvers store.
bool EmptyOrError(const std::string& text) {
    return text.empty() || text == "Error";
}

// Each thread seeds its generator once. The id only needs to vary, so that replies to earlier
// questions fail the id check.
std::uint16_t NewId() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint16_t>(generator());
}

class UdpSocket {
public:
    // fd_ is negative when socket fails, and callers check fd() before use.
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::optional<TNetbiosReply> AskNetbios(const std::vector<std::uint8_t>& question,
                                        const std::vector<TIPv4>& destinations,
                                        const TNetbiosOptions& options, bool broadcast,
                                        const std::string& name) {
    // The question needs at least two bytes because its id is read from them below.
    if (destinations.empty() || question.size() < 2) {
        return std::nullopt;
    }
    UdpSocket socket;
    if (socket.fd() < 0) {
        return std::nullopt;
    }
    // Sending to a broadcast address needs SO_BROADCAST; the result of setsockopt is not checked.
    if (broadcast) {
        const int on = 1;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    // The id is rebuilt high byte first, as PutHeader wrote it.
    const auto id = static_cast<std::uint16_t>(question[0] << 8 | question[1]);
    std::optional<TNetbiosReply> negative;
    // There is at least one attempt even when options.attempts is zero or negative. Each attempt
    // sends to every destination and then waits a full timeout.
    for (int attempt = 0; attempt < std::max(1, options.attempts); ++attempt) {
        for (const TIPv4 destination : destinations) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(options.port);
            to.sin_addr.s_addr = htonl(destination);
            ::sendto(socket.fd(), question.data(), question.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        const auto deadline = SteadyClock::now() + options.timeout;
        // A positive answer returns at once. A negative one is remembered while waiting goes on,
        // so a later positive reply from another server can still win. If no positive reply
        // arrives, the last negative one is returned.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd waiting{socket.fd(), POLLIN, 0};
            // A poll time-out or error just loops; the deadline check above ends the wait.
            if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            // The buffer is one byte larger than the parser's limit, so an oversized datagram
            // arrives longer than kMaxNetbiosMessage and is refused rather than cut to an
            // acceptable size.
            std::uint8_t buffer[kMaxNetbiosMessage + 1];
            const ssize_t size = ::recv(socket.fd(), buffer, sizeof buffer, 0);
            if (size <= 0) {
                continue;
            }
            auto reply = ParseNetbiosReply({buffer, static_cast<std::size_t>(size)});
            if (!reply || reply->id != id) {
                continue;
            }
            // Name answers are checked against the asked name in plain form, ignoring case. The
            // node status call passes no name, so this check is skipped for it.
            if (!name.empty() && reply->question == TNetbiosQuestion::Name &&
                !SameNetbiosName(PlainNetbiosName(reply->name),
                                 PlainNetbiosName(NetbiosName(name)))) {
                continue;
            }
            if (reply->rcode == 0) {
                return reply;
            }
            negative = std::move(reply);
        }
    }
    return negative;
}

TNetBT::TNetBT(TNetbiosOptions options) : options_(std::move(options)) {}

// A leading pair of backslashes is removed. A new name clears both caches, so the next calls ask
// again; the same name keeps them.
void TNetBT::SetName(std::string name) {
    if (name.starts_with("\\\\")) {
        name.erase(0, 2);
    }
    if (name != name_) {
        name_ = std::move(name);
        ip_.reset();
        mac_.reset();
    }
}

// Entries that do not parse as IPv4 are skipped.
std::vector<TIPv4> TNetBT::Destinations() const {
    std::vector<TIPv4> out;
    for (const std::string& server : options_.name_servers) {
        if (const auto address = ParseIPv4(server)) {
            out.push_back(*address);
        }
    }
    return out;
}

std::string TNetBT::IPAddress() {
    if (ip_) {
        return *ip_;
    }
    // The cache is set to "Error" before asking, so a failed lookup is not repeated for the same
    // name.
    ip_ = "Error";
    if (name_.empty()) {
        return *ip_;
    }
    const auto question = EncodeNameQuery(NewId(), name_, false);
    auto reply = AskNetbios(question, Destinations(), options_, false, name_);
    // Broadcast is tried only when no positive reply came and options_.broadcast is set. It uses
    // the broadcast address of every up IPv4 interface that has one, with a fresh id. If
    // getifaddrs fails, the list is empty and AskNetbios returns nothing.
    if (!(reply && reply->rcode == 0) && options_.broadcast) {
        std::vector<TIPv4> broadcasts;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
                if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
                    (entry->ifa_flags & IFF_BROADCAST) && (entry->ifa_flags & IFF_UP) &&
                    entry->ifa_broadaddr) {
                    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
                    broadcasts.push_back(ntohl(in->sin_addr.s_addr));
                }
            }
            ::freeifaddrs(list);
        }
        const auto broadcast_question = EncodeNameQuery(NewId(), name_, true);
        reply = AskNetbios(broadcast_question, broadcasts, options_, true, name_);
    }
    // Only the first address is used, and address 0 counts as no answer.
    if (reply && reply->rcode == 0 && !reply->addresses.empty() && reply->addresses.front() != 0) {
        ip_ = FormatIPv4(reply->addresses.front());
    }
    return *ip_;
}

std::string TNetBT::MACAddress() {
    if (mac_) {
        return *mac_;
    }
    mac_ = "Error";
    // The MAC depends on IPAddress, which may go to the network when nothing is cached. The node
    // status query is then sent to that single address.
    const auto ip = ParseIPv4(IPAddress());
    if (!ip) {
        return *mac_;
    }
    const auto reply = AskNetbios(EncodeNodeStatusQuery(NewId()), {*ip}, options_, false);
    // A MAC of all zero bytes is treated as no answer.
    if (reply && reply->rcode == 0 && reply->unit_id &&
        std::any_of(reply->unit_id->begin(), reply->unit_id->end(),
                    [](std::uint8_t b) { return b != 0; })) {
        mac_ = NetbiosMacText(*reply->unit_id);
    }
    return *mac_;
}

TResolvedAddresses ResolvePCAddresses(const std::string& name, const TResolveSources& sources) {
    std::string plain = name.starts_with("\\\\") ? name.substr(2) : name;
    TResolvedAddresses out;
    bool asked_dns = false;
    // A literal address is used as is. A dotted name goes to DNS, and any other name goes to
    // NetBIOS in upper case, so "\\\\pc1" is asked as "PC1".
    if (IsIPAddress(plain)) {
        out.ip = plain;
    } else if (HasDot(plain)) {
        out.ip = sources.resolve_host ? sources.resolve_host(plain) : std::string();
        asked_dns = true;
    } else if (sources.netbios) {
        std::string upper = plain;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        sources.netbios->SetName(upper);
        out.ip = sources.netbios->IPAddress();
        out.mac = sources.netbios->MACAddress();
    }
    // DNS is not asked twice for the same name.
    if (EmptyOrError(out.ip) && !asked_dns && sources.resolve_host) {
        out.ip = sources.resolve_host(plain);
    }
    // A MAC is looked up only when an address was found and NetBIOS gave none; the DNS and literal
    // paths always reach this step.
    if (EmptyOrError(out.mac) && !EmptyOrError(out.ip) && sources.lookup_mac) {
        out.mac = sources.lookup_mac(out.ip);
    }
    // Empty results become "Error", so callers always receive non-empty text.
    if (out.ip.empty()) {
        out.ip = "Error";
    }
    if (out.mac.empty()) {
        out.mac = "Error";
    }
    return out;
}

std::string LookupMACAsking(const std::string& ip, std::chrono::milliseconds timeout) {
    std::string mac;
    // When LookupMAC succeeds, its text is returned unchanged. Only on failure is an ARP request
    // sent, and only to a valid, non-zero address.
    if (LookupMAC(ip, mac)) {
        return mac;
    }
    if (!IsIPAddress(ip) || ip == "0.0.0.0") {
        return {};
    }
    std::string why;
    const auto answer = ArpRequest(ip, timeout, why);
    if (!answer) {
        return {};
    }
    // An ARP answer is returned in upper case.
    mac = FormatMacAddress(*answer);
    std::transform(mac.begin(), mac.end(), mac.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return mac;
}

TResolveSources SystemResolveSources(TNetBT* netbios) {
    TResolveSources sources;
    sources.resolve_host = [](const std::string& name) { return ResolveHost(name); };
    sources.lookup_mac = [](const std::string& ip) { return LookupMACAsking(ip); };
    // Only the pointer is stored, so the TNetBT must outlive the returned sources.
    sources.netbios = netbios;
    return sources;
}

TAddressResolver SystemAddressResolver(TNetbiosOptions options) {
    // options is captured by value. Each call builds its own TNetBT, so no cached address carries
    // over from one name to the next.
    return [options](const std::string& name, std::string& ip, std::string& mac) {
        TNetBT netbios(options);
        const TResolvedAddresses resolved =
            ResolvePCAddresses(name, SystemResolveSources(&netbios));
        ip = resolved.ip;
        mac = resolved.mac;
    };
}

} // namespace glx
