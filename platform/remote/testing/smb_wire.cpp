/*
 * Test helpers that watch or disturb SMB traffic on port 445. SmbMiddle::Start gives kAddress to
 * the Samba server's link inside its network namespace, then runs Serve on a thread that has
 * joined that namespace. Serve accepts connections and, by mode, either holds them silent or
 * relays them to the real server, reshaping the server's answers one whole session message at a
 * time. SmbCapture::Start opens a packet socket on one link, and its thread keeps every TCP
 * segment to or from port 445; Stop joins the thread, rebuilds each connection's byte streams from
 * their SYNs and splits them into SMB2 headers.
 */
#include "platform/remote/testing/smb_wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <map>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glx::testing {
namespace {

constexpr std::uint16_t kSmbPort = 445;

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a peer that has gone away fail with an error instead of
        // raising SIGPIPE in the test process; a short send goes round the loop again for the
        // rest.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t Le32(const unsigned char* p) {
    // The top byte is widened before its shift so it never lands in the sign bit of int. Example:
    // bytes 68 00 00 00 give 0x68.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Removes the signature of every SMB2 header in one session message (a compound holds several).
void Unsign(std::string& frame) {
    // Offset 4 skips the session message's length prefix. Each SMB2 header is 64 bytes, and its
    // field at offset 20 gives the distance to the next header of a compound, or 0 for the last.
    // Example: next 0x68 puts the second header at 4 + 0x68.
    std::size_t at = 4;
    while (at + 64 <= frame.size()) {
        auto* header = reinterpret_cast<unsigned char*>(frame.data() + at);
        if (std::memcmp(header, "\xFESMB", 4) != 0) {
            return; // an encrypted message, or not SMB2
        }
        // Clearing this flag and zeroing the 16 signature bytes are exactly what SmbCapture tests
        // as signed_flag and has_signature.
        header[16] &= static_cast<unsigned char>(~0x08); // the signed flag
        std::memset(header + 48, 0, 16);
        const std::uint32_t next = Le32(header + 20);
        if (next == 0) {
            return;
        }
        at += next;
    }
}

// One relayed connection: the socket accepted from the client and the one opened to the real
// server, both closed together when either side ends or a send fails.
struct Relay {
    int client = -1;
    int server = -1;
    std::string answers; // the server's bytes not yet forwarded as whole session messages
    // Counts the server's whole session messages handled so far, whether sent or dropped; Freezing
    // sends only the one counted as 0.
    int forwarded = 0;
};

} // namespace

std::unique_ptr<SmbMiddle> SmbMiddle::Start(const SmbdPeer& server, Mode mode, std::string& why) {
    const int pid = server.Pid();
    if (pid <= 0) {
        why = "the test server is not running";
        return nullptr;
    }
    // nsenter runs ip in the server's network namespace by its pid; "replace" rather than "add"
    // lets Start succeed again while the address is still on glxsmb1 from an earlier host.
    const std::string add =
        "nsenter -t " + std::to_string(pid) + " -n ip addr replace " + kAddress + "/24 dev glxsmb1";
    if (std::system(add.c_str()) != 0) {
        why = "cannot give the test host its address";
        return nullptr;
    }
    std::unique_ptr<SmbMiddle> middle(new SmbMiddle);
    middle->mode_ = mode;
    // Serve polls the read end; the destructor writes to the write end to end Serve's loop.
    if (pipe2(middle->wake_, O_CLOEXEC) != 0) {
        why = "no pipe";
        return nullptr;
    }
    // The host's sockets belong to the server's network namespace: they are made on a thread
    // that has joined it.
    const std::string ns = "/proc/" + std::to_string(pid) + "/ns/net";
    // Start spins on this until the thread has listened or failed, so the reference the lambda
    // holds outlives every use the thread makes of it.
    std::atomic<int> ready{0}; // 1 listening, -1 failed
    middle->thread_ = std::thread([&ready, ns, self = middle.get()] {
        const int ns_fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves only this thread, so the listener and every socket Serve opens toward the
        // server belong to the server's network while the rest of the process stays where it was.
        if (ns_fd < 0 || setns(ns_fd, CLONE_NEWNET) != 0) {
            if (ns_fd >= 0) {
                close(ns_fd);
            }
            ready = -1;
            return;
        }
        close(ns_fd);
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // SO_REUSEADDR lets a later host bind port 445 on the same address while earlier
        // connections linger in TIME_WAIT.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kSmbPort);
        inet_pton(AF_INET, kAddress, &address.sin_addr);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
            listen(listener, 64) != 0) {
            if (listener >= 0) {
                close(listener);
            }
            ready = -1;
            return;
        }
        ready = 1;
        self->Serve(listener);
        close(listener);
    });
    while (ready == 0) {
        std::this_thread::yield();
    }
    if (ready < 0) {
        why = "cannot listen in the test server's network";
        // Resetting runs the destructor, which writes to the pipe, joins the thread that has
        // already returned, and closes the pipe.
        middle.reset();
        return nullptr;
    }
    return middle;
}

