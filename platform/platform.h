#pragma once

#include "platform/firewall_control.h"
#include "platform/network_info.h"
#include "platform/power_management.h"
#include "platform/power_schemes.h"
#include "platform/registry_access.h"
#include "platform/security_control.h"
#include "platform/service_manager.h"
#include "platform/system_info.h"
#include "platform/user_input.h"
#include "platform/user_sessions.h"

#include <filesystem>
#include <memory>
#include <string>

namespace glx {

// One machine as the client sees it: an interface per area of the operating system. A backend
// implements every area; later areas are added here as further accessors.
class Platform {
public:
    virtual ~Platform() = default;

    virtual SystemInfo& System() = 0;
    virtual PowerManagement& Power() = 0;
    virtual ServiceManager& Services() = 0;
    virtual UserSessions& Sessions() = 0;
    virtual NetworkInfo& Network() = 0;
    virtual UserInput& Input() = 0;
    virtual SecurityControl& Security() = 0;
    virtual FirewallControl& Firewall() = 0;
    virtual RegistryAccess& Registry() = 0;
    virtual PowerSchemesApi& Schemes() = 0;
};

// Which backend to create.
enum class PlatformKind {
    Simulated, // a simulated Windows PC rooted at a folder
    Win32,     // the machine the program runs on (Windows builds only)
};

struct PlatformOptions {
    PlatformKind kind = PlatformKind::Simulated;
    std::filesystem::path sim_root; // the simulated PC's folder (created with defaults)
};

// Creates the backend; nullptr with `error` set when this build lacks it or it cannot start.
std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options, std::string& error);

} // namespace glx
