#include "platform/remote/sim_admin_protocol.h"
#include "platform/remote/sim_remote_admin.h"
#include "platform/sim/simulated_pc.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "tools/glx-fleet/accelerated_clock.h"
#include "tools/glx-fleet/fleet.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace glx {
namespace {

TEST(FleetAddresses, CountUpwardSkippingNetworkAndBroadcastEndings) {
    const auto addresses = FleetAddresses("127.0.0.253", 4);
    ASSERT_TRUE(addresses.has_value());
    EXPECT_EQ(*addresses,
              (std::vector<std::string>{"127.0.0.253", "127.0.0.254", "127.0.1.1", "127.0.1.2"}));
    ASSERT_EQ(FleetAddresses("127.0.0.2", 10000)->back(), "127.0.39.95");
    EXPECT_FALSE(FleetAddresses("127.255.255.250", 10).has_value()); // leaves 127.0.0.0/8
    EXPECT_FALSE(FleetAddresses("10.0.0.2", 1).has_value());         // not loopback
    EXPECT_FALSE(FleetAddresses("localhost", 1).has_value());
    EXPECT_EQ(FleetPcName(7), "PC00007");
}

TEST(FleetPcList, NumbersRangesAddressesAndAll) {
    std::string error;
    EXPECT_EQ(ParsePcList("1,3-4,127.0.0.9", "127.0.0.2", 10, error), (std::set<int>{1, 3, 4, 8}));
    EXPECT_EQ(ParsePcList("", "127.0.0.2", 10, error), std::set<int>{});
    EXPECT_EQ(ParsePcList("all", "127.0.0.2", 3, error), (std::set<int>{1, 2, 3}));
    for (const char* bad : {"0", "11", "4-2", "x", "3-", "127.0.0.99", "1;2"}) {
        error.clear();
        EXPECT_FALSE(ParsePcList(bad, "127.0.0.2", 10, error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(NextTimeOfDay, IsTheNextMomentWithThatTime) {
    const TDateTime evening = EncodeDateTime(2024, 1, 15, 19, 30, 0);
    EXPECT_DOUBLE_EQ(NextTimeOfDay(evening, 7 * 60), EncodeDateTime(2024, 1, 16, 7, 0, 0));
    EXPECT_DOUBLE_EQ(NextTimeOfDay(evening, 20 * 60), EncodeDateTime(2024, 1, 15, 20, 0, 0));
    // The time itself is not "after": the next one is a day later.
    EXPECT_DOUBLE_EQ(NextTimeOfDay(evening, 19 * 60 + 30), EncodeDateTime(2024, 1, 16, 19, 30, 0));
    EXPECT_DOUBLE_EQ(NextTimeOfDay(EncodeDateTime(2024, 1, 15, 0, 0, 0), 0),
                     EncodeDateTime(2024, 1, 16, 0, 0, 0));
}

TEST(AcceleratedClock, BothClocksRunFasterByTheFactor) {
    const TDateTime start = EncodeDateTime(2024, 1, 15, 18, 0, 0);
    AcceleratedClock clock(3600.0, start);
    EXPECT_NEAR(clock.Now(), start, 1.0 / 86400.0 * 3600.0); // within an accelerated second
    const auto wall_a = clock.Now();
    const auto mono_a = clock.Monotonic();
    const auto real_a = std::chrono::steady_clock::now();
    // A bounded busy wait for 2 ms of real time (no sleep: the clock under test is the machine's).
    while (std::chrono::steady_clock::now() - real_a < std::chrono::milliseconds(2)) {
    }
    const auto mono_b = clock.Monotonic();
    const auto wall_b = clock.Now();
    const auto real_b = std::chrono::steady_clock::now();
    const double real = std::chrono::duration<double>(real_b - real_a).count();
    const double fast = std::chrono::duration<double>(mono_b - mono_a).count();
    EXPECT_GE(fast, 3600.0 * 0.002);
    EXPECT_LE(fast, 3600.0 * real + 0.01);
    EXPECT_NEAR((wall_b - wall_a) * 86400.0, fast, 0.05);
    EXPECT_EQ(AcceleratedClock(0.5).Factor(), 1.0);
}

// A fleet on a fake clock, on loopback addresses of the test's own, with the console's simulated
// backend pointed at it. The clients' loops run when the test pumps.
class FleetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        first_ = "127." + std::to_string(202 + random() % 40) + "." +
                 std::to_string(random() % 250 + 1) + ".2";
        root_ = std::filesystem::temp_directory_path() / ("glx_fleet_" + std::to_string(random()));
        options_.root = root_;
        options_.first_address = first_;
        options_.clock = &clock_;
        options_.driver_threads = 0;
        options_.network_threads = 1;
        RemoteAdminOptions admin;
        admin.fleet_root = root_;
        admin.reply_timeout = std::chrono::seconds(10);
        std::string error;
        admin_ = CreateRemoteAdministration(admin, error);
        ASSERT_NE(admin_, nullptr) << error;
        console_ = root_.parent_path() / (root_.filename().string() + "_console");
        std::filesystem::create_directories(console_);
        std::ofstream(console_ / "GLXCli.exe") << "delivered client";
        // As the console writes it: it names itself.
        std::ofstream(console_ / "GLXCli.ini")
            << "[Settings]\r\nComms Port=6960\r\nInstalling Console=127.0.0.1\r\n";
    }
    void TearDown() override {
        fleet_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        std::filesystem::remove_all(console_, ec);
    }
    void StartFleet() {
        fleet_ = std::make_unique<SimulatedFleet>(options_);
        std::string error;
        ASSERT_TRUE(fleet_->Start(error)) << error;
    }
    std::string Ip(int n) const { return fleet_->Addresses().at(static_cast<std::size_t>(n - 1)); }
    std::string Unc(int n) const { return "\\\\" + FleetPcName(n); }

    // The client's greeting version at PC n, or empty when nothing answers on the client port.
    std::string GreetingVersion(int n) {
        try {
            ConnectOptions options;
            options.connection.readTimeout = std::chrono::seconds(10);
            TcpConnection c = ConnectTcp(Ip(n), 6960, options);
            EXPECT_EQ(c.ReadLine(), "Ombrix Greenlatch Client Service");
            std::string version = c.ReadLine();
            c.ReadLine();
            c.WriteLine("BYE");
            return version;
        } catch (const ProtocolError&) {
            return "";
        }
    }

    // Asks PC n's service manager to stop the client. A client refuses while a console is still
    // connected (its last connection ends on the server's thread just after our side closed):
    // retried, bounded, waiting for that thread rather than for time.
    SysResult StopClient(int n) {
        SysResult result;
        for (int i = 0; i < 5000; ++i) {
            result = admin_->Services().ServiceStop(Unc(n), "GLXCli");
            if (result.ok || result.error != win_error::kInvalidServiceControl) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return result;
    }

    ServiceStateCode Status(int n) { return admin_->Services().ServiceStatus(Unc(n), "GLXCli"); }

    // The install road: copy the client through ADMIN$, or C$ when ADMIN$ is closed, create the
    // service, start it. Returns the failing step's text, or empty.
    std::string Install(int n) {
        std::vector<RemoteShare> shares;
        if (!admin_->Servers().ListShares(Unc(n), 2, shares).ok) {
            return "shares";
        }
        std::string folder;
        std::string local;
        for (const RemoteShare& share : shares) {
            if (share.name == "ADMIN$" && share.type == share_type::kAdminDisk) {
                folder = Unc(n) + "\\ADMIN$";
                local = share.path;
            }
        }
        for (const RemoteShare& share : shares) {
            if (folder.empty() && share.name == "C$" && share.type == share_type::kAdminDisk &&
                admin_->Files().FolderExists(Unc(n) + "\\C$\\Windows")) {
                folder = Unc(n) + "\\C$\\Windows";
                local = share.path + "Windows";
            }
        }
        if (folder.empty()) {
            return "No open Admin shares";
        }
        for (const char* file : {"GLXCli.exe", "GLXVSW.exe", "GLXCli.ini"}) {
            if (std::filesystem::exists(console_ / file) &&
                !admin_->Files().CopyFileTo(console_ / file, folder + "\\" + file, true).ok) {
                return "copy";
            }
        }
        ServiceRegistration registration;
        registration.name = "GLXCli";
        registration.display_name = "Greenlatch Client";
        registration.description =
            "The client for Greenlatch provides centralised active power management for your PC";
        registration.binary_path = local + "\\GLXCli.exe /nostartedbyscm";
        if (Status(n) == ServiceStateCode::Stopped) {
            admin_->Services().ServiceDelete(Unc(n), "GLXCli");
        }
        if (!admin_->Services().ServiceInstall(Unc(n), registration).ok) {
            return "create";
        }
        if (!admin_->Services().ServiceStart(Unc(n), "GLXCli").ok) {
            return "start";
        }
        return "";
    }

    FakeClock clock_;
    std::string first_;
    std::filesystem::path root_;
    std::filesystem::path console_;
    FleetOptions options_;
    std::unique_ptr<SimulatedFleet> fleet_;
    std::unique_ptr<RemoteAdministration> admin_;
};

TEST_F(FleetTest, InstallRoadEndToEnd) {
    options_.count = 4;
    options_.installed = false;
    options_.no_admin_share = {2};
    options_.no_shares = {3};
    options_.unreachable = {4};
    StartFleet();
    EXPECT_EQ(fleet_->Counts().clients_running, 0);
    EXPECT_EQ(fleet_->Counts().answering, 3);

    // What the console learns first.
    RemoteServerInfo info;
    ASSERT_TRUE(admin_->Servers().ServerInformation(Unc(1), info).ok);
    EXPECT_EQ(info.name, "PC00001");
    EXPECT_EQ(info.major, 6u);
    EXPECT_EQ(info.minor, 1u);
    EXPECT_EQ(info.type & server_type::kServerNt, 0u);
    EXPECT_EQ(admin_->Servers().ServerInformation(Unc(4), info).error, remote_error::kBadNetPath);
    EXPECT_EQ(Status(1), ServiceStateCode::NotInstalled);
    EXPECT_EQ(Status(4), ServiceStateCode::ManagerUnavailable);
    const auto mac = admin_->Addresses().LookupMac(Ip(3));
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(FormatMacAddress(*mac), "02-47-4c-00-00-03");

    // A service created without the program file copied does not start.
    ServiceRegistration bare;
    bare.name = "GLXCli";
    bare.binary_path = "C:\\Windows\\GLXCli.exe /nostartedbyscm";
    ASSERT_TRUE(admin_->Services().ServiceInstall(Unc(1), bare).ok);
    EXPECT_EQ(admin_->Services().ServiceInstall(Unc(1), bare).error, remote_error::kServiceExists);
    EXPECT_EQ(admin_->Services().ServiceStart(Unc(1), "GLXCli").error, win_error::kFileNotFound);
    EXPECT_EQ(Status(1), ServiceStateCode::Stopped);

    // Installed through ADMIN$ (PC 1, over a stopped service) and through C$ (PC 2); refused
    // where no share is open (PC 3).
    EXPECT_EQ(Install(1), "");
    EXPECT_EQ(Install(2), "");
    EXPECT_EQ(Install(3), "No open Admin shares");
    for (int n : {1, 2}) {
        EXPECT_EQ(Status(n), ServiceStateCode::Running) << n;
        EXPECT_EQ(GreetingVersion(n), "Version: " + fleet_->ClientVersion(n)) << n;
        EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(n) / "Windows" / "GLXCli.ini"));
    }
    EXPECT_EQ(GreetingVersion(3), "");
    EXPECT_EQ(fleet_->Counts().clients_running, 2);

    // Stop: the client hears it on its loop and goes; the service stays, stopped.
    ASSERT_TRUE(StopClient(1).ok);
    fleet_->PumpAll();
    EXPECT_EQ(Status(1), ServiceStateCode::Stopped);
    EXPECT_EQ(GreetingVersion(1), "");
    EXPECT_EQ(admin_->Services().ServiceStop(Unc(1), "GLXCli").error, win_error::kServiceNotActive);
    // A stopped client is deleted, created again and started.
    EXPECT_EQ(Install(1), "");
    EXPECT_EQ(Status(1), ServiceStateCode::Running);
    EXPECT_NE(GreetingVersion(1), "");

    // Removal: stop (no wait), delete; the files stay.
    for (int n : {1, 2}) {
        EXPECT_TRUE(StopClient(n).ok);
        EXPECT_TRUE(admin_->Services().ServiceDelete(Unc(n), "GLXCli").ok);
    }
    fleet_->PumpAll();
    for (int n : {1, 2}) {
        EXPECT_EQ(Status(n), ServiceStateCode::NotInstalled) << n;
        EXPECT_EQ(GreetingVersion(n), "") << n;
        EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(n) / "Windows" / "GLXCli.exe"));
    }
    EXPECT_EQ(admin_->Services().ServiceDelete(Unc(1), "GLXCli").error,
              win_error::kServiceDoesNotExist);
    EXPECT_EQ(fleet_->Counts().clients_running, 0);
}

