#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glx {

class WindowsPowerSchemes;

// What the client needs of the week file's scheme for one day.
struct TodaysScheme {
    std::vector<std::string> week_lines; // the whole week file
    std::string name;                    // empty: no scheme that day
    std::string description;
    std::string power_plan_id;
    bool set_wps = false;
    bool show_visible_warnings = false;
    std::vector<std::string> described; // the scheme's description lines for the log
};

// Loads the day's scheme (1 = Monday ... 7 = Sunday) from the week file, over the active Windows
// policy of `windows` (none: an all-zero policy); nothing when the file is missing or cannot be
// read.
std::optional<TodaysScheme> LoadTodaysScheme(const std::filesystem::path& week_file, int day,
                                             const WindowsPowerSchemes* windows = nullptr);

} // namespace glx
