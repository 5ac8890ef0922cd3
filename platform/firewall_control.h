#pragma once

#include <string_view>

namespace glx {

// The firewall manager's list of authorised applications.
class FirewallControl {
public:
    virtual ~FirewallControl() = default;
    // Adds the program to the current profile's authorised applications (all networks, any IP
    // version, enabled). False when the firewall manager cannot be used.
    virtual bool AddAuthorizedApplication(std::string_view program_path, std::string_view name) = 0;
};

} // namespace glx
