// NetBIOS name resolution against real peers, inside a network namespace of the test's own: the
// fleet simulator's responder on loopback, Samba's nmbd across a veth pair; and the WS-Discovery
// part of the neighbourhood walk against a responder on loopback.
#include "console/discovery/neighbourhood.h"
#include "console/discovery/netbios_resolver.h"
#include "console/discovery/tests/private_network.h"
#include "console/discovery/tests/wsd_responder.h"
#include "shared/model/testing/fake_clock.h"
#include "tools/glx-fleet/fleet.h"

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace glx {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kNetbiosTestPort = 1137;

class NetbiosPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (!testing::EnterPrivateNetwork("", why)) {
            skip_reason_ = why;
        }
    }
    void SetUp() override {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
        root_ =
            std::filesystem::temp_directory_path() / ("glx_netbios_" + std::to_string(::getpid()));
    }
    void TearDown() override {
        fleet_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Three PCs on 127.0.51.2-4, the third switched off; the name server on 127.0.51.1.
    void StartFleet() {
        FleetOptions options;
        options.root = root_;
        options.count = 3;
        options.first_address = "127.0.51.2";
        options.clock = &clock_;
        options.driver_threads = 0;
        options.network_threads = 1;
        options.unreachable = {3};
        options.netbios_port = kNetbiosTestPort;
        fleet_ = std::make_unique<SimulatedFleet>(options);
        std::string error;
        ASSERT_TRUE(fleet_->Start(error)) << error;
    }
    static TNetbiosOptions FleetNetbios() {
        TNetbiosOptions options;
        options.name_servers = {"127.0.51.1"};
        options.broadcast = false;
        options.port = kNetbiosTestPort;
        options.timeout = 300ms;
        options.attempts = 1;
        return options;
    }

    static inline std::string skip_reason_;
    FakeClock clock_;
    std::filesystem::path root_;
    std::unique_ptr<SimulatedFleet> fleet_;
};

// A name server on loopback that answers every name query with the given name and address, as a
// misconfigured or hostile responder does.
class FakeNameServer {
public:
    FakeNameServer(const char* address, std::string answer_name, TIPv4 answer_address)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), name_(std::move(answer_name)),
          address_(answer_address) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kNetbiosTestPort);
        ::inet_pton(AF_INET, address, &at.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeNameServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool Bound() const { return bound_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) != 1) {
                continue;
            }
            std::uint8_t buffer[600];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &size);
            const auto request = got > 0
                                     ? ParseNetbiosRequest({buffer, static_cast<std::size_t>(got)})
                                     : std::nullopt;
            if (!request || request->question != TNetbiosQuestion::Name) {
                continue;
            }
            const auto reply = EncodeNameQueryReply(request->id, NetbiosName(name_), address_);
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int fd_;
    std::string name_;
    TIPv4 address_;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An answer about another name than the one asked for is not taken for it; names compare
// without regard to case.
TEST_F(NetbiosPeerTest, AnswersForAnotherNameAreIgnored) {
    const struct {
        const char* answers_as;
        const char* asked;
        const char* ip;
    } cases[] = {
        {"OTHERPC", "ASKEDPC", "Error"},
        {"ASKEDPC", "ASKEDPC", "127.0.52.9"},
        {"askedpc", "ASKEDPC", "127.0.52.9"},
        {"ASKEDPC2", "ASKEDPC", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers_as);
        FakeNameServer server("127.0.52.1", c.answers_as, *ParseIPv4("127.0.52.9"));
        ASSERT_TRUE(server.Bound());
        TNetbiosOptions options = FleetNetbios();
        options.name_servers = {"127.0.52.1"};
        TNetBT resolver(options);
        resolver.SetName(c.asked);
        EXPECT_EQ(resolver.IPAddress(), c.ip);
    }
}

