/*
 * Finds the user logged on at the console, impersonates them on the calling thread with their
 * profile loaded, and starts programs in their session. TImpersonation picks a token from the
 * taskbar's process or from the console session, enables privileges, loads the profile and
 * impersonates; its destructor reverts, unloads the profile and closes the token. TRunAs takes
 * that token through SetToken, adds the token's logon SID to the access lists of the interactive
 * desktop and window station, and starts the process on "WinSta0\\Default", waiting for it if
 * asked. TRunAs never closes the token, so the TImpersonation that owns it must outlive the
 * launch, as RunInUserSession arranges by declaring it first.
 */
#include "client/power/user_session.h"

#include "platform/windows_version.h"

#include <cstdio>
#include <thread>

namespace glx {

// Byte 0 is the revision, byte 1 the sub-authority count, bytes 2-7 a big-endian authority, then
// one little-endian 32-bit sub-authority per four bytes. For example, 01 01 00 00 00 00 00 05 20
// 00 00 00 is 12 bytes (8 + 1 * 4) and yields "S-1-5-32".
std::string FormatSidText(std::span<const std::uint8_t> sid) {
    // The length must match the count in byte 1 exactly, so a truncated or padded buffer yields an
    // empty string rather than a partial text.
    if (sid.size() < 8 || sid.size() != 8 + static_cast<std::size_t>(sid[1]) * 4) {
        return {};
    }
    std::string text = "S-" + std::to_string(sid[0]) + "-";
    // Only the low four authority bytes fit the decimal form, so a non-zero byte 2 or 3 switches
    // to twelve hex digits covering all six bytes.
    if (sid[2] != 0 || sid[3] != 0) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X%02X%02X", sid[2], sid[3], sid[4], sid[5],
                      sid[6], sid[7]);
        text += hex;
    } else {
        const std::uint32_t authority = (std::uint32_t{sid[4]} << 24) |
                                        (std::uint32_t{sid[5]} << 16) |
                                        (std::uint32_t{sid[6]} << 8) | sid[7];
        text += std::to_string(authority);
    }
    // The length check above guarantees that i + 3 stays inside the span on every step.
    for (std::size_t i = 8; i < sid.size(); i += 4) {
        const std::uint32_t sub = sid[i] | (std::uint32_t{sid[i + 1]} << 8) |
                                  (std::uint32_t{sid[i + 2]} << 16) |
                                  (std::uint32_t{sid[i + 3]} << 24);
        text += "-" + std::to_string(sub);
    }
    return text;
}

// On false, shell_path and process_id keep whatever the caller passed in.
bool IsUserLoggedOn(Platform& platform, std::string& shell_path, std::uint32_t& process_id) {
    const auto shell = platform.Sessions().FindShellProcess();
    if (!shell) {
        return false;
    }
    shell_path = shell->path;
    process_id = shell->process_id;
    return true;
}

std::string LoggedOnUserSid(Platform& platform) {
    const auto shell = platform.Sessions().FindShellProcess();
    if (!shell) {
        return {};
    }
    // The SID belongs to the account that runs the shell process, not to the thread calling here.
    const auto sid = platform.Sessions().ProcessUserSid(shell->process_id);
    return sid ? FormatSidText(*sid) : std::string();
}

TImpersonation::TImpersonation(Platform& platform, std::uint8_t version_code, LogCallback log)
    : platform_(platform), version_code_(version_code), log_(std::move(log)) {}

// Reverting comes first so the thread is back in the service's own context before the profile is
// unloaded and the token closed; a token of 0 means none was ever stored.
TImpersonation::~TImpersonation() {
    Revert();
    if (profile_loaded_ && !platform_.Sessions().UnloadUserProfile(token_).ok) {
        Log("UnloadUserProfile Failed");
    }
    if (token_ != 0) {
        platform_.Sessions().CloseToken(token_);
    }
}

void TImpersonation::Log(std::string_view text) const {
    if (log_) {
        log_(text);
    }
}

