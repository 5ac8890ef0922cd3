/*
 * Tests the Wake on Lan code: parsing MAC text, choosing the broadcast address for a PC's subnet,
 * choosing between a relay PC and the console, the packets WakePC sends and how send failures are
 * logged in the PC's history, and WatchForWake, which waits for a client's greeting. Most tests
 * swap the socket layer for RecordingSender so every datagram can be inspected. One test sends
 * real UDP on loopback. The last test re-runs its own binary in a private network namespace to
 * check which broadcasts cross a virtual Ethernet link.
 */
#include "console/engine/wake_on_lan.h"
#include "shared/model/testing/fake_clock.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace glx::testing {
namespace {

// Records the datagrams instead of sending them; sends to the addresses in `failing` throw as the
// socket layer does.
class RecordingSender final : public IWakeSender {
public:
    // One captured send: where it went, its bytes, and whether the broadcast option was asked for.
    struct Datagram {
        std::string address;
        std::uint16_t port;
        std::string bytes;
        bool broadcast;
    };
    // A failing address throws before anything is recorded, so sent holds only the datagrams that
    // would have left.
    void Send(const std::string& address, std::uint16_t port, std::string_view datagram,
              bool broadcast) override {
        if (std::find(failing.begin(), failing.end(), address) != failing.end()) {
            throw std::system_error(std::make_error_code(std::errc::permission_denied), "send_to");
        }
        sent.push_back({address, port, std::string(datagram), broadcast});
    }
    std::vector<Datagram> sent;
    // Addresses whose send throws; a test sets them before WakePC runs.
    std::vector<std::string> failing;
};

// Builds the standard magic packet for comparison: six 0xFF bytes, then the MAC sixteen times, so
// 6 + 16 × 6 = 102 bytes.
std::string PacketFor(const MacAddress& mac) {
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i) {
        packet.append(reinterpret_cast<const char*>(mac.data()), 6);
    }
    return packet;
}

struct MacCase {
    std::string text;
    MacAddress mac;
};

class WakeMacText : public ::testing::TestWithParam<MacCase> {};

TEST_P(WakeMacText, TextGivesBytes) {
    EXPECT_EQ(WakeMacFromText(GetParam().text), GetParam().mac);
}