TEST_F(NetbiosPeerTest, FleetPCsResolveToTheirAddressAndMac) {
    StartFleet();
    TNetBT resolver(FleetNetbios());
    const struct {
        const char* name;
        const char* ip;
        const char* mac;
    } cases[] = {
        {"PC00001", "127.0.51.2", "02-47-4c-00-00-01"},
        {"\\\\PC00002", "127.0.51.3", "02-47-4c-00-00-02"},
        {"PC00003", "Error", "Error"}, // switched off
        {"NOSUCHPC", "Error", "Error"},
    };
    for (const auto& c : cases) {
        resolver.SetName(c.name);
        EXPECT_EQ(resolver.IPAddress(), c.ip) << c.name;
        EXPECT_EQ(resolver.MACAddress(), c.mac) << c.name;
    }
}

// The engine's order with NetBIOS in it: plain names are upper-cased and asked of NetBIOS; when
// NetBIOS does not know a name, DNS is asked.
TEST_F(NetbiosPeerTest, ResolveOrderAsksNetbiosForPlainNames) {
    StartFleet();
    TNetBT resolver(FleetNetbios());
    std::vector<std::string> dns;
    TResolveSources sources;
    sources.netbios = &resolver;
    sources.resolve_host = [&](const std::string& name) {
        dns.push_back(name);
        return std::string();
    };
    sources.lookup_mac = [](const std::string&) { return std::string(); };
    const TResolvedAddresses found = ResolvePCAddresses("pc00002", sources);
    EXPECT_EQ(found.ip, "127.0.51.3");
    EXPECT_EQ(found.mac, "02-47-4c-00-00-02");
    EXPECT_TRUE(dns.empty());
    const TResolvedAddresses off = ResolvePCAddresses("pc00003", sources);
    EXPECT_EQ(off.ip, "Error");
    EXPECT_EQ(off.mac, "Error");
    EXPECT_EQ(dns, std::vector<std::string>{"pc00003"});
}

