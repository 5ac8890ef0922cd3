// "glxctl wake --wait" across a router: the console on one segment, a simulated fleet on another,
// in network namespaces of the test's own. The router forwards unicast but not the console's
// directed broadcasts, so a sleeping PC there wakes only through a relay on its own segment.
#include "tools/glxctl/tests/glxctl_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace glx::testing {
namespace {

// Set only in the child started under unshare; its presence tells the test it is already inside
// the private namespaces and should run the scenario itself.
constexpr const char* kInsideNamespace = "GLX_WAKE_RELAY_TEST_IN_NETNS";

// True only when the shell command exits with status 0; with "set -e" in the command, any failing
// step makes this false.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Returns the whole file as one string, or an empty string when the file cannot be opened, so a
// missing log fails a later find with its empty text printed.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Console 10.78.1.2/24 -- router 10.78.1.1 | 10.78.2.1 -- PC segment 10.78.2.0/24. The fleet's
// PCs: 10.78.2.10 (a current client), 10.78.2.11 (asleep), 10.78.2.12 (a client from before
// WAKE).
bool MakeNetwork() {
    // Runs in the child's own network namespace: glxr forwards between the two veth pairs, glxp
    // holds all three PC addresses on one link, and the console side keeps the default namespace
    // of the child.
    return Shell(
        // The namespaces' names live in this run's own mount namespace.
        "set -e; mkdir -p /run/netns; mount -t tmpfs glxnetns /run/netns; "
        "ip link set lo up; ip netns add glxr; ip netns add glxp; "
        "ip link add glxc0 type veth peer name glxr1; ip link set glxr1 netns glxr; "
        "ip link add glxr2 type veth peer name glxp0; ip link set glxr2 netns glxr; "
        "ip link set glxp0 netns glxp; "
        "ip addr add 10.78.1.2/24 dev glxc0; ip link set glxc0 up; "
        "ip route add default via 10.78.1.1; "
        "ip netns exec glxr sh -ec 'ip link set lo up; ip addr add 10.78.1.1/24 dev glxr1; "
        "ip addr add 10.78.2.1/24 dev glxr2; ip link set glxr1 up; ip link set glxr2 up; "
        "echo 1 > /proc/sys/net/ipv4/ip_forward'; "
        "ip netns exec glxp sh -ec 'ip link set lo up; ip addr add 10.78.2.10/24 dev glxp0; "
        "ip addr add 10.78.2.11/24 dev glxp0; ip addr add 10.78.2.12/24 dev glxp0; "
        "ip link set glxp0 up; ip route add default via 10.78.2.1'");
}

// Owns the simulated fleet process and the two named namespaces for one run; Run builds
// everything, and the destructor tears it down even when an ASSERT returns from Run early.
class WakeAcrossARouter {
public:
    explicit WakeAcrossARouter(const QString& root) : root_(root) {}
    // The fleet gets 10 seconds to stop on terminate before it is killed, and the namespaces are
    // deleted afterwards, with errors silenced so a half-built network still cleans up.
    ~WakeAcrossARouter() {
        if (fleet_.state() != QProcess::NotRunning) {
            fleet_.terminate();
            if (!fleet_.waitForFinished(10000)) {
                fleet_.kill();
                fleet_.waitForFinished(5000);
            }
        }
        Shell("ip netns del glxp 2>/dev/null; ip netns del glxr 2>/dev/null");
    }

    // Every call is pointed at the store and data folder under root_, so all glxctl runs in the
    // scenario share one store.
    CommandRun Glxctl(QStringList args) {
        args << QStringLiteral("--store") << root_ + QStringLiteral("/GLX.fdb")
             << QStringLiteral("--data") << root_ + QStringLiteral("/data");
        return RunGlxctl(args);
    }

