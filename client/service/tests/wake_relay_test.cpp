#include "client/service/command_server.h"
#include "client/service/tests/service_fixture.h"
#include "client/service/wake_relay.h"
#include "shared/model/testing/fake_clock.h"

#include <gtest/gtest.h>

namespace glx::testing {
namespace {

using namespace std::literals;

struct SentDatagram {
    std::string address;
    std::uint16_t port;
    std::string bytes;
};

// A relay whose packets are recorded, on an interface 10.20.30.40/22 (any other address has no
// known interface).
struct RecordingRelay {
    // sent is declared before relay, so it is constructed first and the send callback can use it
    // as soon as the relay exists.
    explicit RecordingRelay(const Clock& clock)
        : relay(
              clock,
              [this](const std::string& address, std::uint16_t port, std::string_view bytes) {
                  sent.push_back({address, port, std::string(bytes)});
              },
              [](const std::string& address) -> std::optional<std::string> {
                  if (address == "10.20.30.40") {
                      return "255.255.252.0";
                  }
                  return std::nullopt;
              }) {}
    std::vector<SentDatagram> sent;
    TWakeRelay relay;
};

// Six 0xFF bytes followed by sixteen copies of the MAC, 102 bytes for a six-byte MAC.
std::string Magic(const std::string& mac_bytes) {
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i) {
        packet += mac_bytes;
    }
    return packet;
}

// One request and what it gets: the reply, and where the packet went (empty: nowhere).
struct WakeCase {
    const char* name;
    std::string argument;
    std::string peer;
    std::string local;
    std::string reply;
    std::string target;
    std::uint16_t port;
};

class WakeRequests : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeRequests, ReplyAndPacket) {
    const WakeCase& c = GetParam();
    FakeClock clock;
    RecordingRelay r(clock);
    // With 4343 as the wake port, requests may name 4343, 7 or 9; without a port the default 7 is
    // used.
    r.relay.SetWakePort(4343);
    const auto allowed = [](const std::string& peer) { return peer == "10.0.0.5"; };
    EXPECT_EQ(r.relay.Handle(c.argument, c.peer, c.local, allowed), c.reply);
    if (c.target.empty()) {
        EXPECT_TRUE(r.sent.empty());
        return;
    }
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].address, c.target);
    EXPECT_EQ(r.sent[0].port, c.port);
    // The "s" suffix makes a std::string of all six bytes; a plain char pointer would end at the
    // first zero byte.
    EXPECT_EQ(r.sent[0].bytes, Magic("\x00\x11\x22\xaa\xbb\xcc"s));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeRequests,
    ::testing::Values(WakeCase{"ok_on_the_interface_subnet", "00-11-22-aa-bb-cc", "10.0.0.5",
                               "10.20.30.40", "OK", "10.20.31.255", 7},
                      WakeCase{"colons_and_a_port", " 00:11:22:AA:BB:CC 9 ", "10.0.0.5",
                               "10.20.30.40", "OK", "10.20.31.255", 9},
                      WakeCase{"unknown_interface_is_class_c", "00-11-22-aa-bb-cc", "10.0.0.5",
                               "10.9.8.7", "OK", "10.9.8.255", 7},
                      WakeCase{"refused_console", "00-11-22-aa-bb-cc", "10.0.0.6", "10.20.30.40",
                               "FAIL: not an allowed console", "", 0},
                      WakeCase{"no_mac", "", "10.0.0.5", "10.20.30.40", "FAIL: not a MAC address",
                               "", 0},
                      WakeCase{"short_mac", "00-11-22-aa-bb", "10.0.0.5", "10.20.30.40",
                               "FAIL: not a MAC address", "", 0},
                      WakeCase{"not_hex", "00-11-22-aa-bb-cg", "10.0.0.5", "10.20.30.40",
                               "FAIL: not a MAC address", "", 0},
                      WakeCase{"broadcast_mac", "ff-ff-ff-ff-ff-ff", "10.0.0.5", "10.20.30.40",
                               "FAIL: not a MAC address", "", 0},
                      WakeCase{"bad_port", "00-11-22-aa-bb-cc 70000", "10.0.0.5", "10.20.30.40",
                               "FAIL: not a port", "", 0},
                      // The relay's wake port is 4343 in these cases; 7 and 9 always go.
                      WakeCase{"the_consoles_wake_port", "00-11-22-aa-bb-cc 4343", "10.0.0.5",
                               "10.20.30.40", "OK", "10.20.31.255", 4343},
                      WakeCase{"any_other_port", "00-11-22-aa-bb-cc 22", "10.0.0.5", "10.20.30.40",
                               "FAIL: not the wake port", "", 0},
                      WakeCase{"a_port_next_to_it", "00-11-22-aa-bb-cc 4344", "10.0.0.5",
                               "10.20.30.40", "FAIL: not the wake port", "", 0},
                      WakeCase{"ipv6_only", "00-11-22-aa-bb-cc", "10.0.0.5", "::1",
                               "FAIL: no IPv4 address to broadcast from", "", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WakeRelay, RefusesRequestsBeyondTheBurstUntilTheWindowMoves) {
    FakeClock clock;
    RecordingRelay r(clock);
    const auto allowed = [](const std::string&) { return true; };
    // kBurst requests within one window are accepted; the next one is refused.
    for (int i = 0; i < TWakeRelay::kBurst; ++i) {
        ASSERT_EQ(r.relay.Handle("00-11-22-aa-bb-cc", "10.0.0.5", "10.20.30.40", allowed), "OK");
    }
    EXPECT_EQ(r.relay.Handle("00-11-22-aa-bb-cc", "10.0.0.5", "10.20.30.40", allowed),
              "FAIL: too many wake-up requests, try again later");
    // Refused and malformed requests do not use the allowance up.
    clock.Advance(TWakeRelay::kWindow - 1s);
    // One second before the window has moved the request is still not accepted; this refused call
    // must not count against the next window.
    EXPECT_NE(r.relay.Handle("00-11-22-aa-bb-cc", "10.0.0.5", "10.20.30.40", allowed), "OK");
    clock.Advance(1s);
    EXPECT_EQ(r.relay.Handle("00-11-22-aa-bb-cc", "10.0.0.5", "10.20.30.40", allowed), "OK");
    // Only accepted requests send a packet: the burst plus the one after the window moved.
    EXPECT_EQ(r.sent.size(), static_cast<std::size_t>(TWakeRelay::kBurst) + 1);
}

// Each console has an allowance of its own: one that uses its allowance up does not keep another
// from waking its PCs.
TEST(WakeRelay, OneConsoleCannotUseUpAnothersAllowance) {
    FakeClock clock;
    RecordingRelay r(clock);
    const auto allowed = [](const std::string&) { return true; };
    const std::string mac = "00-11-22-aa-bb-cc";
    for (int i = 0; i < TWakeRelay::kBurst; ++i) {
        ASSERT_EQ(r.relay.Handle(mac, "10.0.0.5", "10.20.30.40", allowed), "OK");
    }
    EXPECT_EQ(r.relay.Handle(mac, "10.0.0.5", "10.20.30.40", allowed),
              "FAIL: too many wake-up requests, try again later");
    for (const char* other : {"10.0.0.6", "fd00::6"}) {
        EXPECT_EQ(r.relay.Handle(mac, other, "10.20.30.40", allowed), "OK") << other;
    }
    EXPECT_EQ(r.relay.Handle(mac, "10.0.0.5", "10.20.30.40", allowed),
              "FAIL: too many wake-up requests, try again later");
}

TEST(WakeRelay, SubnetBroadcastNeedsAContiguousMask) {
    EXPECT_EQ(SubnetBroadcast("192.168.5.23", "255.255.255.0"), "192.168.5.255");
    EXPECT_EQ(SubnetBroadcast("10.1.2.3", "255.255.0.0"), "10.1.255.255");
    // A mask with a gap in its one bits gives no broadcast address, as does an address with only
    // three parts.
    EXPECT_EQ(SubnetBroadcast("10.1.2.3", "255.0.255.0"), std::nullopt);
    EXPECT_EQ(SubnetBroadcast("10.1.2", "255.255.255.0"), std::nullopt);
    EXPECT_EQ(InterfaceMaskOf("127.0.0.1"), "255.0.0.0");
    EXPECT_EQ(InterfaceMaskOf("192.0.2.200"), std::nullopt);
}

// --- through the command server ---

class WakeCommandTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The setting is written before the service starts so the command server's relay knows
        // 4343 as the wake port.
        SetSetting("Wake On Lan", "Wake Port", "4343"); // as the installing console wrote it
        StartService();
        auto relay = std::make_unique<TWakeRelay>(
            clock_, [this](const std::string& address, std::uint16_t port, std::string_view) {
                std::lock_guard lock(mutex_);
                sent_.push_back(address + ":" + std::to_string(port));
            });
        // The installed relay replaces the command server's own and only records the address and
        // port of each send.
        service_->CommandServer()->SetWakeRelay(std::move(relay));
    }
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

