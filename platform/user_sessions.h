#pragma once

#include "platform/platform_error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glx {

// A user's access token as the platform hands it out; 0 = none.
using UserToken = std::uint64_t;

// The running desktop shell that shows a user is logged on.
struct ShellProcess {
    std::string path;
    std::uint32_t process_id = 0;
};

// A process or thread handle as the platform hands it out; 0 = none.
using ProcessHandle = std::uint64_t;

// Variables set for a started process on top of the caller's environment (name, value).
using ProcessEnvironment = std::vector<std::pair<std::string, std::string>>;

// How a process is started (CreateProcess / CreateProcessAsUser). The process always gets a new
// console and a new process group, no handle inheritance, the caller's environment (with
// `environment` set on top) and folder.
struct ProcessStartInfo {
    std::string command_line;
    std::string desktop; // the start-up information's desktop ("WinSta0\\Default"); empty = default
    bool show_window = true; // false: started hidden
    ProcessEnvironment environment;
};

// What a successful start hands back; the handles are closed with CloseProcessHandle.
struct StartedProcess {
    ProcessHandle process = 0;
    ProcessHandle thread = 0;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
};

// The user-interface objects a process needs access to: the service process's window station
// and the calling thread's desktop.
enum class DesktopObject { WindowStation, Desktop };

// One entry of an object's access list.
struct AccessEntry {
    bool allowed = true; // access-allowed; false: access-denied
    std::vector<std::uint8_t> sid;
    std::uint32_t mask = 0;
    friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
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

    // --- process launch ---
    // The token's logon SID (its first group marked as the logon ID); nothing when it has none.
    virtual std::optional<std::vector<std::uint8_t>> TokenLogonSid(UserToken token) = 0;
    // The object's access list (its handle made inheritable); `list` stays empty when the object
    // has no access list at all.
    virtual SysResult ReadDesktopAccess(DesktopObject object,
                                        std::optional<std::vector<AccessEntry>>& list) = 0;
    virtual SysResult WriteDesktopAccess(DesktopObject object,
                                         const std::vector<AccessEntry>& list) = 0;
    // CreateProcessAsUser with the token, or CreateProcess as the service itself for token 0.
    virtual SysResult StartProcess(UserToken token, const ProcessStartInfo& info,
                                   StartedProcess& started) = 0;
    // WaitForInputIdle without a limit.
    virtual void WaitForProcessIdle(ProcessHandle process) = 0;
    // True when the process has ended, waiting at most `limit` for it.
    virtual bool WaitForProcessEnd(ProcessHandle process, std::chrono::milliseconds limit) = 0;
    virtual void CloseProcessHandle(ProcessHandle handle) = 0;
    // The privilege's display name (LookupPrivilegeDisplayName); empty when unknown.
    virtual std::string PrivilegeDisplayName(std::string_view name) = 0;
};

} // namespace glx