// SeTcbPrivilege is enabled before the query because the console session's user token is asked
// for. A missing system function returns nothing without logging the session; any other failure
// logs the session id and then the system message.
std::optional<UserToken> TImpersonation::ConsoleSessionToken() {
    UserSessions& sessions = platform_.Sessions();
    std::uint32_t session = 0;
    UserToken token = 0;
    Log("Getting the Active Console Session ID");
    platform_.Security().EnablePrivilege("SeTcbPrivilege");
    const SysResult result = sessions.ConsoleSessionUserToken(session, token);
    if (result.IsMissing()) {
        return std::nullopt;
    }
    Log("Session ID is: " + std::to_string(session));
    if (!result.ok) {
        Log("Failed: " + platform_.System().SystemMessage(result.error));
        return std::nullopt;
    }
    Log("User Token is: " + std::to_string(token));
    return token;
}

// Version code 10 goes straight to the console session. Other codes use the token of the taskbar's
// process, and when no taskbar is found, codes below 2 or above 6 fall back to the console session
// while codes 2 to 6 give up.
std::optional<UserToken> TImpersonation::FindUserToken() {
    if (IsWindows9x(version_code_)) {
        Log("OS is Windows 9x - Aborting");
        return std::nullopt;
    }
    if (version_code_ == 10) {
        Log("Vista detected.  Using WTS functions");
        return ConsoleSessionToken();
    }
    Log("NT/2K/XP/2003 detected...");
    const auto process_id = platform_.Sessions().TaskbarProcessId();
    if (!process_id) {
        Log("Cannot find the desktop");
        if (version_code_ < 2 || version_code_ > 6) {
            Log("XP or newer - might be a noninteractive service - Using WTS functions");
            return ConsoleSessionToken();
        }
        return std::nullopt;
    }
    UserToken token = 0;
    const SysResult opened = platform_.Sessions().OpenProcessToken(*process_id, token);
    if (!opened.ok) {
        Log("Failed opening the access token for the desktop process (" +
            platform_.System().SystemMessage(opened.error) + ")");
        return std::nullopt;
    }
    return token;
}

// On Windows 9x this reports success without impersonating, so Impersonating() stays false and
// Token() stays 0. A profile that fails to load is only logged; only a missing token or a failed
// impersonation returns false.
bool TImpersonation::Impersonate() {
    Log("Starting Impersonation");
    if (IsWindows9x(version_code_)) {
        Log("OS is Windows 9x - Returning");
        return true;
    }
    const auto token = FindUserToken();
    if (!token) {
        return false;
    }
    // The token is stored before the later steps so the destructor closes it even when loading the
    // profile or impersonating fails.
    token_ = *token;
    for (const char* privilege :
         {"SeRestorePrivilege", "SeBackupPrivilege", "SeImpersonatePrivilege"}) {
        platform_.Security().EnablePrivilege(privilege);
    }
    const std::string sid = LoggedOnUserSid(platform_);
    Log(sid.empty() ? std::string("Failed getting the User SID")
                    : "User SID Identified as: " + sid);
    const std::string name = platform_.Sessions().AccountNameForSid(sid);
    Log("Loading Profile for: " + name);
    const SysResult loaded = platform_.Sessions().LoadUserProfile(token_, name);
    if (loaded.ok) {
        profile_loaded_ = true;
        Log("Profile Loaded");
    } else {
        Log("Failed Loading Profile: (" + platform_.System().SystemMessage(loaded.error) + ")");
    }
    const SysResult impersonated = platform_.Sessions().ImpersonateLoggedOnUser(token_);
    if (!impersonated.ok) {
        Log("Impersonation Failed:  " + platform_.System().SystemMessage(impersonated.error));
        return false;
    }
    impersonating_ = true;
    // Read after impersonation starts, so it is the impersonated account's name.
    user_name_ = platform_.System().ThreadAccountName();
    return true;
}

// Does nothing unless Impersonate succeeded, so calling it twice, or again from the destructor, is
// harmless.
void TImpersonation::Revert() {
    if (!impersonating_) {
        return;
    }
    Log("Reverting to self");
    user_name_.clear();
    impersonating_ = false;
    platform_.Sessions().RevertToSelf();
}

