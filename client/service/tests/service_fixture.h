#pragma once

#include "client/service/client_service.h"
#include "platform/sim/simulated_pc.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace glx::testing {

// A power layer that counts the scheduler calls, for the timer tests.
class CountingPowerLayer final : public ClientPowerLayer {
public:
    struct Counts {
        std::atomic<int> check_daily{0};
        std::atomic<int> daily_timer{0};
        std::atomic<int> load_daily{0};
        std::atomic<int> load_jobs{0};
    };
    explicit CountingPowerLayer(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}
    void Attach(TClientService&) override {}
    void Detach() override {}
    void LoadDailyTasks() override { ++counts_->load_daily; }
    void CheckDailyTasks() override { ++counts_->check_daily; }
    void DailyTimerTimer() override { ++counts_->daily_timer; }
    void WriteSchemeToProfiles(const std::vector<std::string>&) override {}
    void SwapWithActiveScheme(const std::string&) override {}
    int DoActivateWindowsPowerScheme(const std::string&) override { return 2; }
    bool ApplyPowerPlan(const std::string&) override { return true; }
    std::vector<SchemeNameEntry> GetSchemeNames(bool) override { return {}; }
    std::optional<std::vector<std::string>> GetSchemeSettings(const std::string&) override {
        return std::nullopt;
    }
    void LoadJobs() override { ++counts_->load_jobs; }
    void ReloadJobsAfterConfigure() override {}
    DefragStart StartDefrag() override { return {}; }

private:
    std::shared_ptr<Counts> counts_;
};

// A simulated PC in a fresh folder, a fake clock (Monday 2024-01-15 09:00) and a client service
// on it whose command server listens on a free loopback port. Settings are written to GLXCli.INI
// before the service starts.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a key of GLXCli.INI (before StartService).
    void SetSetting(const std::string& section, const std::string& key, const std::string& value);
    // Creates and starts the service (debug log on unless told otherwise).
    void StartService(std::unique_ptr<ClientPowerLayer> power = nullptr);
    // Destroys the service (its stop sequence runs when it still runs).
    void DestroyService();

    // Runs the loop's posted work and due timers.
    void Pump() { service_->Loop().RunDue(); }
    // Moves the fake clock on in steps of at most one second, running the loop after each.
    void AdvanceAndPump(std::chrono::milliseconds amount);

    // A connection to the command server with the greeting already read.
    TcpConnection Connect();
    // The debug log's text.
    std::string LogText() const;
    bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    // Waits (bounded) until the server has finished its connections.
    void WaitForConnectionsToEnd();

    std::filesystem::path WindowsDir() const { return root_ / "Windows"; }
    std::filesystem::path ActionLogFile() const { return WindowsDir() / "GLXActions.dat"; }

    std::filesystem::path root_;
    FakeClock clock_;
    std::unique_ptr<SimulatedPc> pc_;
    std::shared_ptr<NetworkContext> network_;
    std::unique_ptr<TClientService> service_;
    std::atomic<int> process_ended_{0};
    bool debug_ = true;
    bool output_folder_when_written_ = false;    // TClientService::Options of the same name
    UserSessionLauncher launch_in_user_session_; // TClientService::Options of the same name
};

} // namespace glx::testing