TEST_F(FleetTest, InstalledFleetWithAnOlderClientAndMixedWindows) {
    options_.count = 3;
    options_.old_client = {2};
    // PC 3 was a Windows Server 2008 R2 before the fleet started.
    {
        std::string error;
        const auto addresses = FleetAddresses(first_, 3);
        auto pc = SimulatedPc::Open(sim_fleet::PcFolder(root_, addresses->at(2)), error);
        ASSERT_NE(pc, nullptr) << error;
        pc->UpdateState([](SimPcState& state) { state.version.product = OsProductType::Server; });
    }
    StartFleet();
    EXPECT_EQ(fleet_->Counts().clients_running, 3);
    for (int n = 1; n <= 3; ++n) {
        // Each PC has a name of its own, which its client reports to the server.
        IniDocument state;
        state.LoadFromFile(sim_fleet::PcFolder(root_, Ip(n)) / SimulatedPc::kStateFileName);
        EXPECT_EQ(state.ReadString("Network", "Name", ""), FleetPcName(n));
    }
    const std::string current = fleet_->ClientVersion(1);
    EXPECT_FALSE(current.empty());
    EXPECT_EQ(GreetingVersion(1), "Version: " + current);
    EXPECT_EQ(GreetingVersion(2), "Version: 3.0.0.0");
    EXPECT_EQ(Status(2), ServiceStateCode::Running);

    RemoteServerInfo info;
    ASSERT_TRUE(admin_->Servers().ServerInformation(Unc(3), info).ok);
    EXPECT_NE(info.type & server_type::kServerNt, 0u);
    ASSERT_TRUE(admin_->Servers().ServerInformation(Unc(1), info).ok);
    EXPECT_EQ(info.type & server_type::kServerNt, 0u);

    // Reinstalling replaces the older client with the delivered one. The older client is a real
    // one: it hears the stop on its loop.
    ASSERT_TRUE(StopClient(2).ok);
    fleet_->PumpAll();
    EXPECT_EQ(Status(2), ServiceStateCode::Stopped);
    EXPECT_EQ(Install(2), "");
    EXPECT_EQ(GreetingVersion(2), "Version: " + current);
}

