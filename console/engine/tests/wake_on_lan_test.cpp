#include "console/engine/wake_on_lan.h"
#include "shared/model/testing/fake_clock.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

namespace glx::testing {
namespace {

// Records the datagrams instead of sending them.
class RecordingSender final : public IWakeSender {
public:
    struct Datagram {
        std::string address;
        std::uint16_t port;
        std::string bytes;
        bool broadcast;
    };
    void Send(const std::string& address, std::uint16_t port, std::string_view datagram,
              bool broadcast) override {
        sent.push_back({address, port, std::string(datagram), broadcast});
    }
    std::vector<Datagram> sent;
};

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

INSTANTIATE_TEST_SUITE_P(
    Rules, WakeMacText,
    ::testing::Values(MacCase{"00-11-22-33-44-55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"00:11:22:33:44:55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"  aa-BB-cc-dd-EE-ff ", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                      MacCase{"00x11x22x33x44x55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"0G-11-22-33-44-Z5", {0x00, 0x11, 0x22, 0x33, 0x44, 0x00}},
                      MacCase{"00-11-22-33-44", {}}, MacCase{"", {}},
                      MacCase{"00-11-22-33-44-55-66", {}}));

TEST(WakeOnLan, DirectedBroadcastAddressIsTheClassCSubnet) {
    EXPECT_EQ(DirectedBroadcastAddress("192.168.5.23"), "192.168.5.255");
    EXPECT_EQ(DirectedBroadcastAddress("10.1.2.3"), "10.1.2.255");
}

// What one wake of a PC sends, by the PC's addresses.
struct WakeCase {
    std::string ip;
    std::string mac;
    std::string arp_mac; // what the ARP lookup finds; empty: nothing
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
    TWakeOnLan wake(sender, {}, [&c](const std::string&, std::string& mac) {
        mac = c.arp_mac;
        return !mac.empty();
    });
    wake.WakePC(pc, 7);

    ASSERT_EQ(sender.sent.size(), c.targets.size());
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
        EXPECT_EQ(sender.sent[i].address, c.targets[i]);
        EXPECT_EQ(sender.sent[i].port, 7);
        EXPECT_EQ(sender.sent[i].bytes.size(), 102u);
        EXPECT_EQ(sender.sent[i].bytes, PacketFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
        EXPECT_EQ(sender.sent[i].broadcast, c.targets[i] == "255.255.255.255");
    }
    ASSERT_FALSE(pc.History().empty());
    EXPECT_EQ(pc.History().back().Message.toStdString(), c.history);
}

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
    wake.SendDirectedWake("  ", "00-11-22-33-44-55", port); // no IP: nothing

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
    EXPECT_EQ(ec, asio::error::would_block);
}

} // namespace
} // namespace glx::testing
