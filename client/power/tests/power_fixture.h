#pragma once

#include "client/power/client_power.h"
#include "client/service/tests/service_fixture.h"
#include "shared/model/action_log.h"
#include "shared/model/power_scheme.h"

#include <string>
#include <vector>

namespace glx::testing {

// One task of a test week file.
struct TaskSpec {
    int hour = 0;
    int minute = 0;
    int type = kTaskStandby;
    int idle = 10;
    bool repeat = false;
};

// A service with the real power control on a simulated PC and a fake clock.
class PowerFixture : public ServiceFixture {
protected:
    void StartPower() {
        auto power = std::make_unique<TClientPower>();
        power_ = power.get();
        StartService(std::move(power));
    }

    // The week-file lines of one day's scheme with the given tasks.
    static void AppendDay(std::vector<std::string>& lines, int day, const std::string& name,
                          const std::vector<TaskSpec>& tasks, bool set_wps = false,
                          const std::string& plan = std::string(kBalancedPowerPlan)) {
        TPowerScheme scheme;
        scheme.SetName(name);
        scheme.SetDescription(name + " scheme");
        scheme.SetSetWPS(set_wps);
        scheme.SetShowVisibleWarnings("0");
        scheme.SetPowerPlanID(plan);
        for (const auto& spec : tasks) {
            TSchemeTask* task = scheme.Tasks().Add();
            task->SetTaskType(static_cast<std::uint8_t>(spec.type));
            task->SetOffset(spec.hour * 60 + spec.minute);
            task->SetIdle(spec.idle);
            task->SetRepeat(spec.repeat);
        }
        scheme.AppendToStrings(lines, std::to_string(day));
    }

    void WriteWeekFile(const std::vector<std::string>& lines) {
        IniDocument ini;
        ini.LoadFromLines(lines);
        ASSERT_TRUE(ini.SaveToFile(WindowsDir() / "GLXCli.sch"));
    }

    // Writes a week file with today's (Monday's) tasks and loads them as the service would.
    void LoadMonday(const std::vector<TaskSpec>& tasks) {
        std::vector<std::string> lines;
        AppendDay(lines, 1, "Office", tasks);
        WriteWeekFile(lines);
        std::lock_guard lock(service_->SchemeLock);
        power_->LoadDailyTasks();
    }

    std::vector<TPOAction> Records() const {
        TActionLogReader reader;
        reader.LoadFromFile(ActionLogFile());
        return reader.Actions();
    }

    std::string MostRecentTask() const {
        IniDocument ini;
        ini.LoadFromFile(WindowsDir() / "GLXCli.INI");
        return ini.ReadString("MostRecentTask", "This", "<none>");
    }

    TClientPower* power_ = nullptr;
};

} // namespace glx::testing