// Dashes, colons, any other single separator and spaces around the text are accepted, with hex in
// either case. A pair holding a non-hex digit gives 0x00 for that byte ("0G" and "Z5"), and five
// or seven groups, or empty text, give a default MacAddress.
INSTANTIATE_TEST_SUITE_P(
    Rules, WakeMacText,
    ::testing::Values(MacCase{"00-11-22-33-44-55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"00:11:22:33:44:55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"  aa-BB-cc-dd-EE-ff ", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                      MacCase{"00x11x22x33x44x55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"0G-11-22-33-44-Z5", {0x00, 0x11, 0x22, 0x33, 0x44, 0x00}},
                      MacCase{"00-11-22-33-44", {}}, MacCase{"", {}},
                      MacCase{"00-11-22-33-44-55-66", {}}));

// The subnet rule: the client's mask, else the console's interface on the PC's subnet, else /24.
// A client's mask wider than /16 is not trusted unless the setting allows it.
struct SubnetCase {
    // Used as the test's name by the generator passed to the suite.
    const char* name;
    std::string ip;
    std::string client_mask;
    std::string broadcast;
    bool console_on_it;
    // Set only in cases that allow client masks wider than /16.
    bool allow_wide = false;
};

class WakeSubnetRule : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(WakeSubnetRule, BroadcastAndWhetherTheConsoleIsOnIt) {
    // The console: 10.1.0.7/16 and loopback.
    const std::vector<TLocalSubnet> console{{0x0A010007u, 0xFFFF0000u}, {0x7F000001u, 0xFF000000u}};
    const auto subnet =
        WakeSubnetOf(GetParam().ip, GetParam().client_mask, console, GetParam().allow_wide);
    ASSERT_TRUE(subnet.has_value());
    EXPECT_EQ(subnet->broadcast, GetParam().broadcast);
    EXPECT_EQ(subnet->console_on_it, GetParam().console_on_it);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WakeSubnetRule,
    ::testing::Values(
        SubnetCase{"client_mask", "10.9.4.20", "255.255.252.0", "10.9.7.255", false},
        SubnetCase{"console_interface", "10.1.200.3", "", "10.1.255.255", true},
        SubnetCase{"client_mask_inside_console_subnet", "10.1.200.3", "255.255.255.0",
                   "10.1.200.255", false},
        SubnetCase{"class_c_fallback", "192.168.5.23", "", "192.168.5.255", false},
        SubnetCase{"bad_client_mask_ignored", "192.168.5.23", "255.0.255.0", "192.168.5.255",
                   false},
        SubnetCase{"loopback", "127.0.66.2", "", "127.255.255.255", true},
        SubnetCase{"client_mask_of_16", "172.20.4.9", "255.255.0.0", "172.20.255.255", false},
        SubnetCase{"client_mask_of_15_not_trusted", "172.20.4.9", "255.254.0.0", "172.20.4.255",
                   false},
        SubnetCase{"client_mask_of_8_not_trusted", "172.20.4.9", "255.0.0.0", "172.20.4.255",
                   false},
        SubnetCase{"client_mask_of_8_on_a_console_subnet", "10.1.200.3", "255.0.0.0",
                   "10.1.255.255", true},
        SubnetCase{"client_mask_of_8_allowed", "172.20.4.9", "255.0.0.0", "172.255.255.255", false,
                   true},
        SubnetCase{"client_mask_of_0_never", "172.20.4.9", "0.0.0.0", "172.20.4.255", false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WakeOnLan, APcOnAnotherSubnetIsWokenThroughARelayElseByTheConsole) {
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    pc.SetIPAddress(QStringLiteral("10.9.4.20"));
    pc.SetMACAddress(QStringLiteral("00-11-22-33-44-55"));
    RecordingSender sender;
    TWakeOnLan wake(sender);
    std::vector<std::string> asked;
    bool relay_answers = true;
    TWakeRoute route;
    route.client_mask = "255.255.252.0";
    route.console_subnets = [] { return std::vector<TLocalSubnet>{{0x0A010007u, 0xFFFF0000u}}; };
    // The relay receives the chosen subnet and returns the name of the PC that sent the wake-up,
    // or nothing when none did.
    route.relay = [&](TComputer&, const TWakeSubnet& subnet) -> std::optional<QString> {
        asked.push_back(subnet.broadcast);
        return relay_answers ? std::optional<QString>(QStringLiteral("PC7")) : std::nullopt;
    };

    EXPECT_TRUE(wake.WakePC(pc, 9, route));
    // The relay is asked once, with the /22 broadcast taken from the client's mask.
    EXPECT_EQ(asked, std::vector<std::string>{"10.9.7.255"});
    EXPECT_TRUE(sender.sent.empty()) << "the relay sent it";
    EXPECT_EQ(pc.History().back().Message.toStdString(), "Wake on Lan message sent through PC7");

    relay_answers = false;
    // With no relay answering, WakePC still succeeds by sending from the console: first the subnet
    // broadcast, then the limited broadcast 255.255.255.255.
    EXPECT_TRUE(wake.WakePC(pc, 9, route));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].address, "10.9.7.255");
    EXPECT_EQ(sender.sent[1].address, "255.255.255.255");
    EXPECT_EQ(pc.History().back().Message.toStdString(),
              "No PC on subnet 10.9.7.255 relayed the wake-up; the console sends it");

    // On the console's own subnet no relay is asked.
    asked.clear();
    sender.sent.clear();
    pc.SetIPAddress(QStringLiteral("10.1.3.4"));
    route.client_mask.clear();
    EXPECT_TRUE(wake.WakePC(pc, 9, route));
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].address, "10.1.255.255");
}

