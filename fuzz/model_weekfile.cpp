// Fuzzes loading each day's scheme from a week file, and writing it back.
#include "shared/model/power_scheme.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::vector<std::string> TextForm(const glx::TPowerScheme& scheme) {
    std::vector<std::string> lines;
    scheme.AppendToStrings(lines, "1");
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    glx::IniDocument week;
    week.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (int day = 1; day <= 7; ++day) {
        glx::TPowerScheme scheme;
        try {
            scheme.LoadFromDay(day, week);
        } catch (const glx::TaskTimeError&) {
            continue; // a task outside the day fails the load, as it should
        }
        std::vector<std::string> dump;
        scheme.DescribeTo(dump);

        // What was loaded survives its own text form unchanged.
        const auto lines = TextForm(scheme);
        glx::TPowerScheme reloaded;
        reloaded.LoadFromDay(1, lines);
        if (TextForm(reloaded) != lines) {
            std::abort();
        }
        glx::IniDocument saved;
        scheme.SaveToIniSection(saved, std::to_string(day));
    }
    return 0;
}