void SmbMiddle::Serve(int listener) {
    std::vector<Relay> relays;
    std::vector<int> silent;
    for (;;) {
        // Index 0 is the wake pipe and 1 the listener; relay i then has its client at 2 + 2i and
        // its server at 3 + 2i, the formula the loop below reads with. Example: the second relay's
        // server is at index 5.
        std::vector<pollfd> waits{{wake_[0], POLLIN, 0}, {listener, POLLIN, 0}};
        for (const Relay& relay : relays) {
            waits.push_back({relay.client, POLLIN, 0});
            waits.push_back({relay.server, POLLIN, 0});
        }
        if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        // Any event on the wake pipe ends the loop; every relay and silent connection is closed
        // after it.
        if (waits[0].revents != 0) {
            break;
        }
        if (waits[1].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++connections_;
                // A silent connection stays open and unread, so the client's TCP connect succeeds
                // but each request waits for an answer that never comes.
                if (mode_ == Mode::Silent) {
                    silent.push_back(client); // taken, and never read or answered
                } else {
                    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in address{};
                    address.sin_family = AF_INET;
                    address.sin_port = htons(kSmbPort);
                    inet_pton(AF_INET, SmbdPeer::kAddress, &address.sin_addr);
                    if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&address),
                                               sizeof address) == 0) {
                        relays.push_back({client, server, {}, 0});
                    } else {
                        close(client);
                        if (server >= 0) {
                            close(server);
                        }
                    }
                }
            }
        }
        // Open relays move into kept; the others have both sockets closed, so one side ending ends
        // the pair.
        std::vector<Relay> kept;
        for (std::size_t i = 0; i < relays.size(); ++i) {
            Relay& relay = relays[i];
            bool open = true;
            char buffer[65536];
            if (waits[2 + 2 * i].revents != 0) {
                const ssize_t n = recv(relay.client, buffer, sizeof buffer, 0);
                // The client's bytes pass on as they arrive, without framing; only the server's
                // answers are cut into session messages.
                open = n > 0 && SendAll(relay.server, buffer, static_cast<std::size_t>(n));
            }
            if (open && waits[3 + 2 * i].revents != 0) {
                const ssize_t n = recv(relay.server, buffer, sizeof buffer, 0);
                open = n > 0;
                if (open) {
                    relay.answers.append(buffer, static_cast<std::size_t>(n));
                }
                while (open && relay.answers.size() >= 4) {
                    const auto* head = reinterpret_cast<const unsigned char*>(relay.answers.data());
                    // The prefix's last three bytes give the message length big-endian. Example:
                    // 00 00 01 00 gives 4 + 256 = 260 bytes; a shorter buffer waits for the next
                    // recv.
                    const std::size_t length = 4 + ((head[1] << 16) | (head[2] << 8) | head[3]);
                    if (relay.answers.size() < length) {
                        break;
                    }
                    std::string frame = relay.answers.substr(0, length);
                    relay.answers.erase(0, length);
                    if (mode_ == Mode::Unsigning) {
                        Unsign(frame);
                    }
                    // In Freezing mode only the first message, the negotiation answer, reaches the
                    // client; later ones are read and dropped, so the connection stays open but
                    // answers nothing.
                    if (mode_ != Mode::Freezing || relay.forwarded == 0) {
                        open = SendAll(relay.client, frame.data(), frame.size());
                    }
                    ++relay.forwarded;
                }
            }
            if (open) {
                kept.push_back(std::move(relay));
            } else {
                close(relay.client);
                close(relay.server);
            }
        }
        relays = std::move(kept);
    }
    for (const Relay& relay : relays) {
        close(relay.client);
        close(relay.server);
    }
    for (const int fd : silent) {
        close(fd);
    }
}

