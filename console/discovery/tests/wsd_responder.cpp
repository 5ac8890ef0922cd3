/*
 * Answers WS-Discovery probes over UDP for tests. The constructor binds the socket and starts a
 * thread running Serve, which polls in 50 ms steps, takes the MessageID from each datagram and
 * replies to its sender with a ProbeMatches that relates to that ID and lists types_. The
 * destructor sets stop_, joins the thread and only then closes the socket.
 */
#include "console/discovery/tests/wsd_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glx::testing {

WsdResponder::WsdResponder(const std::string& address, std::uint16_t port, std::string types)
    : types_(std::move(types)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    // A failed bind is only recorded in bound_; the serving thread starts either way.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    thread_ = std::thread([this] { Serve(); });
}

WsdResponder::~WsdResponder() {
    // The thread notices stop_ within one 50 ms poll, so the join waits at most about that long.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void WsdResponder::Serve() {
    while (!stop_) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        char buffer[8192];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // A failed receive gives an empty probe, which has no MessageID and is skipped.
        const std::string probe(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
        const std::size_t at = probe.find("<wsa:MessageID>");
        if (at == std::string::npos) {
            continue;
        }
        // Only datagrams containing a MessageID are counted.
        ++probes_;
        const std::size_t end = probe.find("</wsa:MessageID>", at);
        // 15 is the length of "<wsa:MessageID>"; for "<wsa:MessageID>urn:a</wsa:MessageID>" the ID
        // is "urn:a".
        const std::string id = probe.substr(at + 15, end - at - 15);
        const std::string reply =
            "<?xml version=\"1.0\"?><s:Envelope "
            "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
            "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
            "</a:Action><a:RelatesTo>" +
            id +
            "</a:RelatesTo></s:Header><s:Body>"
            "<d:ProbeMatches><d:ProbeMatch><d:Types>" +
            types_ + "</d:Types></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

} // namespace glx::testing
