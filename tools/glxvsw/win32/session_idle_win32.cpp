#include "tools/glxvsw/session_idle.h"
#include "tools/glxvsw/warning_channel.h"

#include <windows.h>

namespace glx {

// Nothing to keep: the system's last-input time is asked for each time.
struct SessionIdleTime::Impl {
    std::string unavailable;
};

SessionIdleTime::SessionIdleTime(const char*) : impl_(std::make_unique<Impl>()) {}

SessionIdleTime::~SessionIdleTime() = default;

std::optional<int> SessionIdleTime::IdleSeconds() {
    LASTINPUTINFO last{};
    last.cbSize = sizeof(last);
    if (!GetLastInputInfo(&last)) {
        impl_->unavailable =
            "GetLastInputInfo failed (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    impl_->unavailable.clear();
    // Both are the 32-bit millisecond tick count since the system started.
    return SecondsBetweenTicks(last.dwTime, GetTickCount());
}

std::string SessionIdleTime::Unavailable() const {
    return impl_->unavailable;
}

} // namespace glx
