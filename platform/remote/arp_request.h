#pragma once

#include "platform/network_info.h"

#include <chrono>
#include <optional>
#include <string>

namespace glx {

// Asks the network for the MAC address of an IPv4 address on one of this machine's own subnets
// with an ARP request, waiting up to `timeout` for the answer. Nothing when the address is on no
// own subnet or nobody answers; `why` says so when the request could not be sent (a raw socket
// needs root or the CAP_NET_RAW capability).
std::optional<MacAddress> ArpRequest(const std::string& ip, std::chrono::milliseconds timeout,
                                     std::string& why);

} // namespace glx
