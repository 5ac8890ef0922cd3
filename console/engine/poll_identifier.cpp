/*
 * Parses and names the identify mode, tests whether an address is loopback, and routes each
 * identify, install or remove call to the client or remote identifier chosen for that PC. The mode
 * function is called on every routed call, so a changed setting applies to the next PC without
 * rebuilding the object.
 */
#include "console/engine/poll_identifier.h"

#include <arpa/inet.h>
#include <cctype>

namespace glx {

namespace {

// Each byte goes through unsigned char, so non-ASCII bytes never reach tolower as a negative
// value.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

std::optional<TIdentifyMode> ParseIdentifyMode(std::string_view text) {
    const std::string mode = Lower(text);
    if (mode == "client") {
        return TIdentifyMode::Client;
    }
    if (mode == "remote") {
        return TIdentifyMode::Remote;
    }
    if (mode == "auto") {
        return TIdentifyMode::Auto;
    }
    return std::nullopt;
}

const char* IdentifyModeName(TIdentifyMode mode) {
    switch (mode) {
    case TIdentifyMode::Client:
        return "client";
    case TIdentifyMode::Remote:
        return "remote";
    case TIdentifyMode::Auto:
        break;
    }
    // Auto and any value outside the enum both end here and are named "auto".
    return "auto";
}

bool IsLoopbackAddress(std::string_view address) {
    std::string text(address);
    // Brackets around an IPv6 literal are removed, so "[::1]" is tested as "::1".
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (Lower(text) == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

TChoosingIdentifier::TChoosingIdentifier(std::function<TIdentifyMode()> mode,
                                         std::unique_ptr<IPCIdentifier> client,
                                         std::unique_ptr<IPCIdentifier> remote)
    : mode_(std::move(mode)), client_(std::move(client)), remote_(std::move(remote)) {}

IPCIdentifier& TChoosingIdentifier::For(const std::string& name, const std::string& address) const {
    // An empty mode function behaves as Auto.
    switch (mode_ ? mode_() : TIdentifyMode::Auto) {
    case TIdentifyMode::Client:
        return *client_;
    case TIdentifyMode::Remote:
        return *remote_;
    case TIdentifyMode::Auto:
        break;
    }
    // Auto judges the address, or the name when no address is given, so a PC known only as
    // "localhost" goes to the client identifier.
    return IsLoopbackAddress(address.empty() ? name : address) ? *client_ : *remote_;
}

void TChoosingIdentifier::Identify(TRemotePCInfo& info, const std::string& name,
                                   const std::string& address) {
    For(name, address).Identify(info, name, address);
}

bool TChoosingIdentifier::InstallClient(TRemotePCInfo& info, const std::string& name,
                                        const std::string& address) {
    return For(name, address).InstallClient(info, name, address);
}

bool TChoosingIdentifier::RemoveClient(TRemotePCInfo& info, const std::string& name,
                                       const std::string& address) {
    return For(name, address).RemoveClient(info, name, address);
}

} // namespace glx
