#pragma once

#include "platform/platform.h"
#include "shared/model/power_scheme.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace glx {

// A power-profile function or its library is missing; aborts the routine that needed it.
class PowerFunctionMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The machine's Windows power schemes through the platform, as the shared model reads them.
// Empty on the Windows versions with power plans. A missing function throws PowerFunctionMissing.
class PlatformPowerSchemes final : public WindowsPowerSchemes {
public:
    PlatformPowerSchemes(Platform& platform, std::uint8_t version_code)
        : platform_(platform), version_code_(version_code) {}
    std::vector<WindowsPowerSchemeInfo> EnumerateSchemes() const override;
    std::optional<std::uint32_t> ActiveSchemeIndex() const override;
    std::optional<PowerPolicy> ReadActivePolicy() const override;

private:
    Platform& platform_;
    std::uint8_t version_code_;
};

// Throws PowerFunctionMissing when the call could not be bound; returns the result otherwise.
SysResult Bound(const SysResult& result);

// The 80-byte user policies of the six default schemes the reset writes.
UserPowerPolicy DefaultUserPolicy(int index);

// Parses a plan GUID text in braces ("{381B4222-...}", either case); nothing and `error` set
// when it is not one.
std::optional<PlanGuid> ParsePlanGuid(const std::string& text, std::string& error);

} // namespace glx
