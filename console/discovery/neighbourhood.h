#pragma once

#include "console/discovery/address_rules.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace glx {

// Where the neighbourhood walk looks.
struct TNeighbourhoodOptions {
    // The SMB browse list (workgroups, then their servers) through libsmbclient.
    bool smb_browse = true;
    // The WS-Discovery probe, sent to these addresses (default the WS-Discovery multicast group
    // 239.255.255.250) on `wsd_port`; PCs that answer with a computer type are found.
    bool ws_discovery = true;
    std::vector<std::string> wsd_destinations{"239.255.255.250"};
    std::uint16_t wsd_port = 3702;
    std::chrono::milliseconds wsd_wait{2000};
    // The name of a PC that answers a probe: its NetBIOS name (node status on this port), else
    // its reverse DNS name.
    std::uint16_t netbios_port = 137;
    std::chrono::milliseconds netbios_timeout{500};
};

// A WS-Discovery probe for devices (its message id is the given UUID).
std::string WsdProbeMessage(const std::string& message_id);
// Whether a WS-Discovery message is a ProbeMatches answer to the probe with that message id that
// names a computer type (Windows PCs announce "pub:Computer").
bool IsComputerProbeMatch(const std::string& message, const std::string& message_id);

// The walk: every PC the browse list or WS-Discovery names, each once, through `progress` (false
// stops) and `found` (name, address; false stops). False with `error` when neither method could
// run at all.
bool WalkNeighbourhood(const TNeighbourhoodOptions& options,
                       const std::function<bool(const std::string&)>& progress,
                       const std::function<bool(const std::string&, const std::string&)>& found,
                       std::string& error);

// The WS-Discovery part alone: the addresses that answered as computers, in the order they did.
std::vector<TIPv4> ProbeWsDiscovery(const TNeighbourhoodOptions& options, std::string& error);

} // namespace glx