// A PC whose client reported a /8 gets no broadcast over the whole /8, and its history says why.
TEST(WakeOnLan, AWideMaskAClientReportedIsNotUsedUnlessAllowed) {
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    pc.SetIPAddress(QStringLiteral("10.1.3.4"));
    pc.SetMACAddress(QStringLiteral("00-11-22-33-44-55"));
    RecordingSender sender;
    TWakeOnLan wake(sender);
    TWakeRoute route;
    route.client_mask = "255.0.0.0";
    route.console_subnets = [] { return std::vector<TLocalSubnet>{{0x0A010007u, 0xFFFFFF00u}}; };
    EXPECT_TRUE(wake.WakePC(pc, 9, route));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].address, "10.1.3.255");
    bool said = false;
    for (const auto& entry : pc.History()) {
        // The refusal need not be the last history entry, so the whole history is searched.
        said = said || entry.Message.toStdString() ==
                           "The subnet mask 255.0.0.0 its client reported is wider than /16: "
                           "not used for the wake-up";
    }
    EXPECT_TRUE(said);

    sender.sent.clear();
    route.allow_wide_client_mask = true;
    // With the setting on, the client's /8 is used as given, which gives 10.255.255.255.
    EXPECT_TRUE(wake.WakePC(pc, 9, route));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].address, "10.255.255.255");
}

