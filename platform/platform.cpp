#include "platform/platform.h"

#include "platform/sim/simulated_pc.h"

namespace glx {

std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options, std::string& error) {
    switch (options.kind) {
    case PlatformKind::Simulated:
        if (options.sim_root.empty()) {
            error = "The simulated PC needs a folder";
            return nullptr;
        }
        return SimulatedPc::Open(options.sim_root, error);
    case PlatformKind::Win32:
        error = "This build has no Win32 platform";
        return nullptr;
    }
    error = "Unknown platform";
    return nullptr;
}

} // namespace glx
