// "pc add --range" and "pc install" run as a user would against a simulated fleet in this
// process.
#include "shared/model/testing/fake_clock.h"
#include "tools/glx-fleet/fleet.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace glx::glxctl {
namespace {

// A fleet without the client on the test's own loopback network, and a store for glxctl.
class GlxctlInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::random_device random;
        options_.first_address = "127." + std::to_string(100 + random() % 40) + "." +
                                 std::to_string(random() % 250 + 1) + ".2";
        options_.root = std::filesystem::path(dir_.filePath("fleet").toStdString());
        options_.clock = &clock_;
        // The fleet has four PCs, numbered from 1, with no client installed. PC 4 has no open
        // share, which is why that PC's install fails below.
        options_.driver_threads = 0;
        options_.installed = false;
        options_.count = 4;
        options_.no_shares = {4};
        // A copy of the glxctl binary serves as the client program that "pc install" delivers from
        // the program folder.
        std::filesystem::create_directories(dir_.filePath("program").toStdString());
        std::filesystem::copy_file(GLXCTL_PATH, dir_.filePath("program/GLXCli.exe").toStdString());
    }

    // Unlike the engine tests, engine runs here also get --program, which points at the folder
    // holding GLXCli.exe.
    CommandRun Glxctl(QStringList args, bool engine = true) {
        if (engine) {
            args << "--store" << dir_.filePath("GLX.fdb") << "--data" << dir_.filePath("data")
                 << "--program" << dir_.filePath("program");
        }
        return RunGlxctl(args);
    }

    QTemporaryDir dir_;
    FakeClock clock_;
    FleetOptions options_;
};

TEST_F(GlxctlInstall, AddsARangeAndInstallsWhereAShareIsOpen) {
    SimulatedFleet fleet(options_);
    std::string error;
    ASSERT_TRUE(fleet.Start(error)) << error;
    const QString fleet_root = QString::fromStdString(options_.root.string());
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);

    // The range runs from the fleet's first address to its last, and each address in between must
    // be reported as added.
    const std::string range = fleet.Addresses().front() + "-" + fleet.Addresses().back();
    CommandRun run = Glxctl({"pc", "add", "--range", QString::fromStdString(range)});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& ip : fleet.Addresses()) {
        EXPECT_NE(run.out.find("Added " + ip), std::string::npos) << run.out;
    }
    // Without a client program to deliver nothing is touched.
    const auto program = std::filesystem::path(dir_.filePath("program").toStdString());
    // With the client program renamed away, install exits with code 2 and writes nothing to PC 1.
    // The program is then put back for the next run.
    std::filesystem::rename(program / "GLXCli.exe", program / "GLXCli.exe.away");
    run = Glxctl({"pc", "install", "--all", "--fleet-root", fleet_root});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("there is no GLXCli.exe to install"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(fleet.PcFolder(1) / "Windows" / "GLXCli.ini"));
    std::filesystem::rename(program / "GLXCli.exe.away", program / "GLXCli.exe");

    run = Glxctl({"pc", "install", "--all", "--fleet-root", fleet_root});
    // Exit code 1 reports that one PC failed while the others were installed.
    EXPECT_EQ(run.code, 1) << "PC 4 has no open share";
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NE(run.out.find(fleet.Addresses()[n - 1] + ": Client Installed"), std::string::npos)
            << run.out;
        EXPECT_EQ(fleet.ClientVersion(n), "3.2.0.1") << n;
        EXPECT_TRUE(std::filesystem::exists(fleet.PcFolder(n) / "Windows" / "GLXCli.ini")) << n;
    }
    EXPECT_NE(run.err.find(fleet.Addresses()[3] + ": No open Admin shares"), std::string::npos)
        << run.err;
    // Only the three PCs whose install succeeded have a running client.
    EXPECT_EQ(fleet.Counts().clients_running, 3);

    // Removal through the same administration; the PC's files stay.
    run = Glxctl({"pc", "remove-client", QString::fromStdString(fleet.Addresses()[0]),
                  "--fleet-root", fleet_root});
    EXPECT_EQ(run.code, 0) << run.err;
    // The fleet is pumped before the check so that the removal reaches the simulated PC. The
    // version is then empty, while GLXCli.exe is left in place.
    fleet.PumpAll();
    EXPECT_EQ(fleet.ClientVersion(1), "");
    EXPECT_TRUE(std::filesystem::exists(fleet.PcFolder(1) / "Windows" / "GLXCli.exe"));
}

// One "poll" finishes what needs no hour's wait: it finds the client missing, installs it and
// sends the schemes. A later "pc list" shows what each PC said and its last failure.
TEST_F(GlxctlInstall, OnePollInstallsAndTheListTellsWhatHappened) {
    // Two PCs are used, and the second has no open share. Two driver threads let the fleet serve
    // the PCs while glxctl polls them.
    options_.count = 2;
    options_.no_shares = {2};
    options_.driver_threads = 2;
    SimulatedFleet fleet(options_);
    std::string error;
    ASSERT_TRUE(fleet.Start(error)) << error;
    const QString fleet_root = QString::fromStdString(options_.root.string());
    const QString first = QString::fromStdString(fleet.Addresses()[0]);
    const QString second = QString::fromStdString(fleet.Addresses()[1]);
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"pc", "add", first, second}).code, 0);
    ASSERT_EQ(Glxctl({"scheme", "create", "Evening", "--task", "standby@19:00/15"}).code, 0);
    CommandRun run = Glxctl({"scheme", "assign", "Evening", "--pc", first, "--pc", second});
    ASSERT_EQ(run.code, 0) << run.err;

    run = Glxctl({"poll", "--fleet-root", fleet_root});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fleet.ClientVersion(1), "3.2.0.1") << run.out;
    EXPECT_TRUE(std::filesystem::exists(fleet.PcFolder(1) / "Windows" / "GLXCli.sch")) << run.out;
    EXPECT_NE(run.out.find("poll 1: 2/2 PC(s) done, 0 failed"), std::string::npos) << run.out;
    // The single run prints two numbered passes. The failure on PC 2 appears only in the second
    // pass.
    EXPECT_NE(run.out.find("poll 2: 2/2 PC(s) done, 1 failed"), std::string::npos) << run.out;

    run = Glxctl({"pc", "list"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The text kept for each PC runs from its address to the next line that begins with "127.".
    // This includes any continuation lines such as "last error", and it relies on every fleet
    // address beginning with "127." as SetUp makes them.
    auto line_of = [&](const QString& address) {
        const auto start = run.out.find(address.toStdString() + " ");
        EXPECT_NE(start, std::string::npos) << run.out;
        const auto next = run.out.find('\n' + std::string("127."), start);
        return run.out.substr(start, next == std::string::npos ? std::string::npos : next - start);
    };
    const std::string ready = line_of(first);
    EXPECT_NE(ready.find("Ready (as of "), std::string::npos) << run.out;
    EXPECT_EQ(ready.find("last error"), std::string::npos) << run.out;
    const std::string failed = line_of(second);
    EXPECT_NE(failed.find("Failed Installing Client:  No open Admin shares"), std::string::npos)
        << run.out;
    // The failed PC's text shows both its state and its last error, while the ready PC shows no
    // last error.
    EXPECT_NE(failed.find("last error "), std::string::npos) << run.out;
}

} // namespace
} // namespace glx::glxctl
