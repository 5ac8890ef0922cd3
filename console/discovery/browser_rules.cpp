/*
 * Decides how the directory browser presents objects it reads: which class an object is shown as,
 * whether a child passes the ignore lists and the view filter, whether a node gets an expand
 * button, and what text a node shows. Class names are compared after AsciiLower, so matching
 * ignores ASCII case, while a returned class keeps the spelling the directory gave.
 */
#include "console/discovery/browser_rules.h"

#include "console/discovery/address_rules.h"

#include <algorithm>
#include <cctype>

namespace glx {

namespace {

// Returns the text after the first "=", or the whole name when there is none: "CN=Sales" gives
// "Sales".
std::string AfterEquals(std::string_view name) {
    const std::size_t equals = name.find('=');
    return std::string(equals == std::string_view::npos ? name : name.substr(equals + 1));
}

// Gives the value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace

std::string MostSpecificClass(const std::vector<std::string>& classes) {
    // Most specific first: a computer is also a user, a user also an organizational person.
    static const char* const known[] = {
        "computer",  "user",    "inetorgperson",      "contact",   "organizationalperson",
        "person",    "group",   "printqueue",         "printer",   "volume",
        "share",     "service", "organizationalunit", "domaindns", "builtindomain",
        "container", "domain"};
    // The outer loop runs over the known list, so the list's order wins, not the order of the
    // values: {"top", "person", "user", "computer"} gives "computer".
    for (const char* kind : known) {
        for (const std::string& value : classes) {
            if (AsciiLower(value) == kind) {
                return value;
            }
        }
    }
    // With no known class, the first value other than "top" is used. If every value is "top", the
    // first of them is used, and no values give an empty string.
    for (const std::string& value : classes) {
        if (AsciiLower(value) != "top") {
            return value;
        }
    }
    return classes.empty() ? std::string() : classes.front();
}

std::string UnescapeDnValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A plain character, or a backslash that ends the text, is copied as it is.
        if (value[i] != '\\' || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        // A backslash and two hex digits become one byte: "\2C" is 0x2C, a comma. Otherwise the
        // backslash is dropped and the next character kept, so "\," gives "," and "\5" at the end
        // gives "5".
        if (i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 && HexDigit(value[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
            i += 2;
        } else {
            out += value[i + 1];
            ++i;
        }
    }
    return out;
}

// Lowercased copies are compared, so "Schema" and "schema" are one key in the ignore sets.
bool TNoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return AsciiLower(a) < AsciiLower(b);
}

bool AcceptChild(const TADBrowserSettings& settings, const TDirectoryObject& child) {
    // Ignore lists count only with UseIgnores on and outside the advanced view. The text after "="
    // is matched, so "CN=ForeignSecurityPrincipals" matches "ForeignSecurityPrincipals".
    if (settings.UseIgnores && !settings.AdvancedView) {
        if (settings.IgnoreClasses.count(child.object_class) > 0 ||
            settings.IgnoreText.count(AfterEquals(child.name)) > 0) {
            return false;
        }
    }
    const TViewObjects& view = settings.ViewObjects;
    // With voAny unset, a class in the table needs its bit, while classes not in it, such as
    // organizational units, pass. The default settings hold only voComputers, so users are then
    // hidden.
    if (!view.Has(TViewObject::voAny)) {
        const std::string kind = AsciiLower(child.object_class);
        const struct {
            const char* object_class;
            TViewObject needs;
        } filters[] = {
            {"user", TViewObject::voUsers},          {"computer", TViewObject::voComputers},
            {"group", TViewObject::voGroups},        {"contact", TViewObject::voContacts},
            {"printer", TViewObject::voPrinters},    {"printqueue", TViewObject::voPrinters},
            {"share", TViewObject::voSharedFolders}, {"service", TViewObject::voServices}};
        for (const auto& filter : filters) {
            if (kind == filter.object_class && !view.Has(filter.needs)) {
                return false;
            }
        }
    }
    return !(child.show_in_advanced_view_only && !settings.AdvancedView);
}

bool HasChildren(const TADBrowserSettings& settings, std::string_view object_class, bool enumerated,
                 std::size_t child_count) {
    if (enumerated) {
        return child_count > 0;
    }
    // Before enumeration, leaf classes never expand, and a computer expands only when the view can
    // show printers, shares or services. Anything else is assumed to expand.
    const std::string kind = AsciiLower(object_class);
    if (kind == "user" || kind == "group" || kind == "service" || kind == "printer" ||
        kind == "printqueue") {
        return false;
    }
    if (kind == "computer") {
        const TViewObjects& view = settings.ViewObjects;
        return view.Has(TViewObject::voAny) || view.Has(TViewObject::voPrinters) ||
               view.Has(TViewObject::voSharedFolders) || view.Has(TViewObject::voServices);
    }
    return true;
}

std::string DisplayName(std::string_view name, std::string_view path, bool top_level) {
    if (name.empty()) {
        return std::string(path);
    }
    if (top_level) {
        static const struct {
            const char* provider;
            const char* text;
        } providers[] = {{"LDAP:", "Active Directory"},
                         {"WinNT:", "Windows NT Domains"},
                         {"NDS:", "NDS"},
                         {"NWCOMPAT:", "Novell Bindery"}};
        for (const auto& provider : providers) {
            if (name == provider.provider) {
                return provider.text;
            }
        }
    }
    return UnescapeDnValue(AfterEquals(name));
}

int ObjectKind(std::string_view object_class) {
    static const char* const kinds[] = {"",        "user",       "computer", "group",  "contact",
                                        "printer", "printqueue", "share",    "service"};
    const std::string kind = AsciiLower(object_class);
    // The loop starts at 1, so an empty class, which would match the empty slot, still gives 0.
    for (int i = 1; i < 9; ++i) {
        if (kind == kinds[i]) {
            return i;
        }
    }
    return 0;
}

} // namespace glx
