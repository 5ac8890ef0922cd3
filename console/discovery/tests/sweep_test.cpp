// The range sweep against hosts in a network namespace of the test's own: 10.231.0.2 and
// 10.231.0.3 answer from a peer namespace across a veth pair, the rest of 10.231.0.0/24 is silent.
#include "console/discovery/icmp_sweep.h"
#include "console/discovery/net_scan.h"
#include "console/discovery/netbios_resolver.h"
#include "console/discovery/tests/private_network.h"
#include "console/engine/console_settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace glx {
namespace {

using namespace std::chrono_literals;

TIPv4 Ip(const char* text) {
    return *ParseIPv4(text);
}

class SweepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (!testing::EnterPrivateNetwork("", why)) {
            skip_reason_ = why;
            return;
        }
        peer_ = new testing::PeerNetwork;
        if (!peer_->Start("10.231.0.1/24", {"10.231.0.2/24", "10.231.0.3/24"}, why)) {
            skip_reason_ = why;
            return;
        }
        // Unprivileged ICMP datagram sockets for root's group in this namespace.
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0";
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
    }

    static inline std::string skip_reason_;
    static inline testing::PeerNetwork* peer_ = nullptr;
};

struct Outcome {
    std::vector<TIPv4> order;
    std::vector<TIPv4> replied;
};

Outcome Sweep(TIcmpSocket& socket, const char* first, const char* last, int parallelism,
              std::chrono::milliseconds timeout) {
    Outcome outcome;
    TSweepOptions options;
    options.parallelism = parallelism;
    options.timeout = timeout;
    EXPECT_TRUE(SweepRange(socket, Ip(first), Ip(last), options, {}, [&](TIPv4 a, bool replied) {
        outcome.order.push_back(a);
        if (replied) {
            outcome.replied.push_back(a);
        }
        return true;
    }));
    return outcome;
}

TEST_F(SweepTest, AnsweringHostsAreFoundInAddressOrderWithEitherKindOfSocket) {
    for (const TIcmpMode mode : {TIcmpMode::Raw, TIcmpMode::Datagram}) {
        for (const int parallelism : {64, 1}) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << static_cast<int>(mode) << " parallelism " << parallelism);
            TIcmpSocket socket;
            std::string error;
            ASSERT_TRUE(socket.Open(mode, error)) << error;
            const Outcome outcome = Sweep(socket, "10.231.0.1", "10.231.0.6", parallelism, 300ms);
            std::vector<TIPv4> all;
            for (TIPv4 a = Ip("10.231.0.1"); a <= Ip("10.231.0.6"); ++a) {
                all.push_back(a);
            }
            EXPECT_EQ(outcome.order, all);
            EXPECT_EQ(outcome.replied,
                      (std::vector<TIPv4>{Ip("10.231.0.1"), Ip("10.231.0.2"), Ip("10.231.0.3")}));
        }
    }
}

TEST_F(SweepTest, CancelStopsAFullWindowOfSilentAddressesWithinASecond) {
    TIcmpSocket socket;
    std::string error;
    ASSERT_TRUE(socket.Open(error)) << error;
    std::atomic<bool> cancelled{false};
    std::atomic<int> results{0};
    TSweepOptions options;
    options.parallelism = 1;
    options.timeout = 1000ms;
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        while (results == 0) {
            std::this_thread::sleep_for(10ms);
        }
        cancelled_at = std::chrono::steady_clock::now();
        cancelled = true;
    });
    // 200 silent addresses one at a time would take 200 seconds.
    SweepRange(
        socket, Ip("10.231.0.50"), Ip("10.231.0.249"), options, [&] { return cancelled.load(); },
        [&](TIPv4, bool) {
            ++results;
            return true;
        });
    const auto stopped_at = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_LE(results.load(), 2);
    EXPECT_LT(stopped_at - cancelled_at, 1500ms);
}

// The scan over the range: a progress text per address in order, a found PC per answering
// address that has a reverse name, the done handler once.
TEST_F(SweepTest, RangeScanReportsProgressAndFoundPCsInOrder) {
    TScanSettings settings;
    settings.style = TScanStyle::Range;
    settings.ip_start = "10.231.0.1";
    settings.ip_end = "10.231.0.5";
    TScanServices services;
    services.sweep.timeout = 300ms;
    services.reverse_lookup = [](TIPv4 a) {
        // .1 replies but has no reverse name: it is skipped.
        return a == Ip("10.231.0.2")   ? std::string("alpha.test")
               : a == Ip("10.231.0.3") ? std::string("beta.test")
                                       : std::string();
    };
    const std::atomic<bool> cancelled{false};
    TNetEnumThread scan(settings, services, cancelled);
    std::vector<std::string> events;
    int done = 0;
    scan.OnProgress = [&](const std::string& text) { events.push_back("progress " + text); };
    scan.OnFound = [&](const std::string& name, const std::string& address) {
        events.push_back("found " + name + " " + address);
        return true;
    };
    scan.OnDone = [&] { ++done; };
    scan.Start();
    scan.Wait();
    EXPECT_EQ(events, (std::vector<std::string>{"progress 10.231.0.1", "progress 10.231.0.2",
                                                "found alpha.test 10.231.0.2",
                                                "progress 10.231.0.3", "found beta.test 10.231.0.3",
                                                "progress 10.231.0.4", "progress 10.231.0.5"}));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(scan.LastError(), "");
}

