#include "client/power/user_session.h"

#include "platform/windows_version.h"

#include <cstdio>

namespace glx {

std::string FormatSidText(std::span<const std::uint8_t> sid) {
    if (sid.size() < 8 || sid.size() != 8 + static_cast<std::size_t>(sid[1]) * 4) {
        return {};
    }
    std::string text = "S-" + std::to_string(sid[0]) + "-";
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
    for (std::size_t i = 8; i < sid.size(); i += 4) {
        const std::uint32_t sub = sid[i] | (std::uint32_t{sid[i + 1]} << 8) |
                                  (std::uint32_t{sid[i + 2]} << 16) |
                                  (std::uint32_t{sid[i + 3]} << 24);
        text += "-" + std::to_string(sub);
    }
    return text;
}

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
    const auto sid = platform.Sessions().ProcessUserSid(shell->process_id);
    return sid ? FormatSidText(*sid) : std::string();
}

TImpersonation::TImpersonation(Platform& platform, std::uint8_t version_code, LogCallback log)
    : platform_(platform), version_code_(version_code), log_(std::move(log)) {}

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
    user_name_ = platform_.System().ThreadAccountName();
    return true;
}

void TImpersonation::Revert() {
    if (!impersonating_) {
        return;
    }
    Log("Reverting to self");
    user_name_.clear();
    impersonating_ = false;
    platform_.Sessions().RevertToSelf();
}

} // namespace glx
