/*
 * Answers NetBIOS name and node status queries for a fixed list of simulated PCs over UDP. Start
 * binds one socket per PC, in the order of the PC list, and then, when a name server address is
 * given that no PC uses, one more socket for it, which is last. Serve polls all these sockets plus
 * a wake pipe on its own thread and relies on that order: socket i belongs to PC i, and a socket
 * past the PCs is the name server. Stop writes to the pipe so poll returns, joins the thread, then
 * closes everything and marks the pipe closed, so calling it again does no more.
 */
#include "tools/glx-fleet/netbios_responder.h"

#include "console/discovery/netbios_codec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glx {

namespace {

constexpr std::uint16_t kGroupName = 0x8000;
constexpr const char* kWorkgroup = "WORKGROUP";

bool SameName(const std::array<std::uint8_t, 16>& asked, const std::string& name) {
    // Only the name with suffix 0 is compared, so a query for another suffix of the same name does
    // not match.
    return asked == NetbiosName(name, 0);
}

} // namespace

NetbiosResponder::NetbiosResponder(std::vector<Pc> pcs, std::string name_server_address,
                                   std::uint16_t port)
    : pcs_(std::move(pcs)), name_server_(std::move(name_server_address)), port_(port) {}

NetbiosResponder::~NetbiosResponder() {
    Stop();
}

bool NetbiosResponder::Start(std::string& error) {
    // Closes its own socket when the bind fails; sockets already bound are closed by Stop in the
    // callers.
    auto bind_to = [&](const std::string& ip) {
        const auto address = ParseIPv4(ip);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (!address || fd < 0) {
            error = "NetBIOS: cannot open a socket for " + ip;
            return false;
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port_);
        at.sin_addr.s_addr = htonl(*address);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            error =
                "NetBIOS: " + ip + " port " + std::to_string(port_) + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        sockets_.push_back(fd);
        return true;
    };
    for (const Pc& pc : pcs_) {
        if (!bind_to(pc.ip)) {
            Stop();
            return false;
        }
    }
    // A name server address that equals a PC's address is not bound twice, and that PC's socket
    // then answers only for that PC.
    if (!name_server_.empty() &&
        std::none_of(pcs_.begin(), pcs_.end(),
                     [&](const Pc& pc) { return pc.ip == name_server_; }) &&
        !bind_to(name_server_)) {
        Stop();
        return false;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::string("NetBIOS: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // Cleared before the thread starts, because a failed or earlier Stop may have set it.
    stopping_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void NetbiosResponder::Stop() {
    // Set before the pipe is written, so the woken loop sees it and exits.
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int fd : sockets_) {
        ::close(fd);
    }
    sockets_.clear();
    for (int& fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void NetbiosResponder::Serve() {
    std::vector<pollfd> waiting;
    for (const int fd : sockets_) {
        waiting.push_back({fd, POLLIN, 0});
    }
    waiting.push_back({wake_[0], POLLIN, 0});
    while (!stopping_) {
        // A failed or interrupted poll just waits again.
        if (::poll(waiting.data(), waiting.size(), -1) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (waiting[i].revents & POLLIN) {
                // An index past the PCs is the name server socket, which is passed as null.
                Answer(sockets_[i], i < pcs_.size() ? &pcs_[i] : nullptr);
            }
        }
    }
}

void NetbiosResponder::Answer(int fd, const Pc* own) {
    std::uint8_t buffer[kMaxNetbiosMessage];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Non-blocking, so a datagram that is gone by now returns at once instead of stalling the
    // loop.
    const ssize_t size = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &length);
    if (size <= 0) {
        return;
    }
    const auto request = ParseNetbiosRequest({buffer, static_cast<std::size_t>(size)});
    if (!request) {
        return;
    }
    std::vector<std::uint8_t> reply;
    // Node status is answered only on a PC's own socket, with its two names and the workgroup as a
    // group name.
    if (request->question == TNetbiosQuestion::NodeStatus && own) {
        reply = EncodeNodeStatusReply(request->id,
                                      {{NetbiosName(own->name, 0x00), 0x0400},
                                       {NetbiosName(own->name, 0x20), 0x0400},
                                       {NetbiosName(kWorkgroup, 0x00), 0x0400 | kGroupName}},
                                      own->mac);
    } else if (request->question == TNetbiosQuestion::Name) {
        // A PC answers for itself; the name server for every PC.
        for (const Pc& pc : pcs_) {
            // A PC's socket matches only its own entry, while the name server (null) matches any
            // PC.
            if ((own == nullptr || own == &pc) && SameName(request->name, pc.name)) {
                // Each PC's address was parsed successfully when its socket was bound, so this
                // dereference has a value.
                reply = EncodeNameQueryReply(request->id, request->name, *ParseIPv4(pc.ip));
                break;
            }
        }
    }
    // Sent from the socket that received the query, back to the sender's address; requests that
    // match nothing get no reply.
    if (!reply.empty()) {
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                 length);
    }
}

} // namespace glx