TEST(WakeOnLan, TheWatchSeesAClientGreetOrGivesUp) {
    SystemClock clock;
    // Nothing listens on a port just released: the watch gives up after its time.
    asio::io_context io;
    // Binding port 0 lets the system pick a free port; closing the acceptor at the end of the
    // block leaves a port that nothing listens on.
    std::uint16_t closed_port = 0;
    {
        asio::ip::tcp::acceptor probe(
            io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        closed_port = probe.local_endpoint().port();
    }
    // With nothing to connect to, the watch runs out its one-second limit and reports at least one
    // second waited.
    const TWakeWatch none = WatchForWake("127.0.0.1", closed_port, std::chrono::seconds(1), clock);
    EXPECT_FALSE(none.woke);
    EXPECT_GE(none.seconds, 1);

    asio::ip::tcp::acceptor acceptor(
        io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    // The thread plays a client. It accepts the watch's connection, sends a greeting in the
    // client's form, and then blocks on a read that ends only when the watch closes the
    // connection, so the join below returns only after the watch has hung up.
    std::thread greeter([&] {
        asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        const std::string greeting = "Ombrix Greenlatch Client Service\r\nVersion: 3.2.0.1\r\n\r\n";
        asio::write(socket, asio::buffer(greeting));
        char byte = 0;
        asio::error_code ec;
        socket.read_some(asio::buffer(&byte, 1), ec); // until the watch hangs up
    });
    const TWakeWatch seen = WatchForWake("127.0.0.1", acceptor.local_endpoint().port(),
                                         std::chrono::seconds(10), clock);
    greeter.join();
    EXPECT_TRUE(seen.woke);
    // A greeting on the first connection counts as woken, with zero seconds waited.
    EXPECT_EQ(seen.seconds, 0);
}

TEST(WakeOnLan, DirectedBroadcastAddressIsTheClassCSubnet) {
    EXPECT_EQ(DirectedBroadcastAddress("192.168.5.23"), "192.168.5.255");
    EXPECT_EQ(DirectedBroadcastAddress("10.1.2.3"), "10.1.2.255");
}

// What one wake of a PC sends, by the PC's addresses.
struct WakeCase {
    std::string ip;
    std::string mac;
    std::string arp_mac; // what the ARP lookup finds; empty: nothing
    // The addresses expected, in send order; an empty list means WakePC should return false.
    std::vector<std::string> targets;
    std::string history;
};

class WakePCCases : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakePCCases, SendsTheExpectedPackets) {
    const WakeCase& c = GetParam();
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    pc.SetIPAddress(QString::fromStdString(c.ip));
    pc.SetMACAddress(QString::fromStdString(c.mac));
    RecordingSender sender;
    // The third argument stands in for the ARP lookup: it fills the MAC from the case and reports
    // whether it found one.
    TWakeOnLan wake(sender, {}, [&c](const std::string&, std::string& mac) {
        mac = c.arp_mac;
        return !mac.empty();
    });
    // WakePC is expected to return true exactly when at least one packet goes out.
    EXPECT_EQ(wake.WakePC(pc, 7), !c.targets.empty());

    ASSERT_EQ(sender.sent.size(), c.targets.size());
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
        EXPECT_EQ(sender.sent[i].address, c.targets[i]);
        EXPECT_EQ(sender.sent[i].port, 7);
        EXPECT_EQ(sender.sent[i].bytes.size(), 102u);
        // Whichever form the MAC takes (dashes, colons or the ARP result), the bytes sent are the
        // same 102-byte packet.
        EXPECT_EQ(sender.sent[i].bytes, PacketFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
        EXPECT_TRUE(sender.sent[i].broadcast) << "both targets are broadcast addresses";
    }
    ASSERT_FALSE(pc.History().empty());
    EXPECT_EQ(pc.History().back().Message.toStdString(), c.history);
}

// Without an IP only the limited broadcast goes out. With no stored MAC, the ARP answer is used.
// With neither a MAC nor an ARP answer nothing is sent, and the history says why.
INSTANTIATE_TEST_SUITE_P(
    Addresses, WakePCCases,
    ::testing::Values(
        WakeCase{"192.168.5.23",
                 "00-11-22-33-44-55",
                 "",
                 {"192.168.5.255", "255.255.255.255"},
                 "Sending Wake on Lan message"},
        WakeCase{"", "00-11-22-33-44-55", "", {"255.255.255.255"}, "Sending Wake on Lan message"},
        WakeCase{"192.168.5.23",
                 "00:11:22:33:44:55",
                 "",
                 {"192.168.5.255", "255.255.255.255"},
                 "Sending Wake on Lan message"},
        WakeCase{"192.168.5.23",
                 "",
                 "00-11-22-33-44-55",
                 {"192.168.5.255", "255.255.255.255"},
                 "Sending Wake on Lan message"},
        WakeCase{"192.168.5.23", "", "", {}, "No Mac Address stored - cannot Auto-Wake"}));

// A packet that cannot be sent neither stops the other nor goes unmentioned.
struct FailureCase {
    const char* name;
    std::vector<std::string> failing;
    std::vector<std::string> sent;
    bool any_sent;
};

class WakeFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WakeFailures, EachTargetIsTriedAndEachFailureNamed) {
    const FailureCase& c = GetParam();
    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    pc.SetIPAddress(QStringLiteral("192.168.5.23"));
    pc.SetMACAddress(QStringLiteral("00-11-22-33-44-55"));
    RecordingSender sender;
    sender.failing = c.failing;
    TWakeOnLan wake(sender);
    // WakePC is true when any target received its packet.
    EXPECT_EQ(wake.WakePC(pc, 7), c.any_sent);

    std::vector<std::string> sent;
    for (const auto& datagram : sender.sent) {
        sent.push_back(datagram.address);
    }
    EXPECT_EQ(sent, c.sent);
    // The first history line announces the send, and one line follows for each failing target, in
    // send order.
    ASSERT_EQ(pc.History().size(), 1 + c.failing.size());
    EXPECT_EQ(pc.History().front().Message.toStdString(), "Sending Wake on Lan message");
    for (std::size_t i = 0; i < c.failing.size(); ++i) {
        const std::string line = pc.History()[i + 1].Message.toStdString();
        EXPECT_NE(line.find("to " + c.failing[i] + " failed"), std::string::npos) << line;
        // Matching "ermission" accepts the word whether it starts in upper or lower case.
        EXPECT_NE(line.find("ermission denied"), std::string::npos) << line;
    }
}

