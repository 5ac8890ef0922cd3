#pragma once

#include "console/discovery/directory.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// What the directory browser shows, one bit each (bit n for the value of ordinal n).
enum class TViewObject : std::uint8_t {
    voAny,
    voUsers,
    voComputers,
    voGroups,
    voContacts,
    voPrinters,
    voSharedFolders,
    voServices
};

struct TViewObjects {
    std::uint8_t bits = 0;
    bool Has(TViewObject v) const { return (bits >> static_cast<unsigned>(v)) & 1U; }
    TViewObjects& Add(TViewObject v) {
        bits = static_cast<std::uint8_t>(bits | 1U << static_cast<unsigned>(v));
        return *this;
    }
};

// Case-insensitive comparison for the ignore lists.
struct TNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// The browser's settings.
struct TADBrowserSettings {
    bool AdvancedView = false;
    bool ShowAllProviders = false;
    TViewObjects ViewObjects = TViewObjects{}.Add(TViewObject::voComputers);
    bool UseIgnores = false;
    std::set<std::string, TNoCaseLess> IgnoreClasses{"Schema", "BuiltInDomain"};
    std::set<std::string, TNoCaseLess> IgnoreText{"ForeignSecurityPrincipals"};
};

// Whether a child the directory returned is shown: the ignore lists (when used and not in the
// advanced view), the view filter by class, and objects meant for the advanced view only.
bool AcceptChild(const TADBrowserSettings& settings, const TDirectoryObject& child);

// Whether a node gets an expand button before (enumerated = false) or after its children were read.
bool HasChildren(const TADBrowserSettings& settings, std::string_view object_class, bool enumerated,
                 std::size_t child_count);

// The class an object is shown as, from all its objectClass values in any order: the most
// specific one the browser knows (computer before user, user before person, an organisational unit
// before a container, ...), else the first value other than "top", else "top".
std::string MostSpecificClass(const std::vector<std::string>& classes);

// A distinguished name's attribute value with its escapes undone: "Sales\2C EMEA" and
// "Sales\, EMEA" read "Sales, EMEA". A broken escape is kept as it is.
std::string UnescapeDnValue(std::string_view value);

// The text of a node: the name after the first "=" with its escapes undone, or the path for an
// object that could not be read; at the top level the provider names read "Active Directory",
// "Windows NT Domains", ...
std::string DisplayName(std::string_view name, std::string_view path, bool top_level);

// 8 service, 7 share, 6 print queue, 5 printer, 4 contact, 3 group, 2 computer, 1 user, else 0.
int ObjectKind(std::string_view object_class);

} // namespace glx