TEST_F(WakeCommandTest, WakeAndSubnetAreServedAndListed) {
    TcpConnection c = Connect();
    c.WriteLine("Supports");
    // Supports answers with every command word, one per line, in CommandWords order.
    for (const auto& word : CommandWords()) {
        EXPECT_EQ(c.ReadLine(), word);
    }
    c.WriteLine("GETSUBNET");
    EXPECT_EQ(c.ReadLine(), "255.0.0.0") << "the console reached the PC on loopback";
    c.WriteLine("wake 00-11-22-aa-bb-cc");
    EXPECT_EQ(c.ReadLine(), "OK");
    c.WriteLine("WAKE nonsense");
    EXPECT_EQ(c.ReadLine(), "FAIL: not a MAC address");
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sent_, std::vector<std::string>{"127.255.255.255:7"});
    EXPECT_TRUE(LogHas("Wake request from 127.0.0.1 for 00-11-22-aa-bb-cc: OK"));
}

// The client takes the wake port from the settings the console installed.
TEST_F(WakeCommandTest, OnlyTheConsolesWakePortAndSevenOrNine) {
    TcpConnection c = Connect();
    for (const auto& [port, reply] : std::vector<std::pair<std::string, std::string>>{
             {"4343", "OK"}, {"9", "OK"}, {"7", "OK"}, {"137", "FAIL: not the wake port"}}) {
        c.WriteLine("WAKE 00-11-22-aa-bb-cc " + port);
        EXPECT_EQ(c.ReadLine(), reply) << port;
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sent_, (std::vector<std::string>{"127.255.255.255:4343", "127.255.255.255:9",
                                               "127.255.255.255:7"}));
}

TEST_F(WakeCommandTest, AClassicClientNeitherListsNorServesWake) {
    service_->CommandServer()->SetClassicCommandsOnly(true);
    TcpConnection c = Connect();
    c.WriteLine("Supports");
    // A classic client lists only the first kClassicCommandCount words.
    for (std::size_t i = 0; i < kClassicCommandCount; ++i) {
        EXPECT_EQ(c.ReadLine(), CommandWords()[i]);
    }
    c.WriteLine("WAKE 00-11-22-aa-bb-cc");
    c.WriteLine("GETSUBNET");
    c.WriteLine("TEST");
    // WAKE and GETSUBNET get no reply, so the next line read is the answer to TEST.
    EXPECT_EQ(c.ReadLine(), "Test OK") << "no reply to the commands it does not know";
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(sent_.empty());
}

} // namespace
} // namespace glx::testing
