#pragma once

#include <cstdint>
#include <string>

namespace glx {

// Windows error codes that the client tests for or that the simulated PC produces.
namespace win_error {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kInvalidServiceControl = 1052;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceNotActive = 1062;
inline constexpr std::uint32_t kRevisionMismatch = 1306;
inline constexpr std::uint32_t kPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kNotAllAssigned = 1300;
inline constexpr std::uint32_t kNoSuchLogonSession = 1312;
} // namespace win_error

// The outcome of one operating-system call: success, a failure with the system's error code, or
// a library or entry point that this machine lacks ("Library not found: powrprof.dll").
struct SysResult {
    bool ok = true;
    std::uint32_t error = 0;
    std::string missing; // non-empty only when the function could not be bound

    static SysResult Success() { return {}; }
    static SysResult Failure(std::uint32_t code) { return {false, code, {}}; }
    static SysResult Missing(std::string text) { return {false, 0, std::move(text)}; }
    bool IsMissing() const { return !missing.empty(); }
};

} // namespace glx