    void Run() {
        ASSERT_TRUE(MakeNetwork());
        // The older client keeps a debug log, which shows every line it was sent.
        const std::filesystem::path fleet_root = (root_ + QStringLiteral("/fleet")).toStdString();
        // The clients serve the console on the other segment, as its install would have set (the
        // sleeping PC's too: the watch sees it awake when its client greets the console).
        for (const char* pc : {"10.78.2.10", "10.78.2.11", "10.78.2.12"}) {
            // Each PC gets its own client INI under the fleet root; Debug=1 makes the older client
            // write the log read further down.
            std::filesystem::create_directories(fleet_root / pc / "Windows");
            std::ofstream(fleet_root / pc / "Windows" / "GLXCli.INI")
                << "[Settings]\r\nDebug=1\r\nAllowed Consoles=10.78.1.2\r\n";
        }
        // Merged channels let one readAll collect both the fleet's output and its errors while
        // waiting for "ready".
        fleet_.setProcessChannelMode(QProcess::MergedChannels);
        // The fleet runs inside glxp through "ip netns exec", so its PCs answer only on the PC
        // segment and the console reaches them through the router.
        fleet_.start(QStringLiteral("ip"), {"netns",
                                            "exec",
                                            "glxp",
                                            QStringLiteral(GLX_FLEET_PATH),
                                            "--root",
                                            QString::fromStdString(fleet_root.string()),
                                            "--count",
                                            "3",
                                            "--first",
                                            "10.78.2.10",
                                            "--admin-address",
                                            "10.78.2.10",
                                            "--wake-listen",
                                            "0.0.0.0",
                                            "--wake-ports",
                                            "9,7",
                                            "--asleep",
                                            "2",
                                            "--classic-client",
                                            "3"});
        QByteArray fleet_output;
        QElapsedTimer started;
        started.start();
        // Waits at most 60 seconds for "ready" and stops early if the fleet exits, so a fleet that
        // fails to start ends the test with its output instead of hanging.
        while (!fleet_output.contains("ready") && started.elapsed() < 60000 &&
               fleet_.state() != QProcess::NotRunning) {
            fleet_.waitForReadyRead(1000);
            fleet_output += fleet_.readAll();
        }
        ASSERT_TRUE(fleet_output.contains("ready")) << fleet_output.toStdString();

        const QString store = root_ + QStringLiteral("/GLX.fdb");
        ASSERT_EQ(RunGlxctl({"store", "create", store}).code, 0);
        ASSERT_EQ(RunGlxctl({"store", "upgrade", store}).code, 0);
        // Wake-ups go to port 9 and the networked mode is turned on before any PC is added.
        CommandRun run = Glxctl({"config", "--wake-port", "9", "--networked", "on"});
        ASSERT_EQ(run.code, 0) << run.err;
        // First only the older client may relay: it answers the console but is never asked.
        run = Glxctl({"pc", "add", "10.78.2.12"});
        ASSERT_EQ(run.code, 0) << run.err;
        // The sleeping PC is given a MAC address, since it cannot be asked for one while asleep.
        run = Glxctl({"pc", "add", "10.78.2.11", "--mac", "02-47-4c-00-00-02"});
        ASSERT_EQ(run.code, 0) << run.err;
        // Identifying the older client now records it as a client that cannot relay, which is what
        // the failed wake below reports.
        run = Glxctl({"poll", "--identify", "client", "--apply-now", "10.78.2.12"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;

        // With only the older client on the segment there is no relay, so the 4-second wait ends
        // with exit code 1 and all three messages.
        run = Glxctl({"wake", "10.78.2.11", "--wait", "--timeout", "4"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("10.78.2.12 cannot relay wake-ups"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("No PC on subnet 10.78.2.255 relayed the wake-up"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("10.78.2.11: did not wake in "), std::string::npos) << run.out;
        const std::string old_log = ReadText(fleet_root / "10.78.2.12" / "ProgramData" / "Ombrix" /
                                             "Greenlatch" / "GLXCli" / "GLXCli.log");
        EXPECT_NE(old_log.find("Connection Established with: 10.78.1.2"), std::string::npos)
            << old_log;
        // The older client's log must show the console connected but never a WAKE line, proving it
        // was not asked to relay.
        EXPECT_EQ(old_log.find("WAKE"), std::string::npos) << old_log;

        // The failed wake is counted in the wake report, both on screen and in the CSV file
        // written under the data folder.
        run = Glxctl({"report", "--type", "wake", "--csv"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("10.78.2.11"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("1 PC(s)"), std::string::npos) << run.out;
        const std::string csv =
            ReadText((root_ + "/data/CSVreportFiles/GLX_Wakeups.CSV").toStdString());
        EXPECT_NE(csv.find("PCs that did not wake when asked.\""), std::string::npos) << csv;
        EXPECT_NE(csv.find("\"10.78.2.11\",\"10.78.2.11\""), std::string::npos) << csv;

        // A current client on the segment relays the wake-up, and the sleeping PC answers.
        run = Glxctl({"pc", "add", "10.78.2.10"});
        ASSERT_EQ(run.code, 0) << run.err;
        run = Glxctl({"poll", "--identify", "client", "--apply-now", "10.78.2.10"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        // A 30-second wait leaves room for the relay and for the woken client to greet the
        // console.
        run = Glxctl({"wake", "10.78.2.11", "--wait", "--timeout", "30"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Wake on Lan message sent through 10.78.2.10"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("10.78.2.11: woke in "), std::string::npos) << run.out;

        run = Glxctl({"report", "--type", "wake"});
        ASSERT_EQ(run.code, 0) << run.err;
        // After the successful wake the report counts no PC that failed to wake.
        EXPECT_NE(run.out.find("0 PC(s)"), std::string::npos) << run.out;
    }

private:
    QString root_;
    QProcess fleet_;
};

// The test runs twice: the outer run checks root and namespace support, then starts this same
// binary under unshare, filtered to this test, and the inner run does the work.
TEST(GlxctlWake, WakesASleepingPcBehindARouterThroughARelay) {
    // Inside the child the scenario runs in a fresh temporary folder; the WakeAcrossARouter
    // temporary is destroyed at the end of that statement, which stops the fleet and deletes the
    // namespaces.
    if (std::getenv(kInsideNamespace) != nullptr) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        WakeAcrossARouter(dir.path()).Run();
        return;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces with veth pairs need root";
    }
    // A throwaway namespace in a private unshare shows whether "ip netns" works here at all,
    // without touching the host's namespaces.
    if (!Shell("unshare -n -m sh -c 'ip netns add glxprobe && ip netns del glxprobe' "
               ">/dev/null 2>&1")) {
        GTEST_SKIP() << "cannot make network namespaces here (unshare, ip netns)";
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideNamespace), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A mount namespace too, so the namespaces' names stay private to this run.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), QStringLiteral("-m"),
                 QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()),
                          QString::fromLatin1(test->name()))});
    // 110 seconds covers the child's 60-second fleet start plus its glxctl runs and waits.
    ASSERT_TRUE(child.waitForFinished(110000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    // Checking gtest's own PASSED line catches a child that exits 0 without having run the test,
    // for instance because the filter matched nothing.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace
} // namespace glx::testing
