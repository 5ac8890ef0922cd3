/*
 * Builds one day's TodaysScheme from the week file. The file is parsed as INI, a TPowerScheme over
 * the given Windows policy loads that day, and its name, description, plan, flags and description
 * lines are copied out along with all of the file's lines.
 */
#include "client/service/todays_scheme.h"

#include "shared/model/ini_document.h"
#include "shared/model/power_scheme.h"

#include <exception>
#include <system_error>

namespace glx {

std::optional<TodaysScheme> LoadTodaysScheme(const std::filesystem::path& week_file, int day,
                                             const WindowsPowerSchemes* windows) {
    // The error_code form turns a path that cannot be examined into "not a file" instead of an
    // exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(week_file, ec)) {
        return std::nullopt;
    }
    IniDocument ini;
    if (!ini.LoadFromFile(week_file)) {
        return std::nullopt;
    }
    TPowerScheme scheme(windows);
    try {
        scheme.LoadFromDay(day, ini);
    } catch (const std::exception&) {
        // A task outside the day ends the load; what was read before it stands.
    }
    TodaysScheme today;
    today.week_lines = ini.ToLines();
    today.name = scheme.Name();
    today.description = scheme.Description();
    today.power_plan_id = scheme.PowerPlanID();
    today.set_wps = scheme.SetWPS();
    today.show_visible_warnings = scheme.VisibleWarningsOn();
    scheme.DescribeTo(today.described);
    return today;
}

} // namespace glx