// Samba's nmbd in a peer namespace, asked by unicast (as a WINS server) and by broadcast. nmbd
// reports no adapter address in its node status, so the MAC comes from the ARP table.
TEST_F(NetbiosPeerTest, SambaNmbdAnswersNameQueries) {
    if (!std::filesystem::exists("/usr/sbin/nmbd")) {
        GTEST_SKIP() << "nmbd is not installed (scripts/setup.sh installs samba)";
    }
    testing::PeerNetwork peer;
    std::string why;
    ASSERT_TRUE(peer.Start("10.232.0.1/24", {"10.232.0.2/24"}, why)) << why;
    const std::filesystem::path folder = root_ / "samba";
    for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc"}) {
        std::filesystem::create_directories(folder / sub);
    }
    std::ofstream(folder / "smb.conf")
        << "[global]\n"
           "netbios name = GLXNMBD\nworkgroup = GLXTEST\n"
           "interfaces = 10.232.0.2/24\nbind interfaces only = yes\nwins support = yes\n"
           "lock directory = "
        << (folder / "lock").string()
        << "\n"
           "state directory = "
        << (folder / "state").string()
        << "\n"
           "cache directory = "
        << (folder / "cache").string()
        << "\n"
           "private dir = "
        << (folder / "private").string()
        << "\n"
           "pid directory = "
        << (folder / "pid").string()
        << "\n"
           "ncalrpc dir = "
        << (folder / "ncalrpc").string()
        << "\n"
           "log file = "
        << (folder / "nmbd.log").string() << "\n";
    testing::ChildProcess nmbd;
    ASSERT_TRUE(nmbd.Start({"nsenter", "--net=/proc/" + std::to_string(peer.Pid()) + "/ns/net",
                            "/usr/sbin/nmbd", "-F", "--no-process-group", "-s",
                            (folder / "smb.conf").string()},
                           (folder / "nmbd.out").string()));
    TNetbiosOptions unicast;
    unicast.name_servers = {"10.232.0.2"};
    unicast.broadcast = false;
    unicast.timeout = 500ms;
    unicast.attempts = 1;
    // nmbd answers once it has registered its names: ask for up to 30 seconds.
    std::string ip = "Error";
    for (int i = 0; i < 60 && ip == "Error" && nmbd.Running(); ++i) {
        TNetBT resolver(unicast);
        resolver.SetName("GLXNMBD");
        ip = resolver.IPAddress();
    }
    ASSERT_EQ(ip, "10.232.0.2") << "see " << (folder / "nmbd.log").string();

    // nmbd answers broadcasts once it holds the name on its subnet, a few seconds after it
    // answers as a name server.
    TNetbiosOptions broadcast;
    broadcast.timeout = 500ms;
    broadcast.attempts = 1;
    std::string by_broadcast = "Error";
    for (int i = 0; i < 40 && by_broadcast == "Error"; ++i) {
        TNetBT resolver(broadcast);
        resolver.SetName("GLXNMBD");
        by_broadcast = resolver.IPAddress();
    }
    EXPECT_EQ(by_broadcast, "10.232.0.2");

    TNetBT resolver(unicast);
    const TResolvedAddresses resolved =
        ResolvePCAddresses("glxnmbd", SystemResolveSources(&resolver));
    EXPECT_EQ(resolved.ip, "10.232.0.2");
    // The peer's interface address, as "ip" shows it there, in the ARP table's form.
    std::string peer_mac;
    {
        const std::string file = (folder / "mac").string();
        ASSERT_TRUE(testing::Shell(peer.Inside("ip -o link show glx1") + " > " + file));
        std::ifstream in(file);
        for (std::string word; in >> word;) {
            if (word == "link/ether") {
                in >> peer_mac;
            }
        }
        for (char& c : peer_mac) {
            c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    EXPECT_EQ(resolved.mac, peer_mac);
    nmbd.Stop();
}

// PCs that answer a probe are named by their NetBIOS node status; a printer that answers is not
// a PC; a PC found by two answers is reported once.
TEST_F(NetbiosPeerTest, WsDiscoveryFindsThePCsThatAnswer) {
    StartFleet();
    constexpr std::uint16_t kWsdPort = 3702;
    testing::WsdResponder pc1("127.0.51.2", kWsdPort, "wsdp:Device pub:Computer");
    testing::WsdResponder pc2("127.0.51.3", kWsdPort, "wsdp:Device pub:Computer");
    testing::WsdResponder printer("127.0.51.9", kWsdPort, "wsdp:Device wprt:PrintDeviceType");
    ASSERT_TRUE(pc1.Bound() && pc2.Bound() && printer.Bound());
    TNeighbourhoodOptions options;
    options.smb_browse = false;
    options.wsd_destinations = {"127.0.51.2", "127.0.51.3", "127.0.51.9", "127.0.51.2"};
    options.wsd_port = kWsdPort;
    options.wsd_wait = 1000ms;
    options.netbios_port = kNetbiosTestPort;
    std::vector<std::string> found;
    std::string error;
    EXPECT_TRUE(WalkNeighbourhood(
        options, [](const std::string&) { return true; },
        [&](const std::string& name, const std::string& address) {
            found.push_back(name + " " + address);
            return true;
        },
        error))
        << error;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"PC00001 127.0.51.2", "PC00002 127.0.51.3"}));
    EXPECT_EQ(printer.Probes(), 1);
}

TEST(WsDiscoveryMessages, ProbeAndMatches) {
    const std::string probe = WsdProbeMessage("1234");
    EXPECT_NE(probe.find("<wsa:MessageID>urn:uuid:1234</wsa:MessageID>"), std::string::npos);
    EXPECT_NE(probe.find("discovery/Probe<"), std::string::npos);
    const std::string match =
        "<e:Envelope><e:Header><w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/"
        "ProbeMatches</w:Action><w:RelatesTo>urn:uuid:1234</w:RelatesTo></e:Header><e:Body>"
        "<d:ProbeMatches><d:ProbeMatch><d:Types>wsdp:Device pub:Computer</d:Types>"
        "</d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
    EXPECT_TRUE(IsComputerProbeMatch(match, "1234"));
    EXPECT_FALSE(IsComputerProbeMatch(match, "9999")) << "an answer to another probe";
    std::string printer = match;
    printer.replace(printer.find("pub:Computer"), 12, "wprt:Printer");
    EXPECT_FALSE(IsComputerProbeMatch(printer, "1234"));
    EXPECT_FALSE(IsComputerProbeMatch(probe, "1234"));
    EXPECT_FALSE(IsComputerProbeMatch("<a:Action>x", "1234"));
}

} // namespace
} // namespace glx
