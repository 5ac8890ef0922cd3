/*
 * Checks how WindowsVersionCode turns a reported platform, major and minor version and product
 * type into a small code, and how WindowsVersionName names that code. A parameterized table
 * supplies the cases: each row builds an OsVersionInfo, and the test compares both the code and
 * the name. Two plain tests cover HasPowerPlans across codes 0 to 19, a failed version query, and
 * the name of code 8.
 */
#include "platform/windows_version.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace glx {
namespace {

// One table row: the reported version as inputs, then the expected code and name; an empty
// `product` means no product type was reported.
struct VersionCase {
    OsPlatform platform;
    std::uint32_t major;
    std::uint32_t minor;
    std::optional<OsProductType> product;
    int code;
    const char* name;
};

class WindowsVersionCodeTest : public ::testing::TestWithParam<VersionCase> {};

// Only platform, version and product are set, so every other field of OsVersionInfo keeps its
// default.
TEST_P(WindowsVersionCodeTest, ClassifiesTheReportedVersion) {
    const VersionCase& c = GetParam();
    OsVersionInfo info;
    info.platform = c.platform;
    info.major = c.major;
    info.minor = c.minor;
    info.product = c.product;
    const std::uint8_t code = WindowsVersionCode(info);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(WindowsVersionName(code), c.name);
}

constexpr auto kWs = OsProductType::Workstation;
constexpr auto kSrv = OsProductType::Server;
constexpr auto kDc = OsProductType::DomainController;
constexpr auto kNT = OsPlatform::WindowsNT;
constexpr auto k9x = OsPlatform::Windows9x;

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsVersionCodeTest,
    ::testing::Values(
        VersionCase{OsPlatform::Win32s, 3, 10, kWs, 1, "Windows v3.x"},
        VersionCase{k9x, 4, 0, kWs, 2, "Windows 95"}, VersionCase{k9x, 4, 10, kWs, 3, "Windows 98"},
        VersionCase{k9x, 4, 89, kWs, 3, "Windows 98"},
        VersionCase{k9x, 4, 90, kWs, 4, "Windows ME"}, VersionCase{kNT, 4, 0, kWs, 5, "Windows NT"},
        VersionCase{kNT, 5, 0, kWs, 6, "Windows 2K"}, VersionCase{kNT, 5, 1, kWs, 7, "Windows XP"},
        VersionCase{kNT, 5, 2, kWs, 7, "Windows XP"},
        VersionCase{kNT, 5, 2, kSrv, 9, "Windows Server 2003"},
        VersionCase{kNT, 5, 2, std::nullopt, 9, "Windows Server 2003"},
        VersionCase{kNT, 5, 3, kWs, 9, "Windows Server 2003"},
        VersionCase{kNT, 6, 0, kWs, 10, "Windows Vista"},
        VersionCase{kNT, 6, 0, kSrv, 11, "Windows Server 2008"},
        VersionCase{kNT, 6, 0, std::nullopt, 10, "Windows Vista"},
        VersionCase{kNT, 6, 1, kWs, 12, "Windows 7"},
        VersionCase{kNT, 6, 1, kDc, 13, "Windows Server 2008R2"},
        VersionCase{kNT, 6, 1, kSrv, 13, "Windows Server 2008R2"},
        VersionCase{kNT, 6, 2, kWs, 14, "Windows 8"},
        VersionCase{kNT, 6, 2, kSrv, 15, "Windows Server 2012"},
        VersionCase{kNT, 6, 3, kWs, 16, "Windows 8.1"},
        VersionCase{kNT, 6, 3, kSrv, 17, "Windows Server 2012R2"},
        VersionCase{kNT, 6, 4, kWs, 18, "Windows 10 or later"},
        VersionCase{kNT, 10, 0, kWs, 18, "Windows 10 or later"},
        VersionCase{kNT, 10, 0, std::nullopt, 18, "Windows 10 or later"},
        VersionCase{kNT, 10, 0, kSrv, 19, "Windows Server 2016 or later"},
        VersionCase{kNT, 7, 0, kDc, 19, "Windows Server 2016 or later"}),
    // Named by position: the default names print the case's bytes, pointers included, which
    // differ between the run that lists the tests and the run that executes one.
    [](const auto& test_case) { return "Case" + std::to_string(test_case.index); });

// The expected value is code >= 10: every code from Vista on has power plans, and those below do
// not; streaming `code` names the failing value.
TEST(WindowsVersionCode, PowerPlansFromVistaOnIncludingTheNewerCodes) {
    for (int code = 0; code <= 19; ++code) {
        EXPECT_EQ(HasPowerPlans(static_cast<std::uint8_t>(code)), code >= 10) << code;
    }
}

// With query_ok false the result is 0 without reading the version fields; code 8 is never produced
// by a table row, yet it still has a name of its own.
TEST(WindowsVersionCode, FailedQueryIsUnknownAndCodeEightHasItsOwnName) {
    OsVersionInfo info;
    info.query_ok = false;
    EXPECT_EQ(WindowsVersionCode(info), 0);
    EXPECT_EQ(WindowsVersionName(8), "Windows version ?????");
}

} // namespace
} // namespace glx