// --- process launch ---

namespace {

// The access the logged-on user gets on the interactive window station and desktop.
constexpr std::uint32_t kWindowStationAccess = 0xC0020167;
constexpr std::uint32_t kDesktopAccess = 0xC0020147;

} // namespace

TRunAs::TRunAs(Platform& platform, std::uint8_t version_code, LogCallback log)
    : platform_(platform), version_code_(version_code), log_(std::move(log)) {}

TRunAs::~TRunAs() {
    CloseHandles();
}

// A token of 0 makes Run start processes with the service's own token and skip the desktop access
// step.
void TRunAs::SetToken(UserToken token) {
    token_ = token;
    run_as_self_ = token == 0;
}

void TRunAs::Log(std::string_view text) const {
    if (log_) {
        log_("RunAs: " + std::string(text));
    }
}

// Only the process and thread handles are closed here; the token belongs to whoever passed it to
// SetToken. Zeroing each handle makes repeated calls do nothing.
void TRunAs::CloseHandles() {
    UserSessions& sessions = platform_.Sessions();
    if (process_.thread != 0) {
        sessions.CloseProcessHandle(process_.thread);
        process_.thread = 0;
    }
    if (process_.process != 0) {
        sessions.CloseProcessHandle(process_.process);
        process_.process = 0;
    }
}

// The desktop is handled before the window station, and the first failure is returned at once, so
// the desktop may already be rewritten when the window station fails. A token without a logon SID
// fails with kNoSuchLogonSession.
SysResult TRunAs::AllowDesktopAccess() {
    UserSessions& sessions = platform_.Sessions();
    const auto logon_sid = sessions.TokenLogonSid(token_);
    if (!logon_sid) {
        return SysResult::Failure(win_error::kNoSuchLogonSession);
    }
    for (const auto& [object, mask] :
         {std::pair{DesktopObject::Desktop, kDesktopAccess},
          std::pair{DesktopObject::WindowStation, kWindowStationAccess}}) {
        std::optional<std::vector<AccessEntry>> list;
        if (const SysResult read = sessions.ReadDesktopAccess(object, list); !read.ok) {
            return read;
        }
        if (!list) {
            continue; // an object without an access list is open to everybody already
        }
        // Every entry but the user's first access-allowed one, then the user's own.
        std::vector<AccessEntry> granted;
        bool replaced = false;
        // Only the first allowed entry for the SID is dropped, so running this again does not grow
        // the list. For example, A, U, B, U becomes A, B, U plus a new U with the mask at the end.
        for (const auto& entry : *list) {
            if (!replaced && entry.allowed && entry.sid == *logon_sid) {
                replaced = true;
                continue;
            }
            granted.push_back(entry);
        }
        granted.push_back({true, *logon_sid, mask});
        if (const SysResult written = sessions.WriteDesktopAccess(object, granted); !written.ok) {
            return written;
        }
    }
    return SysResult::Success();
}

// Only the privilege error lists privileges, each with its display name followed by its internal
// name in parentheses; unlisted codes fall back to the system message.
std::string TRunAs::FailureText(std::uint32_t code, const std::string& command_line) {
    switch (code) {
    case win_error::kFileNotFound:
        return "Command or filename not found: \"" + command_line + "\"";
    case win_error::kAccessDenied:
        return "Access Denied";
    case win_error::kPrivilegeNotHeld: {
        std::string text = "This account does not have one (or more) of the following "
                           "privileges: \r\n";
        for (const char* privilege :
             {"SeAssignPrimaryTokenPrivilege", "SeIncreaseQuotaPrivilege"}) {
            text += "\"" + platform_.Sessions().PrivilegeDisplayName(privilege) + "\"(" +
                    privilege + ")\r\n";
        }
        return text;
    }
    default:
        return "Starting App failed (" + platform_.System().SystemMessage(code) + ")";
    }
}

