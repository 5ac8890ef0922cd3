#pragma once

#include <memory>
#include <optional>
#include <string>

namespace glx {

// The user's idle time as the desktop session knows it: the time since the last keyboard or mouse
// input anywhere in the session, not only in the warning program's own windows. On Windows that
// is the system's last-input time; on Linux the X server's screen-saver extension (libXss, loaded
// at run time, so the program also runs where there is no X display or no libXss).
class SessionIdleTime {
public:
    // `x_display`: the X display to ask on Linux (nullptr: the DISPLAY variable's); unused on
    // Windows.
    explicit SessionIdleTime(const char* x_display = nullptr);
    ~SessionIdleTime();
    SessionIdleTime(const SessionIdleTime&) = delete;
    SessionIdleTime& operator=(const SessionIdleTime&) = delete;

    // Whole seconds since the session's last input; nothing when it cannot be measured.
    std::optional<int> IdleSeconds();
    // Why the idle time cannot be measured; empty when it can.
    std::string Unavailable() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace glx
