#include "tools/glxvsw/tests/warning_service_fixture.h"
#include "tools/glxvsw/win32/vsw_win32.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace glx::testing {
namespace {

using vsw::ChannelWindow;
using vsw::InstanceLock;
using vsw::PumpMessages;
using vsw::WarningWindow;

// Bounded waits for the real socket and the other thread; the messages keep flowing meanwhile.
constexpr DWORD kWaitMs = 15000;

std::wstring UniqueName() {
    return L"Local\\GLXVSW-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(std::random_device{}());
}

TEST(InstanceLock, OneInstancePerUserAndTerminateEndsIt) {
    const std::wstring name = UniqueName();
    EXPECT_FALSE(InstanceLock::SendTerminate(name, 100)) << "none runs yet";

    // The running instance, on a thread of its own as in a process of its own.
    std::atomic<int> claimed{-1};
    std::atomic<bool> told_to_end{false};
    std::thread running([&] {
        InstanceLock first(name);
        claimed = first.Claim() ? 1 : 0;
        if (claimed == 1) {
            told_to_end = WaitForSingleObject(first.TerminateEvent(), kWaitMs) == WAIT_OBJECT_0;
        }
    });
    ASSERT_TRUE(PumpMessages([&] { return claimed != -1; }, kWaitMs));
    ASSERT_EQ(claimed, 1);

    InstanceLock second(name);
    EXPECT_FALSE(second.Claim()) << "a second start for the same user leaves";
    EXPECT_TRUE(InstanceLock::SendTerminate(name, kWaitMs)) << "returns once the instance ended";
    running.join();
    EXPECT_TRUE(told_to_end);

    InstanceLock next(name);
    EXPECT_TRUE(next.Claim()) << "the next start after the end runs";
}

// The Winsock channel against the client service's own warning server over loopback.
class ChannelWindowTest : public WarningServiceFixture {
protected:
    ChannelWindow::Callbacks Callbacks() {
        return {[this] { return idle_; }, [this] { ++resets_; },
                [this](int seconds) {
                    warnings_.push_back(seconds);
                    window_.ShowWarning(seconds);
                },
                [this](const std::string& line) { statuses_.push_back(line); }};
    }

    std::optional<int> idle_ = 600;
    int resets_ = 0;
    std::vector<int> warnings_;
    std::vector<std::string> statuses_;
    WarningWindow window_;
};

TEST_F(ChannelWindowTest, ReportsIdleTimeShowsTheWarningAndTakesTheReset) {
    StartWithUser();
    SetNextTask(1500);
    ChannelWindow channel(service_->WarningPort(), Callbacks());
    // As the program the service started: it presents its launch token.
    ASSERT_FALSE(LaunchToken().empty());
    channel.SetToken(LaunchToken());
    ASSERT_TRUE(channel.Start(3600 * 1000)); // rounds after the greeting and when the test asks
    ASSERT_TRUE(PumpMessages([&] { return !warnings_.empty(); }, kWaitMs));
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_EQ(warnings_, std::vector<int>{1500});
    ASSERT_EQ(statuses_.size(), 1u);
    EXPECT_EQ(statuses_[0].substr(0, 8), "\"Office\"");
    EXPECT_TRUE(window_.IsVisible());
    EXPECT_EQ(window_.Text(),
              "This computer will be powered down in 25 minutes unless it is in use.");
    EXPECT_EQ(service_->Idle.IdleSeconds, 600);
    EXPECT_TRUE(service_->LiveWarningConnection);

    // A resume: the next report is answered with the reset.
    pc_->Broadcast(static_cast<std::uint32_t>(PowerEvent::ResumeSuspend));
    Pump();
    idle_ = std::nullopt; // and now the idle time cannot be measured
    channel.Poll();
    ASSERT_TRUE(PumpMessages([&] { return statuses_.size() == 2; }, kWaitMs));
    EXPECT_EQ(resets_, 1);
    EXPECT_EQ(service_->Idle.IdleSeconds, 0);
}

TEST_F(ChannelWindowTest, ConnectsAgainWhenTheServiceComesBack) {
    StartWithUser();
    const std::uint16_t port = service_->WarningPort();
    ChannelWindow channel(port, Callbacks());
    ASSERT_FALSE(LaunchToken().empty());
    channel.SetToken(LaunchToken());
    channel.SetReconnectDelay(20);
    ASSERT_TRUE(channel.Start(3600 * 1000));
    ASSERT_TRUE(PumpMessages([&] { return statuses_.size() == 1; }, kWaitMs));

    service_->WarningServer().Deactivate(); // as at logoff
    ASSERT_TRUE(PumpMessages([&] { return !channel.IsConnected(); }, kWaitMs));
    // Refused connections are tried again until the server listens once more.
    PumpMessages(nullptr, 200);
    ASSERT_TRUE(service_->WarningServer().Activate(port));
    ASSERT_TRUE(PumpMessages([&] { return statuses_.size() == 2; }, kWaitMs));
    EXPECT_TRUE(channel.IsConnected());
}

} // namespace
} // namespace glx::testing
