#pragma once

#include <cstdint>

namespace glx {

inline constexpr std::uint8_t kVkControl = 0x11;
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;

// The default beep and simulated key presses on the interactive desktop.
class UserInput {
public:
    virtual ~UserInput() = default;
    virtual void DefaultBeep() = 0;
    // MapVirtualKey.
    virtual std::uint32_t MapVirtualKey(std::uint32_t code, std::uint32_t map_type) = 0;
    // keybd_event.
    virtual void KeyEvent(std::uint8_t virtual_key, std::uint8_t scan_code,
                          std::uint32_t flags) = 0;
};

} // namespace glx
