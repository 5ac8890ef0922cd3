#include "client/service/todays_scheme.h"

#include "shared/model/ini_document.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace glx {

std::optional<TodaysScheme> LoadTodaysScheme(const std::filesystem::path& week_file, int day) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(week_file, ec)) {
        return std::nullopt;
    }
    IniDocument ini;
    if (!ini.LoadFromFile(week_file)) {
        return std::nullopt;
    }
    TodaysScheme scheme;
    scheme.week_lines = ini.ToLines();
    const std::string section = std::to_string(day);
    scheme.name = ini.ReadString(section, "Name", "");
    scheme.description = ini.ReadString(section, "Desc", "");
    scheme.power_plan_id =
        ini.ReadString(section, "PowerPlanID", "{381B4222-F694-41F0-9685-FF5BB260DF2E}");
    scheme.set_wps = ini.ReadInteger(section, "SetWPS", 0) != 0;
    scheme.show_visible_warnings = ini.ReadString(section, "ShowVisibleWarnings", "") == "1";
    scheme.described = {
        "Scheme Name: " + scheme.name, "Description: " + scheme.description,
        "PowerPlanID: " + scheme.power_plan_id,
        std::string("Set Windows Power Scheme settings: ") + (scheme.set_wps ? "Yes" : "No"),
        std::string("ShowVisibleWarnings: ") + (scheme.show_visible_warnings ? "1" : "0")};
    return scheme;
}

} // namespace glx