SmbMiddle::~SmbMiddle() {
    if (thread_.joinable()) {
        const char stop = 's';
        // One byte on the wake pipe makes Serve's poll return, so Serve closes every connection
        // before the join completes.
        [[maybe_unused]] const ssize_t n = write(wake_[1], &stop, 1);
        thread_.join();
    }
    // The pipe is closed only after the join, so Serve never polls a closed descriptor.
    for (const int fd : wake_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// --- SmbCapture ---

std::unique_ptr<SmbCapture> SmbCapture::Start(const std::string& link, std::string& why) {
    const unsigned index = if_nametoindex(link.c_str());
    if (index == 0) {
        why = "no link " + link;
        return nullptr;
    }
    // A packet socket with ETH_P_ALL bound to one link receives frames in both directions on it,
    // so requests and answers are both seen.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        why = std::string("no packet socket: ") + std::strerror(errno);
        return nullptr;
    }
    const int size = 64 * 1024 * 1024;
    // The large buffer lets frames queue while the thread parses; SO_RCVBUFFORCE needs
    // CAP_NET_ADMIN, and its failure is ignored, leaving the default size.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = std::string("cannot capture on ") + link + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    std::unique_ptr<SmbCapture> capture(new SmbCapture);
    capture->socket_ = fd;
    capture->thread_ = std::thread([self = capture.get()] {
        std::vector<unsigned char> frame(256 * 1024);
        for (;;) {
            // After the stop, what the socket still holds is read until it has been quiet a while.
            pollfd waiting{self->socket_, POLLIN, 0};
            if (poll(&waiting, 1, 100) != 1) {
                if (self->stop_) {
                    break;
                }
                continue;
            }
            const ssize_t n = recv(self->socket_, frame.data(), frame.size(), 0);
            // 54 bytes is the least that an Ethernet header (14), an IPv4 header (20) and a TCP
            // header (20) take together.
            if (n < 14 + 20 + 20) {
                continue;
            }
            const unsigned char* p = frame.data();
            if (p[12] != 0x08 || p[13] != 0x00) {
                continue; // not IPv4
            }
            const unsigned char* ip = p + 14;
            // The low nibble counts 32-bit words: 5 gives 20 bytes.
            const std::size_t ip_header = (ip[0] & 0x0F) * 4u;
            if (ip[9] != IPPROTO_TCP) {
                continue;
            }
            std::size_t ip_length = (ip[2] << 8) | ip[3];
            const std::size_t captured = static_cast<std::size_t>(n) - 14;
            // When the total length is 0 or larger than what was captured, the captured bytes
            // after the Ethernet header are used as the packet's length instead.
            if (ip_length == 0 || ip_length > captured) {
                ip_length = captured;
            }
            const unsigned char* tcp = ip + ip_header;
            // The top nibble of byte 12 counts 32-bit words: 0x80 gives 32 bytes.
            const std::size_t tcp_header = ((tcp[12] >> 4) & 0x0F) * 4u;
            if (ip_header + tcp_header > ip_length) {
                continue;
            }
            const std::uint16_t source_port = static_cast<std::uint16_t>((tcp[0] << 8) | tcp[1]);
            const std::uint16_t target_port = static_cast<std::uint16_t>((tcp[2] << 8) | tcp[3]);
            if (source_port != kSmbPort && target_port != kSmbPort) {
                continue;
            }
            std::uint32_t source_ip = 0;
            std::memcpy(&source_ip, ip + 12, 4);
            Segment segment;
            // Each direction of a connection gets its own key, and the low 16 bits equal 445 only
            // for the client-to-server direction. Example: a client on port 50000 sending to 445
            // gives low bits 445, and the answer from 445 gives 50000.
            segment.flow = (static_cast<std::uint64_t>(source_ip) << 32) |
                           (static_cast<std::uint64_t>(source_port) << 16) | target_port;
            // Both SYN and SYN-ACK carry this bit, so each direction gets its own starting
            // sequence number.
            segment.syn = (tcp[13] & 0x02) != 0;
            segment.seq = (static_cast<std::uint32_t>(tcp[4]) << 24) | (tcp[5] << 16) |
                          (tcp[6] << 8) | tcp[7];
            segment.payload.assign(reinterpret_cast<const char*>(tcp + tcp_header),
                                   ip_length - ip_header - tcp_header);
            self->segments_.push_back(std::move(segment));
        }
    });
    return capture;
}

std::vector<SmbMessage> SmbCapture::Stop() {
    // After stop_, the thread ends at its next quiet 100 ms; the join leaves segments_ complete
    // before it is read here.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // Each direction of each connection put back in order from its first sequence number.
    std::map<std::uint64_t, std::uint32_t> first_byte;
    std::map<std::uint64_t, std::map<std::uint32_t, std::string>> pieces;
    std::vector<std::uint64_t> order;
    for (const Segment& segment : segments_) {
        if (segment.syn) {
            if (!first_byte.count(segment.flow)) {
                order.push_back(segment.flow);
            }
            // A SYN takes one sequence number, so data starts at seq + 1. Example: SYN seq 1000
            // puts seq 1001 at offset 0 and seq 2461 at offset 1460. Flows whose SYN was not seen
            // are dropped, and order lists flows as their SYNs came.
            first_byte[segment.flow] = segment.seq + 1;
        } else if (first_byte.count(segment.flow) && !segment.payload.empty()) {
            // Unsigned 32-bit subtraction wraps, so offsets stay right across sequence wraparound;
            // a retransmission at the same offset replaces the earlier copy.
            pieces[segment.flow][segment.seq - first_byte[segment.flow]] = segment.payload;
        }
    }
    std::vector<SmbMessage> messages;
    for (const std::uint64_t flow : order) {
        std::string stream;
        for (const auto& [offset, payload] : pieces[flow]) {
            if (offset > stream.size()) {
                break; // a piece was missed: the rest cannot be read
            }
            if (offset + payload.size() > stream.size()) {
                // Only the part past the stream's end is added. Example: a 1460-byte stream and a
                // 1000-byte piece at offset 1000 add that piece's last 540 bytes.
                stream += payload.substr(stream.size() - offset);
            }
        }
        const bool to_server = (flow & 0xFFFF) == kSmbPort;
        std::size_t at = 0;
        while (at + 4 <= stream.size()) {
            const auto* head = reinterpret_cast<const unsigned char*>(stream.data() + at);
            const std::size_t length = (head[1] << 16) | (head[2] << 8) | head[3];
            if (at + 4 + length > stream.size()) {
                break;
            }
            std::size_t header = at + 4;
            const std::size_t end = at + 4 + length;
            // An SMB3 transform starts FD 'SMB' and is recorded as one encrypted message with no
            // command; the header loop below finds no FE magic in it.
            if (length >= 4 && std::memcmp(stream.data() + header, "\xFDSMB", 4) == 0) {
                SmbMessage message;
                message.to_server = to_server;
                message.encrypted = true;
                messages.push_back(message);
            }
            // Each header of a compound is reached through its next field, and only one that fits
            // whole inside the message is read.
            while (header + 64 <= end && std::memcmp(stream.data() + header, "\xFESMB", 4) == 0) {
                const auto* h = reinterpret_cast<const unsigned char*>(stream.data() + header);
                SmbMessage message;
                message.to_server = to_server;
                message.command = static_cast<std::uint16_t>(h[12] | (h[13] << 8));
                message.signed_flag = (h[16] & 0x08) != 0;
                for (int i = 48; i < 64; ++i) {
                    message.has_signature = message.has_signature || h[i] != 0;
                }
                messages.push_back(message);
                const std::uint32_t next = Le32(h + 20);
                if (next == 0) {
                    break;
                }
                header += next;
            }
            at = end;
        }
    }
    return messages;
}

SmbCapture::~SmbCapture() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (socket_ >= 0) {
        close(socket_);
    }
}

} // namespace glx::testing