TEST_F(FleetTest, AClientThatUninstallsItselfEndsAloneAndStopIsClean) {
    options_.count = 2;
    StartFleet();
    // Timers run on the fleet's clock as it is pumped.
    for (int i = 0; i < 70; ++i) {
        clock_.Advance(std::chrono::seconds(1));
        fleet_->PumpAll();
    }
    EXPECT_EQ(fleet_->Counts().clients_running, 2);
    {
        ConnectOptions options;
        options.connection.readTimeout = std::chrono::seconds(10);
        TcpConnection c = ConnectTcp(Ip(1), 6960, options);
        for (int i = 0; i < 3; ++i) {
            c.ReadLine();
        }
        c.WriteLine("UNINSTALL");
        EXPECT_EQ(c.ReadLine(), "Stopping");
    }
    // The reply goes out before the client ends itself on the connection's thread: pump until
    // that thread has got there (bounded; it waits for the thread, not for time).
    for (int i = 0; i < 5000 && fleet_->Counts().clients_running == 2; ++i) {
        fleet_->PumpAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fleet_->Counts().clients_running, 1);
    EXPECT_EQ(Status(1), ServiceStateCode::NotInstalled);
    EXPECT_EQ(GreetingVersion(1), "");
    EXPECT_NE(GreetingVersion(2), "");

    fleet_->Stop();
    EXPECT_EQ(fleet_->Counts().pcs, 0);
    EXPECT_EQ(GreetingVersion(2), "");
    RemoteServerInfo info;
    EXPECT_EQ(admin_->Servers().ServerInformation(Unc(2), info).error, remote_error::kBadNetPath);
    fleet_->Stop(); // idempotent
}

