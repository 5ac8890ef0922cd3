#pragma once

#include "console/discovery/netbios_codec.h"
#include "console/engine/remote_pc_info.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glx {

// Where NetBIOS questions go and how long answers may take.
struct TNetbiosOptions {
    // Name servers asked by unicast (dotted addresses).
    std::vector<std::string> name_servers;
    // Also ask on the broadcast address of every IPv4 interface of this machine.
    bool broadcast = true;
    std::uint16_t port = kNetbiosPort;
    std::chrono::milliseconds timeout{1000};
    // Questions are sent this many times, `timeout` apart, until one is answered.
    int attempts = 2;
};

// Sends one NetBIOS question to every destination and returns the first well-formed answer with
// the question's id (a positive one when any comes; otherwise the last negative one). With
// `name`, a name query answer about another name is ignored (names compared without regard to
// case): a responder that answers every query does not speak for the PC asked for.
std::optional<TNetbiosReply> AskNetbios(const std::vector<std::uint8_t>& question,
                                        const std::vector<TIPv4>& destinations,
                                        const TNetbiosOptions& options, bool broadcast,
                                        const std::string& name = {});

// The NetBIOS resolver for one name: its IP address by name query, its MAC address by node status
// of that address. Results are kept until the name changes.
class TNetBT {
public:
    explicit TNetBT(TNetbiosOptions options = {});

    // A leading "\\" is dropped; a changed name clears the kept results.
    void SetName(std::string name);
    const std::string& Name() const { return name_; }

    // The dotted address, or "Error".
    std::string IPAddress();
    // "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x", or "Error" (also when the adapter reports no
    // address, all zero).
    std::string MACAddress();

private:
    std::vector<TIPv4> Destinations() const;

    TNetbiosOptions options_;
    std::string name_;
    std::optional<std::string> ip_;
    std::optional<std::string> mac_;
};

// What a PC's name resolves to, each "Error" when unknown.
struct TResolvedAddresses {
    std::string ip;
    std::string mac;
};

// The helpers the resolve order uses; tests replace them.
struct TResolveSources {
    // The first IPv4 address DNS gives; empty when none.
    std::function<std::string(const std::string&)> resolve_host;
    // The MAC address the ARP table holds for an address; empty when none.
    std::function<std::string(const std::string&)> lookup_mac;
    // The NetBIOS resolver; none: names without a dot go to DNS only.
    TNetBT* netbios = nullptr;
};

// The engine's resolve order: an IP address is used as it is; a name with a dot is looked up in
// DNS; any other name is upper-cased and asked of NetBIOS (IP, then MAC). An empty or "Error" IP
// falls back to DNS; an empty or "Error" MAC falls back to the ARP table for the IP.
TResolvedAddresses ResolvePCAddresses(const std::string& name, const TResolveSources& sources);

// The MAC address of an IPv4 address as this machine's ARP service gives it ("00-16-3E-..."
// as LookupMAC writes it): the ARP cache, else the answer to an ARP request sent on the subnet
// that holds the address, waiting up to `timeout`. Empty when unknown.
std::string LookupMACAsking(const std::string& ip,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// The sources of this machine: DNS, the ARP service (LookupMACAsking) and the given resolver.
TResolveSources SystemResolveSources(TNetBT* netbios);

// The engine's address resolver on this machine's sources: ResolvePCAddresses with a NetBIOS
// resolver of its own for each name.
TAddressResolver SystemAddressResolver(TNetbiosOptions options = {});

} // namespace glx
