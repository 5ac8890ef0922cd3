// The plain rules of discovery: addresses and ranges, the Find PCs window's checks, the directory
// browser's filters and names, LDAP paths and server choice, directory lines, the resolve order.
#include "console/discovery/address_rules.h"
#include "console/discovery/browser_rules.h"
#include "console/discovery/directory.h"
#include "console/discovery/netbios_resolver.h"

#include <gtest/gtest.h>
#include <map>

namespace glx {
namespace {

// Each accepted text must format back to itself exactly. The rejected texts cover an octet over
// 255, three parts, a trailing dot, a trailing space, letters, a four-digit octet and the empty
// string.
TEST(AddressRules, ParseAndRangeSize) {
    const struct {
        const char* text;
        std::optional<TIPv4> value;
    } parses[] = {
        {"10.0.0.1", 0x0A000001},    {"255.255.255.255", 0xFFFFFFFF}, {"0.0.0.0", 0},
        {"256.0.0.1", std::nullopt}, {"10.0.0", std::nullopt},        {"10.0.0.1.", std::nullopt},
        {"10.0.0.1 ", std::nullopt}, {"a.b.c.d", std::nullopt},       {"1000.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& p : parses) {
        EXPECT_EQ(ParseIPv4(p.text), p.value) << p.text;
        if (p.value) {
            EXPECT_EQ(FormatIPv4(*p.value), p.text);
        }
    }
    EXPECT_EQ(RangeSize(*ParseIPv4("127.255.255.255"), *ParseIPv4("128.0.0.1")), 3u);
    EXPECT_EQ(RangeSize(*ParseIPv4("10.0.0.5"), *ParseIPv4("10.0.0.5")), 1u);
    EXPECT_EQ(RangeSize(*ParseIPv4("10.0.0.6"), *ParseIPv4("10.0.0.5")), 0u);
    EXPECT_EQ(RangeSize(0, 0xFFFFFFFF), 0x100000000u);
}

TEST(AddressRange, CountsUpwardLeavingOutNetworkAndBroadcastEndings) {
    std::string error;
    EXPECT_EQ(AddressRange("127.0.0.2-127.0.0.4", error),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    EXPECT_EQ(AddressRange("127.0.0.254-127.0.1.1", error),
              (std::vector<std::string>{"127.0.0.254", "127.0.1.1"}));
    EXPECT_EQ(AddressRange("10.1.2.3-10.1.2.3", error), (std::vector<std::string>{"10.1.2.3"}));
    EXPECT_EQ(AddressRange("127.0.0.0-127.255.255.255", error), std::nullopt); // too many
    // The limit: 65,536 addresses are listed, one more is refused.
    EXPECT_NE(AddressRange("10.0.0.0-10.0.255.255", error), std::nullopt);
    EXPECT_EQ(AddressRange("10.0.0.0-10.1.0.0", error), std::nullopt);
    // Each malformed range must give no list and must also set an error message.
    for (const char* bad : {"127.0.0.4-127.0.0.2", "127.0.0.2", "127.0.0.2-", "-127.0.0.2",
                            "pc1-pc9", "127.0.0.2-127.0.0.300", "127.0.0.2--127.0.0.3"}) {
        // Clearing first proves that each bad case writes its own message.
        error.clear();
        EXPECT_EQ(AddressRange(bad, error), std::nullopt) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(FindPCsWindow, FindChecks) {
    using S = TScanStyle;
    using F = TFindPCsFocus;
    const struct {
        TFindPCsInput input;
        bool accepted;
        const char* message;
        F focus;
    } cases[] = {
        {{S::Range, "", "10.0.0.1", "10.0.0.9"}, true, "", F::None},
        {{S::Range, "", "10.0.0.9", "10.0.0.9"}, true, "", F::None},
        {{S::Range, "", "10.0.0.9", "10.0.0.1"}, false, "Range Incorrect", F::From},
        // Compared as unsigned numbers: 128.x is above 127.x.
        {{S::Range, "", "127.255.255.255", "128.0.0.1"}, true, "", F::None},
        {{S::Range, "", "200.0.0.1", "100.0.0.1"}, false, "Range Incorrect", F::From},
        {{S::Directory, "LDAP://DC=example,DC=test", "", ""}, true, "", F::None},
        {{S::Directory, "  LDAP://DC=x  ", "", ""}, true, "", F::None},
        {{S::Directory, "   ", "", ""}, false, "The root needs to be in the LDAP tree", F::Root},
        {{S::Directory, "DC=example,DC=test", "", ""},
         false,
         "The root needs to be in the LDAP tree",
         F::Root},
        {{S::Neighbourhood, "", "", ""}, true, "", F::None},
    };
    for (const auto& c : cases) {
        const TFindPCsCheck check = CheckFindPCs(c.input);
        EXPECT_EQ(check.accepted, c.accepted) << c.input.from << c.input.root;
        EXPECT_EQ(check.message, c.message) << c.input.from << c.input.root;
        EXPECT_EQ(check.focus, c.focus) << c.input.from << c.input.root;
    }
}

TEST(FindPCsWindow, OpeningStateAndFindButton) {
    EXPECT_TRUE(FindEnabled({TScanStyle::Directory, "", "", ""}));
    EXPECT_TRUE(FindEnabled({TScanStyle::Neighbourhood, "", "", ""}));
    EXPECT_TRUE(FindEnabled({TScanStyle::Range, "", "10.0.0.1", "10.0.0.2"}));
    EXPECT_FALSE(FindEnabled({TScanStyle::Range, "", "0.0.0.0", "10.0.0.2"}));
    EXPECT_FALSE(FindEnabled({TScanStyle::Range, "", "10.0.0.1", "10.0.0"}));

    EXPECT_EQ(AddressEditorText("192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(AddressEditorText("192.168.1"), "0.0.0.0");
    EXPECT_EQ(AddressEditorText("host.example"), "0.0.0.0");

    // Saved style 1 becomes Range only when both saved addresses parse, and 2 becomes
    // Neighbourhood; 0 and any unknown value such as 7 fall back to Directory.
    EXPECT_EQ(InitialScanStyle(1, "10.0.0.1", "10.0.0.9"), TScanStyle::Range);
    EXPECT_EQ(InitialScanStyle(1, "10.0.0.1", "nonsense"), TScanStyle::Directory);
    EXPECT_EQ(InitialScanStyle(2, "", ""), TScanStyle::Neighbourhood);
    EXPECT_EQ(InitialScanStyle(0, "10.0.0.1", "10.0.0.9"), TScanStyle::Directory);
    EXPECT_EQ(InitialScanStyle(7, "", ""), TScanStyle::Directory);

    const struct {
        const char* domain_name;
        const char* root_box;
    } roots[] = {
        {"LDAP://DC=x", "LDAP://DC=x"},
        {"LDAPS://dc1.example.test/DC=x", "LDAPS://dc1.example.test/DC=x"},
        {"LDAPS://dc1.example.test:636", "LDAPS://dc1.example.test:636"},
        {"EXAMPLE", ""},
        {"ldaps://lower/DC=x", ""}, // the test is as written, in capitals
    };
    for (const auto& r : roots) {
        EXPECT_EQ(InitialRootText(r.domain_name), r.root_box) << r.domain_name;
        // An empty expected root box stands for IsLdapRoot returning false.
        EXPECT_EQ(IsLdapRoot(r.domain_name), *r.root_box != 0) << r.domain_name;
    }
}

// What a directory value must look like to become a PC's name.
TEST(DirectoryScan, ComputerNames) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"ws0001.example.test", true},
        {"WS-0001", true},
        {"LAB_PC", true},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {"", false},
        {"evil.example.test\n10.6.6.6 FORGED", false},
        {"pc\r", false},
        {"BAD NAME", false},
        {"pc\tname", false},
        {std::string("pc\0x", 4), false},
        {"pc;rm", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsComputerName(c.name), c.valid) << c.name;
    }
}

TDirectoryObject Child(const char* name, const char* object_class, bool advanced = false) {
    return {std::string("LDAP://") + name, name, object_class, advanced};
}

// Plain settings show OUs, containers and computers but hide users, groups and print queues.
// voUsers shows "User", so the class match ignores case, and hides computers, while voAny shows
// all. Advanced-only objects need AdvancedView. UseIgnores hides ForeignSecurityPrincipals, in any
// case, and builtinDomain unless AdvancedView is set, but not Schema.
TEST(DirectoryBrowser, AcceptChild) {
    TADBrowserSettings plain;
    TADBrowserSettings ignoring;
    ignoring.UseIgnores = true;
    TADBrowserSettings advanced = ignoring;
    advanced.AdvancedView = true;
    TADBrowserSettings users;
    users.ViewObjects = TViewObjects{}.Add(TViewObject::voUsers);
    TADBrowserSettings any;
    any.ViewObjects = TViewObjects{}.Add(TViewObject::voAny);
    const struct {
        const TADBrowserSettings* settings;
        TDirectoryObject child;
        bool shown;
    } cases[] = {
        {&plain, Child("OU=Sales", "organizationalUnit"), true},
        {&plain, Child("CN=PC1", "computer"), true},
        {&plain, Child("CN=Ann", "user"), false},
        {&plain, Child("CN=Admins", "group"), false},
        {&plain, Child("CN=Lab printer", "printQueue"), false},
        {&users, Child("CN=Ann", "User"), true},
        {&users, Child("CN=PC1", "computer"), false},
        {&any, Child("CN=Ann", "user"), true},
        {&plain, Child("CN=System", "container", true), false},
        {&advanced, Child("CN=System", "container", true), true},
        {&plain, Child("CN=ForeignSecurityPrincipals", "container"), true},
        {&ignoring, Child("CN=foreignsecurityprincipals", "container"), false},
        {&ignoring, Child("CN=Schema", "dMD"), true},
        {&ignoring, Child("CN=Builtin", "builtinDomain"), false},
        {&advanced, Child("CN=Builtin", "builtinDomain"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AcceptChild(*c.settings, c.child), c.shown) << c.child.name;
    }
}

// The class shown does not depend on list order: computer wins over user wherever it stands, a
// list of only "top" gives "top", and an empty list gives "".
TEST(DirectoryBrowser, MostSpecificClassAndEscapedNames) {
    using V = std::vector<std::string>;
    const struct {
        V classes;
        const char* shown;
    } classes[] = {
        {{"computer", "user", "top"}, "computer"},
        {{"top", "person", "organizationalPerson", "user", "computer"}, "computer"},
        {{"top", "person", "organizationalPerson", "user"}, "user"},
        {{"top", "person", "organizationalPerson", "contact"}, "contact"},
        {{"organizationalUnit", "directoryExtras"}, "organizationalUnit"},
        {{"top", "container"}, "container"},
        {{"top", "dMD"}, "dMD"},
        {{"top"}, "top"},
        {{}, ""},
    };
    for (const auto& c : classes) {
        EXPECT_EQ(MostSpecificClass(c.classes), c.shown) << c.shown;
    }
    // DisplayName drops the leading "XX=" and undoes escapes. A backslash before a character keeps
    // that character, hex pairs in either case become raw bytes (so \C3\A9 gives bytes 0xC3 0xA9),
    // and a lone trailing backslash is kept.
    const struct {
        const char* name;
        const char* shown;
    } names[] = {
        {"OU=Sales\\2C EMEA", "Sales, EMEA"}, {"OU=Sales\\, EMEA", "Sales, EMEA"},
        {"CN=Smith\\2c John", "Smith, John"}, {"CN=a\\+b\\=c\\\\d", "a+b=c\\d"},
        {"CN=Caf\\C3\\A9", "Caf\xc3\xa9"},    {"CN=\\#1", "#1"},
        {"CN=trailing\\", "trailing\\"},      {"CN=plain", "plain"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(DisplayName(n.name, "", false), n.shown) << n.name;
    }
}

// An OU gets an expand button unless the third argument is true; with the third argument true, a
// positive fourth argument gives even a user one. Leaf classes get none, and a computer gets one
// only when services are in view.
TEST(DirectoryBrowser, ExpandButtonNamesAndKinds) {
    TADBrowserSettings plain;
    TADBrowserSettings services;
    services.ViewObjects.Add(TViewObject::voServices);
    EXPECT_TRUE(HasChildren(plain, "organizationalUnit", false, 0));
    EXPECT_FALSE(HasChildren(plain, "organizationalUnit", true, 0));
    EXPECT_TRUE(HasChildren(plain, "user", true, 2));
    for (const char* leaf : {"user", "group", "service", "printer", "printQueue"}) {
        EXPECT_FALSE(HasChildren(plain, leaf, false, 0)) << leaf;
    }
    EXPECT_FALSE(HasChildren(plain, "computer", false, 0));
    EXPECT_TRUE(HasChildren(services, "computer", false, 0));

    // An empty name falls back to the path, and "LDAP:" and "WinNT:" get their provider titles
    // only when the third argument is true.
    EXPECT_EQ(DisplayName("OU=Sales", "LDAP://OU=Sales,DC=x", false), "Sales");
    EXPECT_EQ(DisplayName("CN=a=b", "", false), "a=b");
    EXPECT_EQ(DisplayName("", "LDAP://CN=broken", false), "LDAP://CN=broken");
    EXPECT_EQ(DisplayName("LDAP:", "LDAP:", true), "Active Directory");
    EXPECT_EQ(DisplayName("WinNT:", "WinNT:", true), "Windows NT Domains");
    EXPECT_EQ(DisplayName("LDAP:", "LDAP:", false), "LDAP:");

    const std::map<std::string, int> kinds{{"service", 8},  {"share", 7},   {"printQueue", 6},
                                           {"printer", 5},  {"contact", 4}, {"Group", 3},
                                           {"computer", 2}, {"user", 1},    {"container", 0}};
    for (const auto& [object_class, kind] : kinds) {
        EXPECT_EQ(ObjectKind(object_class), kind) << object_class;
    }
}

// The scheme is matched without regard to case, and LDAPS sets `ldaps`. Text up to the first "/"
// is the server unless an "=" comes before that "/". "LDAP:" alone is valid with neither server
// nor DN, but "LDAP:DC=x" is not.
TEST(DirectoryPaths, ParseFormatAndServerChoice) {
    const struct {
        const char* text;
        bool valid;
        bool ldaps;
        const char* server;
        const char* dn;
    } paths[] = {
        {"LDAP://DC=example,DC=test", true, false, "", "DC=example,DC=test"},
        {"LDAP://dc1.example.test/OU=PCs,DC=example,DC=test", true, false, "dc1.example.test",
         "OU=PCs,DC=example,DC=test"},
        {"LDAP://127.0.0.1:3890/DC=x", true, false, "127.0.0.1:3890", "DC=x"},
        {"LDAPS://dc1/DC=x", true, true, "dc1", "DC=x"},
        {"ldap://dc1.example.test", true, false, "dc1.example.test", ""},
        {"LDAP:", true, false, "", ""},
        {"LDAP://RootDSE", true, false, "", "RootDSE"},
        // A "/" inside the DN after the first "=" belongs to the DN.
        {"LDAP://OU=a/b,DC=x", true, false, "", "OU=a/b,DC=x"},
        {"DC=example", false, false, "", ""},
        {"LDAP:DC=x", false, false, "", ""},
    };
    for (const auto& p : paths) {
        const auto path = ParseLdapPath(p.text);
        ASSERT_EQ(path.has_value(), p.valid) << p.text;
        if (path) {
            EXPECT_EQ(path->ldaps, p.ldaps) << p.text;
            EXPECT_EQ(path->server, p.server) << p.text;
            EXPECT_EQ(path->dn, p.dn) << p.text;
        }
    }
    // With no server, no slash separates the scheme from the DN.
    EXPECT_EQ(FormatLdapPath({false, "dc1", "DC=x"}), "LDAP://dc1/DC=x");
    EXPECT_EQ(FormatLdapPath({true, "", "DC=x"}), "LDAPS://DC=x");

    const TLdapPath no_server{false, "", "DC=x"};
    const TLdapPath tls_no_server{true, "", "DC=x"};
    const TLdapPath named{false, "dc9:389", "DC=x"};
    const std::vector<std::string> srv{"dc1.example.test:389", "dc2.example.test:389"};
    EXPECT_EQ(ChooseDirectoryServer(named, "ldap://conf", srv), "ldap://dc9:389");
    EXPECT_EQ(ChooseDirectoryServer(no_server, "ldap://conf:389 ldap://other", srv),
              "ldap://conf:389");
    EXPECT_EQ(ChooseDirectoryServer(tls_no_server, "ldap://conf", srv), "ldaps://conf");
    EXPECT_EQ(ChooseDirectoryServer(no_server, "", srv), "ldap://dc1.example.test:389");
    EXPECT_EQ(ChooseDirectoryServer(no_server, "", {}), "ldap://localhost");
}

TEST(DirectoryScan, NamesFromComputerLines) {
    const std::map<std::string, std::string> dns{{"PC7", "10.0.0.7"}, {"PC8", "10.0.0.8"}};
    const std::map<std::string, std::string> reverse{{"10.0.0.7", "pc7.example.test"}};
    const auto names = ComputerNamesFromLines(
        {"dNSHostName: pc1.example.test", "cn: PC7", "cn: PC8", "cn: PC9", "CN: PC10",
         "something else"},
        [&](const std::string& name) {
            const auto it = dns.find(name);
            return it == dns.end() ? std::string() : it->second;
        },
        [&](const std::string& address) {
            const auto it = reverse.find(address);
            return it == reverse.end() ? std::string() : it->second;
        });
    EXPECT_EQ(names, (std::vector<std::string>{"pc1.example.test", "pc7.example.test", "PC8", "PC9",
                                               "PC10"}));
}

// The resolve order with DNS and the ARP table replaced; NetBIOS is tested against real peers.
TEST(ResolveOrder, AddressesNamesAndFallbacks) {
    std::vector<std::string> asked;
    TResolveSources sources;
    sources.resolve_host = [&](const std::string& name) {
        asked.push_back("dns " + name);
        return name == "pc1.example.test" || name == "PLAIN" ? std::string("10.0.0.1")
                                                             : std::string();
    };
    sources.lookup_mac = [&](const std::string& ip) {
        asked.push_back("arp " + ip);
        return ip == "10.0.0.1" ? std::string("02-00-00-00-00-01") : std::string();
    };
    const struct {
        const char* name;
        const char* ip;
        const char* mac;
        std::vector<std::string> asked;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", "Error", {"arp 10.0.0.5"}},
        {"\\\\10.0.0.1", "10.0.0.1", "02-00-00-00-00-01", {"arp 10.0.0.1"}},
        {"pc1.example.test",
         "10.0.0.1",
         "02-00-00-00-00-01",
         {"dns pc1.example.test", "arp 10.0.0.1"}},
        {"nowhere.example.test", "Error", "Error", {"dns nowhere.example.test"}},
        // No NetBIOS resolver: a plain name falls back to DNS.
        {"PLAIN", "10.0.0.1", "02-00-00-00-00-01", {"dns PLAIN", "arp 10.0.0.1"}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the lookups made for one name are compared in their order on
        // their own.
        asked.clear();
        const TResolvedAddresses resolved = ResolvePCAddresses(c.name, sources);
        EXPECT_EQ(resolved.ip, c.ip) << c.name;
        EXPECT_EQ(resolved.mac, c.mac) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

} // namespace
} // namespace glx
