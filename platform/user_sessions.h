#pragma once

#include "platform/platform_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glx {

// A user's access token as the platform hands it out; 0 = none.
using UserToken = std::uint64_t;

// The running desktop shell that shows a user is logged on.
struct ShellProcess {
    std::string path;
    std::uint32_t process_id = 0;
};

// The interactive user: whether anybody is logged on at the console.
class UserSessions {
public:
    virtual ~UserSessions() = default;
    // The configured shell program's running process (the logged-on test); nothing when no such
    // process runs or the shell setting cannot be read or found.
    virtual std::optional<ShellProcess> FindShellProcess() = 0;

    // --- the logged-on user's token, profile and impersonation (per calling thread) ---
    // The process that owns the taskbar window ("Shell_TrayWnd"); nothing when there is none.
    virtual std::optional<std::uint32_t> TaskbarProcessId() = 0;
    // Opens the process's token; the token is non-zero on success.
    virtual SysResult OpenProcessToken(std::uint32_t process_id, UserToken& token) = 0;
    // WTSGetActiveConsoleSessionId and WTSQueryUserToken (bound at run time: Missing when absent).
    virtual SysResult ConsoleSessionUserToken(std::uint32_t& session, UserToken& token) = 0;
    // The binary SID of the user who runs the process; nothing when it cannot be read.
    virtual std::optional<std::vector<std::uint8_t>> ProcessUserSid(std::uint32_t process_id) = 0;
    // LookupAccountSid for a SID text; empty when unknown.
    virtual std::string AccountNameForSid(const std::string& sid_text) = 0;
    // ImpersonateLoggedOnUser for the calling thread, and RevertToSelf.
    virtual SysResult ImpersonateLoggedOnUser(UserToken token) = 0;
    virtual void RevertToSelf() = 0;
    // LoadUserProfile and UnloadUserProfile.
    virtual SysResult LoadUserProfile(UserToken token, const std::string& user_name) = 0;
    virtual SysResult UnloadUserProfile(UserToken token) = 0;
    virtual void CloseToken(UserToken token) = 0;
};

} // namespace glx