// Handles from the previous start are closed first, so ProcessId and WaitForProcess refer only to
// this start. The 9x path always joins command and parameters with a space and ignores show and
// the desktop. The other path adds the space only when parameters are not empty.
bool TRunAs::Run(const std::string& command, const std::string& parameters, bool show, bool wait,
                 const ProcessEnvironment& environment) {
    UserSessions& sessions = platform_.Sessions();
    CloseHandles();
    if (IsWindows9x(version_code_)) {
        Log("Execution as 9x Application");
        ProcessStartInfo info;
        info.command_line = command + " " + parameters;
        info.environment = environment;
        Log(wait ? "Starting App and waiting for result" : "Starting Application now");
        const SysResult started = sessions.StartProcess(0, info, process_);
        if (!started.ok) {
            last_error_code_ = started.error;
            last_error_text_ = "Unknown Failure";
            Log("App Failed: " + last_error_text_);
            return false;
        }
        if (wait) {
            WaitForProcess();
            Log("App Complete");
        } else {
            Log("App Started");
        }
        return true;
    }

    const std::string command_line = parameters.empty() ? command : command + " " + parameters;
    if (!run_as_self_) {
        Log("Granting Process Access to the Interactive Desktop");
        const SysResult granted = AllowDesktopAccess();
        if (!granted.ok) {
            last_error_code_ = granted.error;
            last_error_text_ = "AllowDesktopAccess Failed (" +
                               platform_.System().SystemMessage(granted.error) + ")";
            Log(last_error_text_);
            return false;
        }
    }
    Log("Setting Console Information");
    ProcessStartInfo info;
    info.command_line = command_line;
    info.environment = environment;
    info.desktop = "WinSta0\\Default";
    info.show_window = show;
    if (!show) {
        Log("Hiding App window");
    }
    Log("Starting App");
    if (!run_as_self_) {
        Log("Calling CreateProcessAsUser for UserToken: " + std::to_string(token_));
    } else {
        Log("Calling CreateProcess");
    }
    // A token of 0 tells StartProcess to use the service's own token, the same value the 9x path
    // passes.
    const SysResult started = sessions.StartProcess(run_as_self_ ? 0 : token_, info, process_);
    if (!started.ok) {
        last_error_code_ = started.error;
        last_error_text_ = FailureText(started.error, command_line);
        Log(last_error_text_);
        return false;
    }
    // The error fields are cleared only after a successful start on this path.
    last_error_code_ = 0;
    last_error_text_.clear();
    Log("App Started OK.  ProcessID is: " + std::to_string(process_.process_id));
    if (wait) {
        Log("Waiting for App to complete");
        WaitForProcess();
    }
    return true;
}

// The process is first given time to become idle, then polled once a second. `stop` is checked
// only after each one-second timeout, and both handles are released either way, while ProcessId
// keeps the old id.
void TRunAs::WaitForProcess(const std::function<bool()>& stop) {
    if (process_.process == 0) {
        return;
    }
    UserSessions& sessions = platform_.Sessions();
    sessions.WaitForProcessIdle(process_.process);
    while (!sessions.WaitForProcessEnd(process_.process, std::chrono::milliseconds(1000))) {
        if (stop && stop()) {
            break;
        }
        std::this_thread::yield();
    }
    Log("Disconnecting from the running thread");
    if (process_.thread != 0) {
        sessions.CloseProcessHandle(process_.thread);
        process_.thread = 0;
    }
    Log("Disconnecting from the running process");
    sessions.CloseProcessHandle(process_.process);
    process_.process = 0;
}

bool RunInUserSession(Platform& platform, std::uint8_t version_code, const std::string& program,
                      const std::string& parameters, TRunAs::LogCallback log,
                      const ProcessEnvironment& environment) {
    // Declared before the launcher so it is destroyed last; the launcher borrows its token.
    // Nothing here waits for the started program.
    TImpersonation impersonation(platform, version_code, log);
    if (!impersonation.Impersonate()) {
        return false;
    }
    TRunAs launcher(platform, version_code, log);
    launcher.SetToken(impersonation.Token());
    return launcher.Run(program, parameters, true, false, environment);
}

} // namespace glx
