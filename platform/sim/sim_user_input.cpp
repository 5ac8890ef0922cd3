// The simulated PC's keyboard and beeps.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

namespace glx {

// --- UserInput ---

void SimulatedPc::DefaultBeep() {
    std::lock_guard lock(mutex_);
    ++beeps_;
}

std::uint32_t SimulatedPc::MapVirtualKey(std::uint32_t code, std::uint32_t map_type) {
    if (map_type == 0 && code == kVkControl) {
        return 0x1d; // the scan code of the left Ctrl key
    }
    return 0; // virtual key to character: Ctrl has none
}

void SimulatedPc::KeyEvent(std::uint8_t virtual_key, std::uint8_t scan_code, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    keys_.push_back({virtual_key, scan_code, flags});
}

} // namespace glx
