/*
 * Compares dotted versions part by part: SplitVersion turns each text into exactly four 32-bit
 * numbers, and CompareVersions returns the sign of the first pair that differs.
 */
#include "shared/model/version.h"

#include "shared/model/number_text.h"

#include <array>
#include <cstdint>

namespace glx {

namespace {

std::array<std::int32_t, 4> SplitVersion(std::string_view text) {
    std::array<std::int32_t, 4> parts{};
    for (auto& part : parts) {
        const auto dot = text.find('.');
        // A piece ParseInt32 gives no value for counts as 0, as the test table expects for "x" and
        // "99999999999". Once the dots run out, the remaining parts are read from empty text and
        // also give 0.
        part = ParseInt32(text.substr(0, dot)).value_or(0);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return parts;
}

} // namespace

int CompareVersions(std::string_view a, std::string_view b) {
    const auto left = SplitVersion(a);
    const auto right = SplitVersion(b);
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != right[i]) {
            return left[i] > right[i] ? 1 : -1;
        }
    }
    return 0;
}

} // namespace glx
