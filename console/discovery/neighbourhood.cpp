/*
 * Finds PCs on the local network without a directory, using the SMB browse list through
 * libsmbclient and a WS-Discovery multicast probe. WalkNeighbourhood runs the enabled methods in
 * turn, SMB first. WS-Discovery answers are addresses, named by a NetBIOS node status query
 * (NodeName) or else by reverse DNS. Every name passes through one reporting step, which prefers
 * the reverse DNS name of its resolved address and drops case-insensitive duplicates across both
 * methods. Each probe carries a fresh random message id, and only answers that relate to it count.
 */
#include "console/discovery/neighbourhood.h"

#include "console/discovery/icmp_sweep.h"
#include "console/discovery/netbios_resolver.h"
#include "console/engine/console_settings.h"

#include <arpa/inet.h>
#include <cstring>
#include <libsmbclient.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace glx {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Builds the text of a random version-4 UUID. The '4' leading the third group is the version, and
// the fourth group's top bits are forced to binary 10 (0x8000 ORed over a 14-bit value), which is
// the RFC 4122 variant. Two 64-bit draws from a generator seeded by random_device fill the rest.
std::string NewUuid() {
    std::random_device device;
    std::mt19937_64 generator(device());
    const std::uint64_t high = generator();
    const std::uint64_t low = generator();
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>(high >> 16) & 0xffff,
                  static_cast<unsigned>(high) & 0x0fff,
                  static_cast<unsigned>((low >> 48) & 0x3fff) | 0x8000,
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

// The NetBIOS name a machine gives for itself (its first unique workstation name).
std::string NodeName(TIPv4 address, const TNeighbourhoodOptions& options) {
    // Sends one unicast node status query to the address itself, with no broadcast and one
    // attempt. The query's transaction id is the low 16 bits of the address.
    TNetbiosOptions netbios;
    netbios.broadcast = false;
    netbios.port = options.netbios_port;
    netbios.timeout = options.netbios_timeout;
    netbios.attempts = 1;
    const auto reply = AskNetbios(EncodeNodeStatusQuery(static_cast<std::uint16_t>(address)),
                                  {address}, netbios, false);
    // No answer, or a nonzero rcode, gives no name, and the caller then falls back to reverse DNS.
    if (!reply || reply->rcode != 0) {
        return {};
    }
    for (const TNetbiosNodeName& name : reply->names) {
        // Suffix 0x00 and not a group name.
        if (name.name[15] == 0 && (name.flags & 0x8000) == 0) {
            return PlainNetbiosName(name.name);
        }
    }
    return {};
}

// The authentication callback writes nothing into the buffers libsmbclient passes it.
void NoAuthentication(const char*, const char*, char*, int, char*, int, char*, int) {}

// The servers of every workgroup of the SMB browse list.
bool BrowseList(std::vector<std::string>& servers, std::string& error) {
    // Once created, the context is freed on every path below.
    SMBCCTX* context = smbc_new_context();
    if (!context) {
        error = "libsmbclient: no context";
        return false;
    }
    smbc_setFunctionAuthData(context, NoAuthentication);
    smbc_setOptionUseKerberos(context, 1);
    smbc_setOptionFallbackAfterKerberos(context, 1);
    if (!smbc_init_context(context)) {
        error = std::string("libsmbclient: ") + std::strerror(errno);
        smbc_free_context(context, 1);
        return false;
    }
    auto list = [&](const std::string& url, unsigned type, std::vector<std::string>& names) {
        SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, url.c_str());
        if (!dir) {
            return false;
        }
        while (smbc_dirent* entry = smbc_getFunctionReaddir(context)(context, dir)) {
            if (entry->smbc_type == type && entry->name[0] != '\0') {
                names.emplace_back(entry->name);
            }
        }
        smbc_getFunctionClosedir(context)(context, dir);
        return true;
    };
    std::vector<std::string> workgroups;
    const bool ok = list("smb://", SMBC_WORKGROUP, workgroups);
    if (!ok) {
        // errno here is whatever the failed opendir left.
        error = std::string("SMB browse list: ") + std::strerror(errno);
    }
    for (const std::string& workgroup : workgroups) {
        list("smb://" + workgroup + "/", SMBC_SERVER, servers);
    }
    smbc_free_context(context, 1);
    return ok;
}

} // namespace

std::string WsdProbeMessage(const std::string& message_id) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">"
           "<soap:Header>"
           "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
           "<wsa:MessageID>urn:uuid:" +
           message_id +
           "</wsa:MessageID>"
           "</soap:Header>"
           "<soap:Body><wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe></soap:Body>"
           "</soap:Envelope>";
}

