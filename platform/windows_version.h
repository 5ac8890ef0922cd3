#pragma once

#include "platform/system_info.h"

#include <cstdint>
#include <string_view>

namespace glx {

// The client's 8-bit Windows version code: 1 Win32s, 2-4 Windows 95/98/ME, 5 NT 4 and older,
// 6 2000, 7 XP, 9 Server 2003, 10-15 Vista to Server 2012, 16 8.1, 17 Server 2012 R2, 18 Windows
// 10 and later, 19 Server 2016 and later (10 and above: the versions with power plans), and 0 for
// an unknown version or a failed query. Windows 8.1 and later have codes of their own: treating
// them as unknown would make the client write XP-style schemes on a PC that only has power plans.
std::uint8_t WindowsVersionCode(const OsVersionInfo& info);

// The name the debug log prints for a code ("Windows 7").
std::string_view WindowsVersionName(std::uint8_t code);

// Codes 10 and above select the power-plan paths.
inline bool HasPowerPlans(std::uint8_t code) {
    return code >= 10;
}
// Windows 95, 98 and ME.
inline bool IsWindows9x(std::uint8_t code) {
    return code >= 2 && code <= 4;
}

} // namespace glx
