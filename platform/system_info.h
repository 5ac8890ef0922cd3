#pragma once

#include "platform/platform_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glx {

// Which family of Windows the version query reports.
enum class OsPlatform { Win32s, Windows9x, WindowsNT };

// The product type of the extended version query.
enum class OsProductType { Workstation, DomainController, Server };

// What the Windows version queries report. `query_ok` false means the query itself failed;
// `product` is empty when the extended query failed.
struct OsVersionInfo {
    bool query_ok = true;
    OsPlatform platform = OsPlatform::WindowsNT;
    std::uint32_t major = 6;
    std::uint32_t minor = 1;
    std::uint32_t build = 7601;
    std::optional<OsProductType> product = OsProductType::Workstation;
    friend bool operator==(const OsVersionInfo&, const OsVersionInfo&) = default;
};

// A drive's type as GetDriveType reports it.
enum class DriveType : std::uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// Facts about the machine and the running program: version, folders, system messages.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    virtual OsVersionInfo VersionInfo() = 0;
    // The Windows directory (also the client's program folder when the console installed it).
    virtual std::filesystem::path WindowsDirectory() = 0;
    // The common application data folder as Windows reports it; nothing when it reports none.
    virtual std::optional<std::filesystem::path> CommonAppDataFolder() = 0;
    // The full path of the running program file.
    virtual std::filesystem::path ProgramPath() = 0;
    // The system's message for an error code, without its final line break.
    virtual std::string SystemMessage(std::uint32_t code) = 0;
    // The account the calling thread runs as (GetUserName); empty when unknown.
    virtual std::string ThreadAccountName() = 0;
    // The Windows system directory (where the system's own programs lie).
    virtual std::filesystem::path SystemDirectory() = 0;
    // GetLogicalDrives: bit 0 is A:, bit 25 is Z:.
    virtual std::uint32_t LogicalDriveMask() = 0;
    // GetDriveType of the drive's root ("C:\\").
    virtual DriveType DriveTypeOf(char letter) = 0;
};

} // namespace glx
