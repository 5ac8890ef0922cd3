/*
 * Maps the result of an OS version query to the client's one-byte version code, and maps a code
 * back to the name the log prints. WindowsVersionCode sorts by platform first, then, for NT, by
 * major and minor version, and uses the product type to choose between the workstation and server
 * codes. WindowsVersionName is a plain table with a fallback text.
 */
#include "platform/windows_version.h"

namespace glx {

namespace {

// A missing product type, which happens when the extended query was not available, counts as a
// workstation here, unlike the 5.2 case below.
bool IsWorkstation(const OsVersionInfo& info) {
    return !info.product || *info.product == OsProductType::Workstation;
}

} // namespace

std::uint8_t WindowsVersionCode(const OsVersionInfo& info) {
    if (!info.query_ok) {
        return 0;
    }
    switch (info.platform) {
    case OsPlatform::Win32s:
        return 1;
    case OsPlatform::Windows9x:
        // Example: on the 9x platform, minor 0 gives 2, minor 10 gives 3 and minor 90 gives 4.
        if (info.minor < 10) {
            return 2;
        }
        return info.minor < 90 ? 3 : 4;
    case OsPlatform::WindowsNT:
        break;
    }
    // Only NT reaches this point, and every major version up to 4 shares code 5.
    if (info.major <= 4) {
        return 5;
    }
    if (info.major == 5) {
        switch (info.minor) {
        case 0:
            return 6;
        case 1:
            return 7;
        case 2:
            // Without the extended query 5.2 counts as the server.
            return info.product && *info.product == OsProductType::Workstation ? 7 : 9;
        default:
            return 9;
        }
    }
    if (info.major == 6) {
        const bool workstation = IsWorkstation(info);
        switch (info.minor) {
        case 0:
            return workstation ? 10 : 11;
        case 1:
            return workstation ? 12 : 13;
        case 2:
            return workstation ? 14 : 15;
        case 3:
            return workstation ? 16 : 17;
        default:
            // Any minor version above 3 under major 6 takes the same codes as major 7 and later.
            return workstation ? 18 : 19; // 6.4 was an early Windows 10
        }
    }
    // Major version 7 and later: Windows 10, 11 and their servers.
    return IsWorkstation(info) ? 18 : 19;
}

std::string_view WindowsVersionName(std::uint8_t code) {
    switch (code) {
    case 1:
        return "Windows v3.x";
    case 2:
        return "Windows 95";
    case 3:
        return "Windows 98";
    case 4:
        return "Windows ME";
    case 5:
        return "Windows NT";
    case 6:
        return "Windows 2K";
    case 7:
        return "Windows XP";
    case 8:
        return "Windows version ?????";
    case 9:
        return "Windows Server 2003";
    case 10:
        return "Windows Vista";
    case 11:
        return "Windows Server 2008";
    case 12:
        return "Windows 7";
    case 13:
        return "Windows Server 2008R2";
    case 14:
        return "Windows 8";
    case 15:
        return "Windows Server 2012";
    case 16:
        return "Windows 8.1";
    case 17:
        return "Windows Server 2012R2";
    case 18:
        return "Windows 10 or later";
    case 19:
        return "Windows Server 2016 or later";
    default:
        return "Windows version Unknown";
    }
}

} // namespace glx
