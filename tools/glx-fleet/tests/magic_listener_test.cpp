/*
 * Tests the fleet's wake-on-LAN path. MagicPacketTarget is first checked on hand-built packets.
 * Then a fleet on a fake clock, with a listener on a free loopback UDP port, is sent datagrams
 * until its one asleep PC answers again. Greeting and Supports speak the client protocol on port
 * 6960, to tell an answering PC from a silent one and to tell a classic client's command list from
 * a current one's.
 */
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "tools/glx-fleet/fleet.h"
#include "tools/glx-fleet/magic_listener.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace glx {
namespace {

// Six 0xFF bytes followed by `copies` repeats of mac; with the default sixteen and a six-byte MAC
// the packet is 6 + 96 = 102 bytes.
std::string Magic(const std::string& mac, int copies = 16) {
    std::string packet(6, '\xFF');
    for (int i = 0; i < copies; ++i) {
        packet += mac;
    }
    return packet;
}

TEST(MagicPacketTarget, SixFfsAndSixteenCopiesOfOneMac) {
    const std::string mac("\x02\x47\x4c\x00\x00\x02", 6);
    EXPECT_EQ(MagicPacketTarget(Magic(mac)), (MacAddress{0x02, 0x47, 0x4c, 0, 0, 2}));
    // Bytes past the 102nd are not examined, so the same target is still found.
    EXPECT_EQ(MagicPacketTarget(Magic(mac) + "secret"), (MacAddress{0x02, 0x47, 0x4c, 0, 0, 2}))
        << "a trailing password";
    EXPECT_FALSE(MagicPacketTarget(Magic(mac, 15)));
    std::string mixed = Magic(mac);
    // Index 6 + 15 * 6 = 96 is the first byte of the sixteenth and last copy.
    mixed[6 + 15 * 6] = '\x03';
    EXPECT_FALSE(MagicPacketTarget(mixed)) << "one copy differs";
    std::string no_sync = Magic(mac);
    no_sync[0] = '\xFE';
    EXPECT_FALSE(MagicPacketTarget(no_sync));
    EXPECT_FALSE(MagicPacketTarget(""));
}

// The greeting's version line at address:6960; empty when nothing answers.
std::string Greeting(const std::string& address) {
    try {
        ConnectOptions options;
        options.connection.readTimeout = std::chrono::seconds(10);
        TcpConnection c = ConnectTcp(address, 6960, options);
        c.ReadLine();
        return c.ReadLine();
    } catch (const ProtocolError&) {
        return "";
    }
}

// The lines "Supports" lists at address:6960, up to the reply of a following "VER".
std::vector<std::string> Supports(const std::string& address) {
    ConnectOptions options;
    options.connection.readTimeout = std::chrono::seconds(10);
    TcpConnection c = ConnectTcp(address, 6960, options);
    c.ReadLine();
    // Drops the nine characters of "Version: ", leaving the text that a VER command answers with.
    const std::string version = c.ReadLine().substr(9);
    c.ReadLine();
    c.WriteLine("Supports");
    c.WriteLine("VER");
    std::vector<std::string> words;
    // Lines are gathered until one equals that version, which is the reply to the VER written
    // after Supports.
    for (std::string line = c.ReadLine(); line != version; line = c.ReadLine()) {
        words.push_back(line);
    }
    return words;
}

TEST(FleetWake, AnAsleepPcWakesOnAMagicPacketForItsMacAlone) {
    std::random_device random;
    // A random block between 127.202.x.2 and 127.241.x.2, so runs at the same time are unlikely to
    // use the same addresses.
    const std::string first = "127." + std::to_string(202 + random() % 40) + "." +
                              std::to_string(random() % 250 + 1) + ".2";
    const auto root =
        std::filesystem::temp_directory_path() / ("glx_wake_" + std::to_string(random()));
    // A free UDP port on loopback for the fleet's listener.
    asio::io_context io;
    std::uint16_t port = 0;
    {
        // Binding to port 0 lets the system choose a free port; the probe closes when the block
        // ends, so the fleet's listener can bind that port.
        asio::ip::udp::socket probe(
            io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    FakeClock clock;
    FleetOptions options;
    options.root = root;
    options.count = 3;
    options.first_address = first;
    options.clock = &clock;
    options.driver_threads = 0;
    options.network_threads = 1;
    // PCs are numbered from 1 while Addresses() is indexed from 0, so PC 2 is Addresses()[1] and
    // PC 3 is Addresses()[2].
    options.asleep = {2};
    options.classic_client = {3};
    options.magic_address = "127.0.0.1";
    options.magic_ports = {port};
    {
        SimulatedFleet fleet(options);
        std::string error;
        ASSERT_TRUE(fleet.Start(error)) << error;
        const std::string pc2 = fleet.Addresses()[1];
        EXPECT_EQ(fleet.Asleep(), 1);
        EXPECT_EQ(Greeting(pc2), "") << "an asleep PC answers nothing";

        asio::ip::udp::socket sender(io, asio::ip::udp::v4());
        const asio::ip::udp::endpoint listener(asio::ip::make_address_v4("127.0.0.1"), port);
        auto send = [&](const std::string& datagram) {
            sender.send_to(asio::buffer(datagram), listener);
        };
        // Another PC's MAC, a stranger's, and a broken packet wake nobody; then its own does.
        send(Magic(std::string("\x02\x47\x4c\x00\x00\x01", 6)));
        send(Magic(std::string("\x00\x11\x22\x33\x44\x55", 6)));
        // Twelve copies fall short of the sixteen that MagicPacketTarget requires.
        send(Magic(std::string("\x02\x47\x4c\x00\x00\x02", 6), 12));
        send(Magic(std::string("\x02\x47\x4c\x00\x00\x02", 6)));
        // The datagrams are handled apart from this thread, so the test polls for up to 500 × 10
        // ms = 5 s.
        for (int i = 0; i < 500 && fleet.Asleep() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(fleet.Asleep(), 0);
        EXPECT_NE(Greeting(pc2), "");

        // A client from before WAKE neither lists it nor GETSUBNET; a current one lists both.
        const auto classic = Supports(fleet.Addresses()[2]);
        EXPECT_EQ(classic.size(), 16u);
        EXPECT_EQ(std::count(classic.begin(), classic.end(), "WAKE"), 0);
        const auto current = Supports(fleet.Addresses()[0]);
        EXPECT_EQ(std::count(current.begin(), current.end(), "WAKE"), 1);
        EXPECT_EQ(std::count(current.begin(), current.end(), "GETSUBNET"), 1);
    }
    // Runs after the closing brace has destroyed the fleet; the error code keeps a failed removal
    // from throwing.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace
} // namespace glx
