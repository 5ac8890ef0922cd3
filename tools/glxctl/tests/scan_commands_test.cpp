// glxctl's scan and resolve commands as a user runs them, inside a network namespace of the
// test's own (nothing leaves it): a range with answering hosts across a veth pair, a private
// slapd, the fleet simulator's NetBIOS responder and a WS-Discovery responder on loopback.
#include "console/discovery/tests/private_network.h"
#include "console/discovery/tests/slapd_fixture.h"
#include "console/discovery/tests/wsd_responder.h"
#include "shared/model/testing/fake_clock.h"
#include "tools/glx-fleet/fleet.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace glx {
namespace {

// getline drops each '\n', so a trailing newline adds no empty element, and empty output gives no
// lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class GlxctlScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (!testing::EnterPrivateNetwork("10.233.0.2 alpha.test\n10.233.0.3 beta.test\n", why)) {
            // A failure is kept rather than asserted, so each test skips with the reason instead.
            skip_reason_ = why;
            return;
        }
        // peer_ is set before Start, so TearDownTestSuite frees it whether or not Start worked.
        peer_ = new testing::PeerNetwork;
        if (!peer_->Start("10.233.0.1/24", {"10.233.0.2/24", "10.233.0.3/24"}, why)) {
            skip_reason_ = why;
        }
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also runs after EnterPrivateNetwork
        // failed.
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
        ASSERT_TRUE(dir_.isValid());
    }
    // Passing false leaves out --store and --data, for dry runs, resolve and the store commands
    // that take the path themselves.
    CommandRun Glxctl(QStringList args, bool with_store = true) {
        if (with_store) {
            args << "--store" << dir_.filePath("GLX.fdb") << "--data" << dir_.filePath("data");
        }
        return RunGlxctl(args);
    }
    // Both steps must exit 0 before a scan adds PCs to the store.
    void CreateStore() {
        ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
        ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    }

    // Static, so a skip reason or peer set up once holds for every test of the suite.
    static inline std::string skip_reason_;
    static inline testing::PeerNetwork* peer_ = nullptr;
    QTemporaryDir dir_;
};

TEST_F(GlxctlScan, RangeFindsTheNamedHostsThatAnswerAndAddsThemOnce) {
    CreateStore();
    // Scans addresses .1 to .8 with a 300 ms timeout.
    const QStringList scan{"scan", "range", "10.233.0.1", "10.233.0.8", "--timeout-ms", "300"};
    CommandRun run = Glxctl(scan);
    ASSERT_EQ(run.code, 0) << run.err;
    // 10.233.0.1 answers too but has no reverse name.
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{"alpha.test 10.233.0.2", "beta.test 10.233.0.3"}));
    // The counts go to standard error. Standard output holds only the named hosts, as one "name
    // address" per line.
    EXPECT_NE(run.err.find("2 found, 2 added"), std::string::npos) << run.err;
    // The same scan again finds both hosts but adds neither, because they are already in the
    // store.
    run = Glxctl(scan);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("2 found, 0 added"), std::string::npos) << run.err;
    run = Glxctl({"pc", "list"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto listed = Lines(run.out);
    // alpha.test is listed once, not once per scan.
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](const std::string& l) { return l.find("alpha.test") != l.npos; }),
              1);
}

TEST_F(GlxctlScan, RangeMistakesAndProgress) {
    // A start address above the end is refused with exit 2.
    CommandRun run = Glxctl({"scan", "range", "10.233.0.9", "10.233.0.2", "--dry-run"}, false);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("Range Incorrect"), std::string::npos) << run.err;
    // An octet of 300 is refused with exit 2 as well.
    run = Glxctl({"scan", "range", "10.233.0.1", "10.233.0.300", "--dry-run"}, false);
    EXPECT_EQ(run.code, 2);
    // .4 and .5 do not answer. A parallelism of 1 makes the "Checking" lines come in order, and
    // --progress writes them to standard error, leaving standard output empty.
    run = Glxctl({"scan", "range", "10.233.0.4", "10.233.0.5", "--timeout-ms", "200", "--dry-run",
                  "--progress", "--parallelism", "1"},
                 false);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Checking: 10.233.0.4\nChecking: 10.233.0.5\nNo new PCs were found"),
              std::string::npos)
        << run.err;
}

