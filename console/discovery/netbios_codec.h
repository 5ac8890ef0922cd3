#pragma once

#include "console/discovery/address_rules.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// NetBIOS name service messages over UDP (port 137): the name query, which asks which address
// holds a name, and the node status query, which asks a machine for its names and its adapter's
// MAC address. Pure functions; the parser reads at most kMaxNetbiosMessage bytes and refuses any
// field that runs past the message.
inline constexpr std::uint16_t kNetbiosPort = 137;
// The largest message the parser accepts: a node status answer with 255 names and statistics.
inline constexpr std::size_t kMaxNetbiosMessage = 4650;

using TMacBytes = std::array<std::uint8_t, 6>;

enum class TNetbiosQuestion : std::uint16_t { Name = 0x0020, NodeStatus = 0x0021 };

// The 16-byte NetBIOS form of a name: padded with blanks to 15 characters, then the suffix byte;
// a name of 16 characters keeps its 16th character. Longer names are cut.
std::array<std::uint8_t, 16> NetbiosName(std::string_view name, std::uint8_t suffix = 0);
// The name without its blank padding and suffix.
std::string PlainNetbiosName(const std::array<std::uint8_t, 16>& name);

// A name query for `name` (broadcast sets the B flag).
std::vector<std::uint8_t> EncodeNameQuery(std::uint16_t id, std::string_view name, bool broadcast);
// A node status query for the wildcard name "*".
std::vector<std::uint8_t> EncodeNodeStatusQuery(std::uint16_t id);

// One name of a node status answer.
struct TNetbiosNodeName {
    std::array<std::uint8_t, 16> name{};
    std::uint16_t flags = 0;
};

// A request as a responder reads it.
struct TNetbiosRequest {
    std::uint16_t id = 0;
    TNetbiosQuestion question = TNetbiosQuestion::Name;
    std::array<std::uint8_t, 16> name{};
};

// A reply as a resolver reads it.
struct TNetbiosReply {
    std::uint16_t id = 0;
    std::uint8_t rcode = 0;
    TNetbiosQuestion question = TNetbiosQuestion::Name;
    std::array<std::uint8_t, 16> name{}; // the name the answer is about (the question's if none)
    std::vector<TIPv4> addresses;        // name query answer
    std::vector<TNetbiosNodeName> names; // node status answer
    std::optional<TMacBytes> unit_id;    // node status answer: the adapter's MAC address
};

// A positive name query answer giving `address` for `name`.
std::vector<std::uint8_t>
EncodeNameQueryReply(std::uint16_t id, const std::array<std::uint8_t, 16>& name, TIPv4 address);
// A node status answer with the names and the adapter's MAC address.
std::vector<std::uint8_t> EncodeNodeStatusReply(std::uint16_t id,
                                                const std::vector<TNetbiosNodeName>& names,
                                                const TMacBytes& mac);

// Nothing when the message is not a well-formed request (or is a reply).
std::optional<TNetbiosRequest> ParseNetbiosRequest(std::span<const std::uint8_t> message);
// Nothing when the message is not a well-formed reply: truncated, oversized, a field running past
// its end, or not a name or node status answer.
std::optional<TNetbiosReply> ParseNetbiosReply(std::span<const std::uint8_t> message);

// "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x".
std::string NetbiosMacText(const TMacBytes& mac);

} // namespace glx
