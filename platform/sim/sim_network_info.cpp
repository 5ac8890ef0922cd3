// The simulated PC's network facts: MAC addresses, listen address, names.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <algorithm>
#include <cctype>

namespace glx {

// --- NetworkInfo ---

std::optional<std::vector<MacAddress>> SimulatedPc::NetbiosAdapterAddresses() {
    std::lock_guard lock(mutex_);
    if (state_.mac_source != SimMacSource::NetBios) {
        return std::nullopt;
    }
    return state_.macs;
}

std::vector<InterfaceRow> SimulatedPc::InterfaceTable() {
    std::lock_guard lock(mutex_);
    // The loopback interface and a disconnected adapter without an address come first, as they
    // often do on Windows.
    std::vector<InterfaceRow> rows{{24, {}}, {kInterfaceTypeEthernet, {0, 0, 0, 0, 0, 0}}};
    if (state_.mac_source == SimMacSource::InterfaceTable) {
        for (const auto& mac : state_.macs) {
            rows.push_back({kInterfaceTypeEthernet, {mac.begin(), mac.end()}});
        }
    }
    return rows;
}

std::string SimulatedPc::ListenAddress() {
    std::lock_guard lock(mutex_);
    return state_.address;
}

namespace {

// The NetBIOS form of a computer name: its first label, upper case, at most 15 characters.
std::string NetBiosForm(const std::string& name) {
    std::string label = name.substr(0, name.find('.')).substr(0, 15);
    for (char& c : label) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return label;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string> SimulatedPc::DnsFullyQualifiedName() {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty()) {
        return std::nullopt;
    }
    return state_.computer_name;
}

std::optional<std::string> SimulatedPc::NetBiosName() {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty()) {
        return std::nullopt;
    }
    return NetBiosForm(state_.computer_name);
}

// The simulated PC's name service knows only the PC itself; nothing goes to the network.
std::optional<std::string> SimulatedPc::FirstIPv4Address(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty() || !(SameText(name, state_.computer_name) ||
                                          SameText(name, NetBiosForm(state_.computer_name)))) {
        return std::nullopt;
    }
    return state_.address;
}

std::optional<std::string> SimulatedPc::HostNameOf(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (state_.computer_name.empty() || address != state_.address) {
        return std::nullopt;
    }
    return state_.computer_name;
}

} // namespace glx
