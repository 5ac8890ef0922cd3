#include "platform/windows_version.h"

namespace glx {

namespace {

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
        if (info.minor < 10) {
            return 2;
        }
        return info.minor < 90 ? 3 : 4;
    case OsPlatform::WindowsNT:
        break;
    }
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
        default:
            return 0;
        }
    }
    return 0;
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
    default:
        return "Windows version Unknown";
    }
}

} // namespace glx