// The directory server from LDAPCONF, the root from the RootDSE; a root given on the command line.
TEST_F(GlxctlScan, DirectoryFindsTheSeededComputers) {
    // The test skips when slapd cannot be started here.
    testing::SlapdFixture slapd;
    std::string why;
    if (!slapd.Start(why)) {
        GTEST_SKIP() << why;
    }
    CreateStore();
    // glxctl finds the directory server through this variable, which is unset at the end.
    qputenv("LDAPCONF", QByteArray::fromStdString(slapd.LdapConf()));
    CommandRun run = Glxctl({"scan", "directory"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    // Expects one line per seeded workstation plus three more.
    EXPECT_EQ(lines.size(), testing::SlapdFixture::kWorkstations + 3u);
    // Entries are printed with "-" in place of an address.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ws0150.example.test -"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NODNS -"), lines.end());
    // A root under OU=Servers finds three entries, all already added by the first run.
    run = Glxctl(
        {"scan", "directory",
         QString::fromStdString("LDAP://" + slapd.Server() + "/OU=Servers,DC=example,DC=test")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("3 found, 0 added"), std::string::npos) << run.err;

    run = Glxctl({"scan", "directory", "DC=example,DC=test", "--dry-run"}, false);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("The root needs to be in the LDAP tree"), std::string::npos);
    // Nothing is expected to answer on port 9, so the run fails with exit 1 and still reports that
    // no PCs were found.
    run =
        Glxctl({"scan", "directory", "LDAP://127.0.0.1:9/DC=example,DC=test", "--dry-run"}, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Error Code: -1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No new PCs were found"), std::string::npos) << run.err;
    qunsetenv("LDAPCONF");
}

// What a real directory does to a scan, as glxctl says it: LDAPS roots are used, a server that
// stops at its size limit fails the run after the PCs it gave, odd values are refused by DN, and a
// password never goes out in clear without a word.
TEST_F(GlxctlScan, DirectoryFaultsAreNamedNotHidden) {
    // The extra LDIF adds an OU holding one computer whose dNSHostName is given base64-encoded, as
    // the double colon marks in LDIF. The scan must refuse that entry by its DN and never print
    // its name.
    const std::string odd =
        "dn: OU=Odd,DC=example,DC=test\nobjectClass: organizationalUnit\nou: Odd\n\n"
        "dn: CN=FORGED,OU=Odd,DC=example,DC=test\nobjectClass: computer\ncn: FORGED\n"
        "dNSHostName:: ZXZpbC5leGFtcGxlLnRlc3QKMTAuNi42LjYgRk9SR0VE\n\n";
    testing::SlapdFixture slapd;
    testing::SlapdFixture limited;
    std::string why;
    // Both servers must start, or the test skips.
    if (!slapd.Start(why, 3, odd) || !limited.Start(why, 200, "", true)) {
        GTEST_SKIP() << why;
    }
    // Without openssl the fixture has no TLS server, and the LDAPS cases cannot run.
    if (slapd.TlsServer().empty()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const QString password = dir_.filePath("password");
    {
        // The admin password goes into a file and reaches glxctl only through
        // --directory-password-file.
        QFile file(password);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(testing::SlapdFixture::kAdminPassword);
    }
    const QString servers = QString::fromStdString("/OU=Servers,DC=example,DC=test");
    const QString ldaps = QString::fromStdString("LDAPS://" + slapd.TlsServer()) + servers;
    const QString plain = QString::fromStdString("LDAP://" + slapd.Server()) + servers;
    const QString ca = QString::fromStdString(slapd.CaFile());
    const QString admin = testing::SlapdFixture::kAdminDn;
    // Each case gives the options added after "scan directory --dry-run", the exit code, the count
    // of output lines and a text expected in the error output.
    const struct {
        const char* what;
        QStringList args;
        int code;
        std::size_t lines;
        const char* err; // in the error output; empty: nothing said about TLS or refusals
    } cases[] = {
        {"LDAPS root", {ldaps, "--ca-file", ca}, 0, 3, ""},
        {"server-only root",
         {QString::fromStdString("LDAP://" + slapd.Server()), "--ca-file", ca},
         0,
         6,
         "refused cn=FORGED,ou=Odd,dc=example,dc=test: its dNSHostName"},
        {"size limit",
         {QString::fromStdString("LDAP://" + limited.Server() + "/DC=example,DC=test"), "--ca-file",
          QString::fromStdString(limited.CaFile())},
         1,
         150,
         "Size limit exceeded"},
        {"clear bind said before it",
         {plain, "--no-start-tls", "--user", admin, "--directory-password-file", password},
         0,
         3,
         "is not encrypted: the password of CN=admin,DC=example,DC=test is sent in clear"},
        {"clear bind refused",
         {plain, "--no-start-tls", "--refuse-clear-bind", "--user", admin,
          "--directory-password-file", password},
         1,
         0,
         "Error Code: 13"},
        {"StartTLS keeps it encrypted",
         {plain, "--ca-file", ca, "--refuse-clear-bind", "--user", admin,
          "--directory-password-file", password},
         0,
         3,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs without a store, because a dry run adds nothing.
        const CommandRun run =
            Glxctl(QStringList{"scan", "directory", "--dry-run"} + c.args, false);
        EXPECT_EQ(run.code, c.code) << run.err;
        const auto lines = Lines(run.out);
        EXPECT_EQ(lines.size(), c.lines) << run.out;
        for (const std::string& line : lines) {
            // In every case the forged entry must stay out of the output.
            EXPECT_EQ(line.find("FORGED"), std::string::npos) << line;
        }
        // An empty text requires the opposite: no word of refusal or encryption at all.
        if (*c.err) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("encrypted"), std::string::npos) << run.err;
        }
        // The password must never be echoed in the error output.
        EXPECT_EQ(run.err.find(testing::SlapdFixture::kAdminPassword), std::string::npos);
    }
}

TEST_F(GlxctlScan, HugeRangesNeedYes) {
    // The first range is the whole IPv4 space and the second spans 65,537 addresses; both need
    // --yes.
    for (const QStringList& range :
         {QStringList{"0.0.0.0", "255.255.255.255"}, QStringList{"10.233.0.0", "10.234.0.0"}}) {
        const CommandRun run =
            Glxctl(QStringList{"scan", "range"} + range + QStringList{"--dry-run"}, false);
        // Both are refused with exit 2 before any address is checked.
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find("give --yes"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Checking"), std::string::npos);
    }
}

// Adds a simulated fleet to the private network of GlxctlScan.
class GlxctlFleetNames : public GlxctlScan {
protected:
    void StartFleet() {
        FleetOptions options;
        options.root = dir_.filePath("fleet").toStdString();
        options.count = 2;
        options.first_address = "127.0.53.2";
        options.clock = &clock_;
        options.driver_threads = 0;
        options.network_threads = 1;
        options.netbios_port = 1137;
        fleet_ = std::make_unique<SimulatedFleet>(options);
        std::string error;
        ASSERT_TRUE(fleet_->Start(error)) << error;
    }
    void TearDown() override { fleet_.reset(); }

    FakeClock clock_;
    std::unique_ptr<SimulatedFleet> fleet_;
};

// Each case asks about one name, with no broadcast, a 300 ms timeout and the fleet's NetBIOS port.
TEST_F(GlxctlFleetNames, ResolvePrintsAddressAndMac) {
    StartFleet();
    const struct {
        const char* name;
        const char* line;
        int code;
    } cases[] = {
        {"pc00002", "pc00002 127.0.53.3 02-47-4c-00-00-02\n", 0},
        {"NOSUCHPC", "NOSUCHPC Error Error\n", 1},
        // An address is used as it is; loopback has no ARP entry.
        {"127.0.53.2", "127.0.53.2 127.0.53.2 Error\n", 0},
    };
    for (const auto& c : cases) {
        // The --name-server option and --no-broadcast keep the queries to 127.0.53.1.
        const CommandRun run =
            Glxctl({"resolve", c.name, "--name-server", "127.0.53.1", "--netbios-port", "1137",
                    "--no-broadcast", "--timeout-ms", "300"},
                   false);
        // An unknown name prints Error for both the address and the MAC and exits 1. An address is
        // printed as it was given.
        EXPECT_EQ(run.code, c.code) << c.name << run.err;
        EXPECT_EQ(run.out, c.line);
    }
}

TEST_F(GlxctlFleetNames, NeighbourhoodFindsThePCsThatAnswerWsDiscovery) {
    StartFleet();
    CreateStore();
    // A WS-Discovery responder on each fleet address, answering as a computer device.
    testing::WsdResponder pc1("127.0.53.2", 3702, "wsdp:Device pub:Computer");
    testing::WsdResponder pc2("127.0.53.3", 3702, "wsdp:Device pub:Computer");
    ASSERT_TRUE(pc1.Bound() && pc2.Bound());
    // --no-smb leaves WS-Discovery alone, and the fleet's NetBIOS port is given as well.
    const QStringList walk{"scan",  "neighbourhood", "--no-smb",       "--wsd", "127.0.53.2",
                           "--wsd", "127.0.53.3",    "--netbios-port", "1137"};
    CommandRun run = Glxctl(walk);
    ASSERT_EQ(run.code, 0) << run.err;
    auto lines = Lines(run.out);
    // Sorted because the answers can come in either order.
    std::sort(lines.begin(), lines.end());
    // Each PC that answers WS-Discovery is listed by name and address.
    EXPECT_EQ(lines, (std::vector<std::string>{"PC00001 127.0.53.2", "PC00002 127.0.53.3"}));
    run = Glxctl(walk);
    // A second walk finds both PCs again and adds neither.
    EXPECT_NE(run.err.find("2 found, 0 added"), std::string::npos) << run.err;
}

} // namespace
} // namespace glx
