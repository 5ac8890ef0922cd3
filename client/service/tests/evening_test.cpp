// A whole evening on a simulated PC with the real power control: the warning program (played by
// the test) stays connected, the 21:00 standby is announced at 30 and 5 minutes, the PC sleeps
// and wakes, and the history reaches the sync peer once.
#include "client/power/tests/power_fixture.h"
#include "shared/protocol/tcp_connection.h"
#include "tools/sync-peer/sync_peer.h"

#include <fstream>
#include <gtest/gtest.h>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

class EveningTest : public PowerFixture {
protected:
    void TearDown() override {
        DestroyService();
        peer_.reset();
        PowerFixture::TearDown();
    }
    std::unique_ptr<SyncPeer> peer_;
};

TEST_F(EveningTest, WarningsStandbyWakeAndOneUpload) {
    clock_.Set(EncodeDateTime(2024, 1, 15, 19, 50, 0));
    peer_ = std::make_unique<SyncPeer>(*network_, SyncPeer::Options{});
    std::string error;
    ASSERT_TRUE(peer_->Start(error)) << error;
    SetSetting("Server", "Hostname", "127.0.0.1");
    SetSetting("Server", "Port", std::to_string(peer_->Port()));
    SetSetting("Settings", "Comms2ndPort", "0");

    // Monday: stand by at 21:00 after 10 idle minutes, with visible warnings.
    TPowerScheme scheme;
    scheme.SetName("Evening");
    scheme.SetDescription("Standby at nine");
    scheme.SetShowVisibleWarnings("1");
    scheme.SetPowerPlanID(std::string(kBalancedPowerPlan));
    TSchemeTask* task = scheme.Tasks().Add();
    task->SetTaskType(kTaskStandby);
    task->SetOffset(21 * 60);
    task->SetIdle(10);
    std::vector<std::string> lines;
    scheme.AppendToStrings(lines, "1");
    WriteWeekFile(lines);

    std::ofstream(WindowsDir() / "GLXVSW.exe") << "warning program";
    bool slept = false;
    pc_->SetSleepHook([&](bool) {
        slept = true;
        clock_.Advance(30min); // wakes at about 21:30
    });
    pc_->UpdateState([](SimPcState& s) { s.user = "alice"; });
    StartPower();
    AdvanceAndPump(30s); // the logon
    ASSERT_TRUE(service_->UserLoggedOn);
    ASSERT_NE(service_->WarningPort(), 0);
    ASSERT_TRUE(pc_->WaitForProcessCount(0, 1s));

    ConnectOptions options;
    options.connection.readTimeout = 10s;
    TcpConnection vsw = ConnectTcp("127.0.0.1", service_->WarningPort(), options);
    ASSERT_EQ(vsw.ReadLine(), "Ombrix Greenlatch Client Service");
    // As the program the service started: it presents the token of its environment, which its
    // command line does not show.
    const SimProcess started = pc_->Processes().back();
    ASSERT_EQ(started.environment.size(), 1u);
    EXPECT_EQ(started.environment[0].first, "GLXVSW_TOKEN");
    EXPECT_EQ(started.command_line.find(started.environment[0].second), std::string::npos);
    vsw.WriteLine("TOKEN:" + started.environment[0].second);
    ASSERT_EQ(vsw.ReadLine(), "OK");

    struct Warning {
        TDateTime at;
        int seconds;
    };
    std::vector<Warning> warnings;
    int resets = 0;
    const TDateTime user_left = clock_.Now();
    TDateTime idle_since = user_left;
    const TDateTime end = EncodeDateTime(2024, 1, 15, 23, 50, 0);
    while (clock_.Now() < end) {
        // One round of the warning program.
        vsw.WriteLine("IAMHERE");
        ASSERT_EQ(vsw.ReadLine(), "IKNOW");
        const int idle = static_cast<int>((clock_.Now() - idle_since) * kSecondsPerDay + 0.5);
        vsw.WriteLine("IDLETIME:" + std::to_string(idle));
        if (vsw.ReadLine() == "OK: RESET") {
            ++resets;
            idle_since = clock_.Now();
        }
        vsw.WriteLine("SHUTDOWN-STATUS");
        vsw.ReadLine();
        const std::string line = vsw.ReadLine();
        const int shown = std::stoi(line.substr(0, line.find(',')));
        if (shown >= 0 && !slept) {
            warnings.push_back({clock_.Now(), shown});
        }
        AdvanceAndPump(10s);
    }

    // Warnings at 30 and at 5 minutes before nine, and nothing else before the standby.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_GT(warnings[0].seconds, 1790);
    EXPECT_LE(warnings[0].seconds, 1800);
    EXPECT_GT(warnings[1].seconds, 290);
    EXPECT_LE(warnings[1].seconds, 300);
    EXPECT_TRUE(slept);
    EXPECT_EQ(pc_->State().suspends, 1);
    EXPECT_GE(resets, 1) << "the wake asked the warning program to restart its count";

    // The history went to the server once: the standby with its wake, announced with "WAKE".
    ASSERT_TRUE(service_->SynchThread().WaitUntilIdle(20s));
    const auto talks = peer_->Conversations();
    std::size_t uploads = 0;
    for (const auto& talk : talks) {
        EXPECT_EQ(talk.pc, talks.front().pc);
        if (talk.uploaded_records > 0) {
            ++uploads;
            EXPECT_TRUE(talk.wake);
        }
    }
    EXPECT_GE(talks.size(), 3u) << "start-up, after the wake, and the regular one after";
    EXPECT_EQ(uploads, 1u);
    const auto history = peer_->History(talks.front().pc);
    // The standby as the power actions recorded it (the task's record and the suspend's, which
    // the wake closed), all in the one upload.
    ASSERT_FALSE(history.empty());
    const TDateTime nine = EncodeDateTime(2024, 1, 15, 21, 0, 0);
    for (const auto& action : history) {
        EXPECT_NEAR((action.StartTime - nine) * kSecondsPerDay, 0, 60);
    }
    EXPECT_TRUE(history.back().HasEndTime());
    EXPECT_FALSE(std::filesystem::exists(ActionLogFile()));

    // The warning program was started in the user's session, and again after the wake.
    std::size_t starts = 0;
    for (const auto& process : pc_->Processes()) {
        if (process.command_line.find("GLXVSW.exe") != std::string::npos) {
            ++starts;
        }
    }
    EXPECT_GE(starts, 2u);
}

} // namespace
} // namespace glx::testing
