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

// Starts a program, either as the logged-on user on the interactive desktop (with a token) or as
// the service itself, and waits for it when asked. Keeps the last failure's text and code.
class TRunAs {
public:
    using LogCallback = std::function<void(std::string_view)>;

    TRunAs(Platform& platform, std::uint8_t version_code, LogCallback log = {});
    ~TRunAs();
    TRunAs(const TRunAs&) = delete;
    TRunAs& operator=(const TRunAs&) = delete;

    // With a token the object starts processes as that user; 0 = as the service itself.
    void SetToken(UserToken token);
    // `environment` is set on top of the service's own for the started process.
    bool Run(const std::string& command, const std::string& parameters, bool show, bool wait,
             const ProcessEnvironment& environment = {});
    // Waits until the last started process has ended, checking every second, then lets go of
    // it. `stop` (optional) ends the wait early, leaving the process running.
    void WaitForProcess(const std::function<bool()>& stop = {});

    const std::string& LastErrorText() const { return last_error_text_; }
    std::uint32_t LastErrorCode() const { return last_error_code_; }
    std::uint32_t ProcessId() const { return process_.process_id; }

private:
    void Log(std::string_view text) const;
    void CloseHandles();
    // Gives the token's logon SID access to the window station and the desktop.
    SysResult AllowDesktopAccess();
    std::string FailureText(std::uint32_t code, const std::string& command_line);

    Platform& platform_;
    UserToken token_ = 0;
    std::uint8_t version_code_;
    std::string last_error_text_;
    std::uint32_t last_error_code_ = 0;
    StartedProcess process_;
    LogCallback log_;
    bool run_as_self_ = true;
};

// Starts a program in the logged-on user's session, its window shown, without waiting: false
// when nobody is logged on or the start failed. `environment` is set on top of the service's.
bool RunInUserSession(Platform& platform, std::uint8_t version_code, const std::string& program,
                      const std::string& parameters, TRunAs::LogCallback log = {},
                      const ProcessEnvironment& environment = {});

} // namespace glx
