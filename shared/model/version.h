#pragma once

#include <string_view>

namespace glx {

// Compares two four-part dotted versions ("3.0.1.0"). A missing part or a part that is not a
// number counts as 0; a fifth part is ignored. Returns 1 when a is the higher version, -1 when b is
// higher, 0 when all four parts are equal.
int CompareVersions(std::string_view a, std::string_view b);

} // namespace glx
