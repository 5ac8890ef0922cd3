/*
 * Builds the backend the options name, or returns nullptr with error saying why: the simulated PC
 * needs a folder, and Win32 exists only in Windows builds.
 */
#include "platform/platform.h"

#include "platform/sim/simulated_pc.h"

#ifdef _WIN32
#include "platform/win32/win32_factory.h"
#endif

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
#ifdef _WIN32
        return win32::CreateWin32Platform(error);
#else
        error = "This build has no Win32 platform";
        return nullptr;
#endif
    }
    // This is reached only by a kind outside both enumerators, such as an integer cast to
    // PlatformKind.
    error = "Unknown platform";
    return nullptr;
}

} // namespace glx