TEST_F(FleetTest, ASlowPcAnswersLateButCountsAsThere) {
    options_.count = 2;
    options_.slow = {1};
    options_.slow_delay = std::chrono::milliseconds(400);
    StartFleet();
    RemoteAdminOptions hasty;
    hasty.fleet_root = root_;
    hasty.reply_timeout = std::chrono::milliseconds(100);
    std::string error;
    auto admin = CreateRemoteAdministration(hasty, error);
    ASSERT_NE(admin, nullptr) << error;
    RemoteServerInfo info;
    // Too late for the caller's deadline: the PC is there, its answer is not (not error 53).
    EXPECT_EQ(admin->Servers().ServerInformation(Unc(1), info).error, kRpcUnavailable);
    EXPECT_TRUE(admin->Servers().ServerInformation(Unc(2), info).ok);
    // A patient caller gets the answer.
    EXPECT_TRUE(admin_->Servers().ServerInformation(Unc(1), info).ok);
    EXPECT_EQ(info.name, "PC00001");

    // The client's command replies are held back as well: the greeting and each reply.
    struct Case {
        int pc;
        std::chrono::milliseconds deadline;
        bool answered;
    };
    for (const Case& k :
         {Case{1, std::chrono::milliseconds(100), false},
          Case{2, std::chrono::milliseconds(100), true}, Case{1, std::chrono::seconds(10), true}}) {
        SCOPED_TRACE("PC " + std::to_string(k.pc));
        ConnectOptions options;
        options.connection.readTimeout = k.deadline;
        TcpConnection c = ConnectTcp(Ip(k.pc), 6960, options);
        try {
            EXPECT_EQ(c.ReadLine(), "Ombrix Greenlatch Client Service");
            c.ReadLine();
            c.ReadLine();
            const auto asked = std::chrono::steady_clock::now();
            c.WriteLine("VER");
            EXPECT_EQ(c.ReadLine(), fleet_->ClientVersion(k.pc));
            if (k.pc == 1) {
                EXPECT_GE(std::chrono::steady_clock::now() - asked, options_.slow_delay);
            }
            EXPECT_TRUE(k.answered);
        } catch (const ProtocolError& late) {
            EXPECT_FALSE(k.answered) << late.what();
        }
    }
}

} // namespace
} // namespace glx