// Ranges at the edges: across 127.255.255.255-128.0.0.1 (three addresses), one address, and
// backwards (nothing scanned, the scan still ends by itself).
TEST_F(SweepTest, RangeEdges) {
    const struct {
        const char* from;
        const char* to;
        std::vector<std::string> progress;
    } cases[] = {
        {"127.255.255.255", "128.0.0.1", {"127.255.255.255", "128.0.0.0", "128.0.0.1"}},
        {"10.231.0.2", "10.231.0.2", {"10.231.0.2"}},
        {"10.231.0.9", "10.231.0.2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        TScanSettings settings;
        settings.style = TScanStyle::Range;
        settings.ip_start = c.from;
        settings.ip_end = c.to;
        TScanServices services;
        services.sweep.timeout = 300ms;
        services.reverse_lookup = [](TIPv4) { return std::string("host.test"); };
        const std::atomic<bool> cancelled{false};
        TNetEnumThread scan(settings, services, cancelled);
        std::vector<std::string> progress;
        int done = 0;
        scan.OnProgress = [&](const std::string& text) { progress.push_back(text); };
        scan.OnDone = [&] { ++done; };
        scan.Run();
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(done, 1);
    }
}

// Cancel as the progress window does it: the manager's flag, then the thread marked terminated
// (no done handler); the flag alone stops the scan at its next step, which then ends by itself.
TEST_F(SweepTest, CancelStopsTheScanAtTheNextStep) {
    for (const bool terminate : {true, false}) {
        SCOPED_TRACE(terminate ? "flag and terminate" : "flag only");
        TScanSettings settings;
        settings.style = TScanStyle::Range;
        settings.ip_start = "10.231.0.50";
        settings.ip_end = "10.231.0.250";
        settings.ping_parallelism = 1;
        std::atomic<bool> cancelled{false};
        TNetEnumThread scan(settings, TScanServices{}, cancelled);
        int progress = 0;
        int done = 0;
        scan.OnProgress = [&](const std::string&) {
            ++progress;
            cancelled = true;
            if (terminate) {
                scan.Terminate();
            }
        };
        scan.OnDone = [&] { ++done; };
        scan.Start();
        scan.Wait();
        EXPECT_EQ(progress, 1);
        EXPECT_EQ(done, terminate ? 0 : 1);
    }
}

// The MAC address of a host whose entry is not in the ARP cache (flushed, or never made) comes
// from an ARP request; a host that does not answer has none.
TEST_F(SweepTest, MacAddressesComeFromTheArpServiceWhenTheCacheHasNone) {
    std::string peer_mac;
    const std::string command = peer_->Inside("ip -o link show glx1") +
                                " | sed -n 's/.*link\\/ether \\([0-9a-f:]*\\).*/\\1/p'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, pipe)) {
            peer_mac = line;
        }
        ::pclose(pipe);
    }
    while (!peer_mac.empty() && peer_mac.back() == '\n') {
        peer_mac.pop_back();
    }
    ASSERT_EQ(peer_mac.size(), 17u);
    std::transform(peer_mac.begin(), peer_mac.end(), peer_mac.begin(), [](unsigned char c) {
        return c == ':' ? '-' : static_cast<char>(std::toupper(c));
    });
    const TResolveSources sources = SystemResolveSources(nullptr);
    const struct {
        const char* ip;
        std::string mac;
    } cases[] = {
        {"10.231.0.2", peer_mac},
        {"10.231.0.3", peer_mac},
        {"10.231.0.77", ""}, // nobody there
        {"127.0.0.1", ""},   // loopback has no ARP
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        ASSERT_TRUE(testing::Shell("ip neigh flush dev glx0"));
        std::string cached;
        ASSERT_FALSE(LookupMAC(c.ip, cached)) << "the cache was flushed";
        EXPECT_EQ(sources.lookup_mac(c.ip), c.mac);
    }
}

} // namespace
} // namespace glx
