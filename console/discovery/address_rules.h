#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// The text with ASCII letters in lower case (directory names, classes and attribute names).
std::string AsciiLower(std::string_view text);

// An IPv4 address as a number in host order (10.0.0.1 is 0x0A000001).
using TIPv4 = std::uint32_t;

// The four dotted decimal parts of an IPv4 address ("10.0.0.1"); nothing for anything else.
std::optional<TIPv4> ParseIPv4(std::string_view text);
std::string FormatIPv4(TIPv4 address);

// How many addresses a range from `first` to `last` holds, both ends included; 0 when it is
// given backwards.
std::uint64_t RangeSize(TIPv4 first, TIPv4 last);

// Ranges above this many addresses are scanned or listed only when the user says so (glxctl's
// --yes, the window's question); the client installation refuses them.
inline constexpr std::uint64_t kLargeRangeAddresses = 65536;

// The IPv4 addresses of a range "A-B" (both ends included, A not after B), leaving out addresses
// ending in .0 or .255. Nothing, with `error`, when the text is not such a range or names more
// than kLargeRangeAddresses addresses.
std::optional<std::vector<std::string>> AddressRange(const std::string& text, std::string& error);

// Whether a "Domain Name" text is a directory path: it holds "LDAP:" or "LDAPS:".
bool IsLdapRoot(std::string_view text);

// Whether a name from the directory may be a computer's name: 1 to 253 characters, each an ASCII
// letter, digit, "-", "_" or "." (no blanks, control characters or line breaks).
bool IsComputerName(std::string_view name);

// The choices of the Find PCs window, in the order of "Network Scan Style".
enum class TScanStyle : std::uint8_t { Directory = 0, Range = 1, Neighbourhood = 2 };

// What the Find PCs window holds when "Find" is pressed.
struct TFindPCsInput {
    TScanStyle style = TScanStyle::Directory;
    std::string root; // the directory root box
    std::string from; // the From address editor, dotted
    std::string to;   // the To address editor, dotted
};

// Which control gets the focus after a refused "Find".
enum class TFindPCsFocus { None, From, Root };

// The answer to "Find": accepted, or the information text and where the focus goes.
struct TFindPCsCheck {
    bool accepted = false;
    std::string message; // "Range Incorrect" or "The root needs to be in the LDAP tree"
    TFindPCsFocus focus = TFindPCsFocus::None;
};

// The checks of "Find" (the range must not run backwards; the directory root must be an LDAP
// path). Addresses are compared as unsigned 32-bit numbers.
TFindPCsCheck CheckFindPCs(const TFindPCsInput& input);

// "Find" is enabled for the directory and neighbourhood choices, and for the range only when
// both editors hold complete addresses and neither is "0.0.0.0".
bool FindEnabled(const TFindPCsInput& input);

// The text an address editor opens with: the setting's four parts when they read as an address,
// else "0.0.0.0".
std::string AddressEditorText(std::string_view setting);

// The choice the window opens with for a stored "Network Scan Style": the range choice only when
// both stored addresses could be read, else the directory.
TScanStyle InitialScanStyle(int stored_style, std::string_view ip_start, std::string_view ip_end);

// The root box's text for a stored "Domain Name": the name when it is a directory path
// (IsLdapRoot), else empty.
std::string InitialRootText(std::string_view domain_name);

} // namespace glx
