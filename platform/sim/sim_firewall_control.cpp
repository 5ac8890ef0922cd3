// The simulated PC's firewall list of authorised applications.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

namespace glx {

// --- FirewallControl ---

bool SimulatedPc::AddAuthorizedApplication(std::string_view program_path, std::string_view name) {
    std::lock_guard lock(mutex_);
    if (state_.firewall_fails) {
        return false;
    }
    authorized_.push_back(std::string(program_path) + "|" + std::string(name));
    return true;
}

} // namespace glx
