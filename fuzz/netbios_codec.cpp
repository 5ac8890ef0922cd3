// NetBIOS name service messages from the network: the reply parser (resolver side) and the
// request parser (responder side) must refuse or read any input within its bounds.
#include "console/discovery/netbios_codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    if (const auto reply = glx::ParseNetbiosReply(message)) {
        if (reply->unit_id) {
            (void)glx::NetbiosMacText(*reply->unit_id);
        }
        for (const auto& name : reply->names) {
            (void)glx::PlainNetbiosName(name.name);
        }
    }
    if (const auto request = glx::ParseNetbiosRequest(message)) {
        (void)glx::EncodeNameQueryReply(request->id, request->name, 0x7F000001);
    }
    return 0;
}
