#pragma once

#include "client/service/tests/service_fixture.h"
#include "tools/glxvsw/warning_channel.h"

#include <memory>
#include <mutex>

namespace glx::testing {

// The client service's warning server as the warning program meets it: a simulated PC with a
// user logged on, visible warnings on and a next task whose seconds left the test sets; the
// server listens on a free loopback port.
class WarningServiceFixture : public ServiceFixture {
protected:
    // A power layer whose next task is the test's.
    class NextTaskLayer final : public ClientPowerLayer {
    public:
        struct Script {
            std::mutex mutex;
            bool valid = false;
            std::int32_t seconds = -1;
        };
        explicit NextTaskLayer(std::shared_ptr<Script> script) : script_(std::move(script)) {}
        void Attach(TClientService&) override {}
        void Detach() override {}
        void LoadDailyTasks() override {}
        void CheckDailyTasks() override {}
        void DailyTimerTimer() override {}
        NextTaskStatus NextTask() override {
            std::lock_guard lock(script_->mutex);
            NextTaskStatus status;
            status.valid = script_->valid;
            if (status.valid) {
                status.scheme_name = "Office";
                status.time = "18:30:00";
                status.type = "ShutDown";
            }
            return status;
        }
        std::int32_t GetSecondsToShutDown() override {
            std::lock_guard lock(script_->mutex);
            return script_->valid ? script_->seconds : -1;
        }
        void WriteSchemeToProfiles(const std::vector<std::string>&) override {}
        void SwapWithActiveScheme(const std::string&) override {}
        int DoActivateWindowsPowerScheme(const std::string&) override { return 2; }
        bool ApplyPowerPlan(const std::string&) override { return true; }
        std::vector<SchemeNameEntry> GetSchemeNames(bool) override { return {}; }
        std::optional<std::vector<std::string>> GetSchemeSettings(const std::string&) override {
            return std::nullopt;
        }
        void LoadJobs() override {}
        void ReloadJobsAfterConfigure() override {}
        DefragStart StartDefrag() override { return {}; }

    private:
        std::shared_ptr<Script> script_;
    };

    void StartWithUser() {
        // The warning program's starts are recorded: the test plays the program.
        launch_in_user_session_ =
            [this](const std::filesystem::path&, const std::string&,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   std::string&) {
                std::lock_guard lock(launch_mutex_);
                for (const auto& [name, value] : environment) {
                    if (name == kVswTokenVariable) {
                        launch_token_ = value;
                    }
                }
                return true;
            };
        SetSetting("Settings", "Comms2ndPort", "0");
        IniDocument week;
        week.WriteString("1", "ShowVisibleWarnings", "1");
        ASSERT_TRUE(week.SaveToFile(WindowsDir() / "GLXCli.sch"));
        StartService(std::make_unique<NextTaskLayer>(script_));
        pc_->UpdateState([](SimPcState& s) { s.user = "alice"; });
        AdvanceAndPump(std::chrono::seconds(30)); // the logon sensor's first test
        ASSERT_TRUE(service_->UserLoggedOn);
        ASSERT_NE(service_->WarningPort(), 0);
        service_->WarningsEnabled = true;
    }

    void SetNextTask(std::int32_t seconds) {
        std::lock_guard lock(script_->mutex);
        script_->valid = true;
        script_->seconds = seconds;
    }

    // The token the service handed the warning program at its last start.
    std::string LaunchToken() {
        std::lock_guard lock(launch_mutex_);
        return launch_token_;
    }

    std::shared_ptr<NextTaskLayer::Script> script_ = std::make_shared<NextTaskLayer::Script>();
    std::mutex launch_mutex_;
    std::string launch_token_;
};

} // namespace glx::testing
