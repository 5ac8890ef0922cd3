#pragma once

// Helpers shared by the simulated PC's source files; not for use outside platform/sim.

#include "platform/platform.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glx::sim_detail {

inline std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

inline std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text + ",") {
        if (c == ',' || c == ';') {
            while (!item.empty() && item.back() == ' ') {
                item.pop_back();
            }
            const auto first = item.find_first_not_of(' ');
            if (first != std::string::npos) {
                items.push_back(item.substr(first));
            }
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

inline std::string JoinList(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) {
            text += ',';
        }
        text += item;
    }
    return text;
}

// The simulated user's token and shell process.
inline constexpr UserToken kUserToken = 0x4242;
inline constexpr std::uint32_t kShellProcessId = 1000;

// Where the XP-style power schemes live in the registry, per user and for the machine.
inline constexpr const char* kUserPolicies = "\\Control Panel\\PowerCfg\\PowerPolicies\\";
inline constexpr const char* kMachinePolicies =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Controls Folder\\PowerCfg\\PowerPolicies\\";

} // namespace glx::sim_detail
