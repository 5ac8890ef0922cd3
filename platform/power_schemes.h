#pragma once

#include "platform/platform_error.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace glx {

// One XP-style power scheme as EnumPwrSchemes reports it: index, name, description and the
// 144-byte POWER_POLICY image.
struct PwrSchemeEntry {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::vector<std::uint8_t> policy;
};

// The administrator power policy (ADMINISTRATOR_POWER_POLICY): the sleep states and the video
// and spin-down timeout ranges every scheme is held to.
struct AdminPowerPolicy {
    std::uint32_t MinSleep = 0;
    std::uint32_t MaxSleep = 0;
    std::uint32_t MinVideoTimeout = 0;
    std::uint32_t MaxVideoTimeout = 0;
    std::uint32_t MinSpindownTimeout = 0;
    std::uint32_t MaxSpindownTimeout = 0;
    friend bool operator==(const AdminPowerPolicy&, const AdminPowerPolicy&) = default;
};

// NTSTATUS values the client tells apart; a status counts as success when it is not negative.
namespace nt_status {
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0xC0000022);
inline constexpr std::int32_t kBufferTooSmall = static_cast<std::int32_t>(0xC0000023);
} // namespace nt_status

// A power plan's GUID as its 16 bytes in text order.
using PlanGuid = std::array<std::uint8_t, 16>;

// The Windows power-profile functions (powrprof.dll, bound by name on first use: a missing library
// or entry point gives SysResult::Missing with "Library not found: ..." or "Function not found:
// ..."). XP-style schemes belong to the account the calling thread runs as (the impersonated user,
// or the system account's default profile).
class PowerSchemesApi {
public:
    virtual ~PowerSchemesApi() = default;
    // Every scheme of the calling thread's account, in enumeration order.
    virtual SysResult EnumPwrSchemes(std::vector<PwrSchemeEntry>& schemes) = 0;
    virtual SysResult ReadPwrScheme(std::uint32_t index, std::vector<std::uint8_t>& policy) = 0;
    virtual SysResult WritePwrScheme(std::uint32_t index, const std::string& name,
                                     const std::string& description,
                                     const std::vector<std::uint8_t>& policy) = 0;
    virtual SysResult GetActivePwrScheme(std::uint32_t& index) = 0;
    virtual SysResult SetActivePwrScheme(std::uint32_t index) = 0;
    // Whether the calling thread's account may write power schemes.
    virtual SysResult CanUserWritePwrScheme(bool& allowed) = 0;
    // CallNtPowerInformation with the administrator power policy: the NTSTATUS.
    virtual std::int32_t ReadAdminPowerPolicy(AdminPowerPolicy& policy) = 0;
    virtual std::int32_t WriteAdminPowerPolicy(const AdminPowerPolicy& policy) = 0;
    // PowerSetActiveScheme (Vista and later): the Windows error code, 0 for success.
    virtual SysResult PowerSetActiveScheme(const PlanGuid& plan) = 0;
};

} // namespace glx