bool IsComputerProbeMatch(const std::string& message, const std::string& message_id) {
    // Namespace prefixes differ between senders: look for the local names.
    auto element_text = [&](const std::string& local) -> std::string {
        std::size_t at = 0;
        while ((at = message.find(local, at)) != std::string::npos) {
            const std::size_t open = message.rfind('<', at);
            const std::size_t close = message.find('>', at);
            if (open == std::string::npos || close == std::string::npos ||
                message[open + 1] == '/') {
                at += local.size();
                continue;
            }
            const std::size_t end = message.find("</", close);
            if (end == std::string::npos) {
                return {};
            }
            return message.substr(close + 1, end - close - 1);
        }
        return {};
    };
    // An answer counts only if it is a ProbeMatches whose RelatesTo contains our message id, so
    // other traffic on the port is ignored. The Types check is a substring test, so any type text
    // containing "Computer" matches.
    if (element_text(":Action>").find("/discovery/ProbeMatches") == std::string::npos ||
        element_text(":RelatesTo>").find(message_id) == std::string::npos) {
        return false;
    }
    return element_text(":Types>").find("Computer") != std::string::npos;
}

std::vector<TIPv4> ProbeWsDiscovery(const TNeighbourhoodOptions& options, std::string& error) {
    std::vector<TIPv4> answered;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("WS-Discovery: ") + std::strerror(errno);
        return answered;
    }
    // A multicast TTL of 1 keeps the probe on the local network segment.
    const unsigned char ttl = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const std::string id = NewUuid();
    const std::string probe = WsdProbeMessage(id);
    // Destinations that are not IPv4 addresses are skipped, and failed sends are not reported. The
    // wait below runs either way.
    for (const std::string& destination : options.wsd_destinations) {
        const auto address = ParseIPv4(destination);
        if (!address) {
            continue;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(options.wsd_port);
        to.sin_addr.s_addr = htonl(*address);
        ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    std::set<TIPv4> seen;
    const auto deadline = SteadyClock::now() + options.wsd_wait;
    // Listens until wsd_wait has passed since sending, with each poll limited to the time left.
    // Matching answers are kept in arrival order, each address once.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        // The 64 KiB buffer is larger than any UDP datagram, so an answer is never cut short.
        std::string buffer(65536, '\0');
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &length);
        if (size <= 0) {
            continue;
        }
        buffer.resize(static_cast<std::size_t>(size));
        const TIPv4 address = ntohl(from.sin_addr.s_addr);
        if (IsComputerProbeMatch(buffer, id) && seen.insert(address).second) {
            answered.push_back(address);
        }
    }
    ::close(fd);
    return answered;
}

bool WalkNeighbourhood(const TNeighbourhoodOptions& options,
                       const std::function<bool(const std::string&)>& progress,
                       const std::function<bool(const std::string&, const std::string&)>& found,
                       std::string& error) {
    std::set<std::string> reported;
    bool any_ran = false;
    std::string errors;
    auto report = [&](std::string name, const std::string& address) {
        if (!progress(name)) {
            return false;
        }
        // A name DNS knows is reported by its host name.
        const std::string ip = ResolveHost(name);
        if (const auto parsed = ParseIPv4(ip)) {
            const std::string host = ReverseLookup(*parsed);
            if (!host.empty()) {
                name = host;
            }
        }
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!reported.insert(key).second) {
            return true;
        }
        return progress(name) && found(name, address);
    };
    // SMB runs first, so a PC that both methods find keeps the browse list's empty address: its
    // later WS-Discovery report is dropped as a duplicate.
    if (options.smb_browse) {
        std::vector<std::string> servers;
        std::string smb_error;
        if (BrowseList(servers, smb_error)) {
            any_ran = true;
        } else {
            errors += smb_error;
        }
        for (const std::string& server : servers) {
            // A stop is not a failure: the walk returns true and leaves error untouched.
            if (!report(server, "")) {
                return true;
            }
        }
    }
    if (options.ws_discovery) {
        std::string wsd_error;
        const auto addresses = ProbeWsDiscovery(options, wsd_error);
        // ProbeWsDiscovery reports an error only when its socket cannot be opened. So a probe that
        // nobody answered still counts as having run.
        if (wsd_error.empty()) {
            any_ran = true;
        } else {
            errors += (errors.empty() ? "" : "; ") + wsd_error;
        }
        for (const TIPv4 address : addresses) {
            std::string name = NodeName(address, options);
            if (name.empty()) {
                name = ReverseLookup(address);
            }
            // An address that gives neither a NetBIOS name nor a DNS name is dropped.
            if (!name.empty() && !report(name, FormatIPv4(address))) {
                return true;
            }
        }
    }
    // error is set only when no method ran. With both methods disabled, the walk returns false
    // with an empty error.
    if (!any_ran) {
        error = errors;
    }
    return any_ran;
}

} // namespace glx
