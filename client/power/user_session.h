#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glx {

// The standard text form of a binary SID ("S-1-5-21-..."): the authority in decimal, or as "0x"
// and twelve hexadecimal digits when its two high bytes are not zero. Empty for a malformed SID.
std::string FormatSidText(std::span<const std::uint8_t> sid);

// Whether somebody is logged on: the configured shell program runs.
bool IsUserLoggedOn(Platform& platform, std::string& shell_path, std::uint32_t& process_id);

// The SID text of the user who runs the desktop shell; empty when anything fails.
std::string LoggedOnUserSid(Platform& platform);

// Impersonates the user logged on at the console on the calling thread, with the user's profile
// loaded; the destructor reverts and unloads. Created, used and freed on one thread.
class TImpersonation {
public:
    using LogCallback = std::function<void(std::string_view)>;

    TImpersonation(Platform& platform, std::uint8_t version_code, LogCallback log = {});
    ~TImpersonation();
    TImpersonation(const TImpersonation&) = delete;
    TImpersonation& operator=(const TImpersonation&) = delete;

    // The logged-on user's token: from the taskbar's process, or from the console session.
    std::optional<UserToken> FindUserToken();
    bool Impersonate();
    void Revert();
    bool Impersonating() const { return impersonating_; }
    const std::string& UserName() const { return user_name_; }
    UserToken Token() const { return token_; }

private:
    void Log(std::string_view text) const;
    std::optional<UserToken> ConsoleSessionToken();

    Platform& platform_;
    std::uint8_t version_code_;
    LogCallback log_;
    bool impersonating_ = false;
    std::string user_name_;
    UserToken token_ = 0;
    bool profile_loaded_ = false;
};

} // namespace glx