// A failing target does not stop the other one; each case lists what still went out.
INSTANTIATE_TEST_SUITE_P(
    Targets, WakeFailures,
    ::testing::Values(FailureCase{"subnet", {"192.168.5.255"}, {"255.255.255.255"}, true},
                      FailureCase{"limited", {"255.255.255.255"}, {"192.168.5.255"}, true},
                      FailureCase{"both", {"192.168.5.255", "255.255.255.255"}, {}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WakeOnLan, RealPacketsArriveOnLoopback) {
    asio::io_context io;
    asio::ip::udp::socket capture(
        io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const std::uint16_t port = capture.local_endpoint().port();
    UdpWakeSender sender;
    TWakeTargets targets;
    targets.directed = [](std::string_view) { return std::string("127.0.0.1"); };
    targets.broadcast = "127.0.0.1";
    TWakeOnLan wake(sender, targets);
    wake.SendDirectedWake("192.168.5.23", "00-11-22-33-44-55", port);
    wake.SendBroadcastWake("00-11-22-33-44-55", port);
    // Blank IP text sends nothing; the non-blocking receive below checks that no third datagram is
    // waiting.
    wake.SendDirectedWake("  ", "00-11-22-33-44-55", port); // no IP: nothing

    // Exactly two datagrams are expected: one from the directed wake and one from the broadcast.
    for (int i = 0; i < 2; ++i) {
        char buffer[512];
        asio::ip::udp::endpoint from;
        const std::size_t size = capture.receive_from(asio::buffer(buffer), from);
        EXPECT_EQ(std::string(buffer, size), PacketFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    }
    capture.non_blocking(true);
    char extra[512];
    asio::error_code ec;
    capture.receive(asio::buffer(extra), 0, ec);
    // would_block means the queue was empty after the two packets.
    EXPECT_EQ(ec, asio::error::would_block);
}

// --- on a real link ----------------------------------------------------------------------------
//
// The test below runs itself again inside a network namespace of its own (unshare -n, as root).
// There it makes a veth pair: the console's end 10.77.0.1/24 and the PC's end 10.77.0.2/24, and
// listens on the PC's end only, so a packet counts only when it crossed the link.

constexpr const char* kInsideNamespace = "GLX_WAKE_TEST_IN_NETNS";

bool Shell(const std::string& command) {
    // std::system returns 0 only when the shell ran and every command joined by && succeeded.
    return std::system(command.c_str()) == 0;
}

// A UDP socket bound to the PC's end of the link that reports each datagram's destination.
class LinkListener {
public:
    LinkListener() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const char device[] = "glxpc";
        const int on = 1;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        socklen_t size = sizeof any;
        // Binding to the glxpc device means only datagrams arriving on the PC's end count.
        // IP_PKTINFO makes each datagram carry its destination address, so the subnet broadcast
        // and the limited broadcast can be told apart. Binding port 0 on any address lets the
        // system choose the port, which getsockname then reads.
        ok_ = fd_ >= 0 &&
              ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device) == 0 &&
              ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
              ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &size) == 0;
        port_ = ntohs(any.sin_port);
    }
    ~LinkListener() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool Ok() const { return ok_; }
    std::uint16_t Port() const { return port_; }

    // The destination addresses of the magic packets that arrive until none has come for a
    // second, sorted; any other datagram is reported as "other".
    std::vector<std::string> Receive(const std::string& expected_packet) {
        std::vector<std::string> destinations;
        pollfd wait{fd_, POLLIN, 0};
        // Each wait lasts up to 1000 ms; the loop ends after the first second with nothing new, or
        // on an error.
        while (::poll(&wait, 1, 1000) == 1) {
            char data[512];
            char control[256];
            iovec io{data, sizeof data};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(fd_, &message, 0);
            if (size < 0) {
                break;
            }
            std::string destination = "unknown";
            // The destination comes from the IP_PKTINFO control message; without that message the
            // datagram is labelled unknown.
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                    destination = text;
                }
            }
            // Any datagram that is not exactly the expected packet is counted as "other", so stray
            // traffic shows up in the comparison.
            const bool magic = std::string(data, static_cast<std::size_t>(size)) == expected_packet;
            destinations.push_back(magic ? destination : "other");
        }
        // Sorting makes the result independent of arrival order.
        std::sort(destinations.begin(), destinations.end());
        return destinations;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// Runs only in the child inside its own namespace. Both ends of the veth pair live in that
// namespace, so the PC's end sees packets from an address local to it. accept_local lets such
// packets in, and rp_filter is turned off both for glxpc and for all, because the kernel applies
// the stricter of the two values.
void WakeAcrossTheLink() {
    // The PC's end accepts packets from an address of this namespace (the console's end).
    ASSERT_TRUE(
        Shell("ip link set lo up && ip link add glxcon type veth peer name glxpc && "
              "ip addr add 10.77.0.1/24 dev glxcon && ip addr add 10.77.0.2/24 dev glxpc && "
              "ip link set glxcon up && ip link set glxpc up && "
              "echo 1 > /proc/sys/net/ipv4/conf/glxpc/accept_local && "
              "echo 0 > /proc/sys/net/ipv4/conf/glxpc/rp_filter && "
              "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter"));
    LinkListener listener;
    ASSERT_TRUE(listener.Ok()) << std::strerror(errno);
    const std::string packet = PacketFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});

    FakeClock clock;
    TComputerSettings context(clock);
    TComputer pc(context);
    pc.SetIPAddress(QStringLiteral("10.77.0.2"));
    pc.SetMACAddress(QStringLiteral("00-11-22-33-44-55"));
    UdpWakeSender sender;
    TWakeOnLan wake(sender);

    // Without a default route the limited broadcast has nowhere to go: the subnet's broadcast
    // still arrives, and the history names the packet that failed.
    EXPECT_TRUE(wake.WakePC(pc, listener.Port()));
    // Only the subnet broadcast arrives, yet WakePC returns true because one packet was sent.
    EXPECT_EQ(listener.Receive(packet), (std::vector<std::string>{"10.77.0.255"}));
    ASSERT_EQ(pc.History().size(), 2u);
    EXPECT_EQ(pc.History()[0].Message.toStdString(), "Sending Wake on Lan message");
    EXPECT_TRUE(pc.History()[1].Message.startsWith(
        QStringLiteral("Wake on Lan message to 255.255.255.255 failed: ")))
        << pc.History()[1].Message.toStdString();

    // With a route out of the console's end both packets cross the link.
    ASSERT_TRUE(Shell("ip route add default dev glxcon"));
    // The history is cleared so that the single line checked below belongs to the second wake.
    pc.ClearHistory();
    EXPECT_TRUE(wake.WakePC(pc, listener.Port()));
    EXPECT_EQ(listener.Receive(packet),
              (std::vector<std::string>{"10.77.0.255", "255.255.255.255"}));
    // With both sends succeeding, only the announcing line is logged.
    ASSERT_EQ(pc.History().size(), 1u);
}

TEST(WakeOnLanLink, BroadcastsReachThePcsEndOfARealLink) {
    // The parent sets this variable for the child, so inside the namespace the link test runs
    // directly instead of starting yet another child.
    if (std::getenv(kInsideNamespace) != nullptr) {
        WakeAcrossTheLink();
        return;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a network namespace with a veth pair needs root";
    }
    // Running ip link show lo under unshare -n is a dry run that proves both tools work and a
    // namespace can be made here, before the child is started.
    if (!Shell("unshare -n ip link show lo >/dev/null 2>&1")) {
        GTEST_SKIP() << "cannot make a network namespace here (unshare -n, ip)";
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideNamespace), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Output is merged so that a failure message shows both of the child's streams.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same test binary, filtered to just this test and run under unshare -n so
    // it gets a fresh network namespace; applicationFilePath relies on the QCoreApplication that
    // the test main creates.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()),
                          QString::fromLatin1(test->name()))});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output;
    // An exit code of 0 alone would also come from a filter that matched nothing or from a skipped
    // test, so the summary line proving that one test passed is checked too.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace
} // namespace glx::testing
