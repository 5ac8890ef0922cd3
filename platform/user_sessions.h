#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glx {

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
};

} // namespace glx
