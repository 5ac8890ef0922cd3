// The directory search and enumeration against a private slapd on loopback.
#include "console/discovery/browser_rules.h"
#include "console/discovery/directory.h"
#include "console/discovery/net_scan.h"
#include "console/discovery/tests/slapd_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace glx {
namespace {

class DirectoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        slapd_ = new testing::SlapdFixture;
        if (!slapd_->Start(skip_reason_)) {
            delete slapd_;
            slapd_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete slapd_;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!slapd_) {
            GTEST_SKIP() << skip_reason_;
        }
    }
    static TDirectoryOptions Options() {
        TDirectoryOptions options;
        // Never the machine's own configuration or DNS.
        options.configured_uri = slapd_->Uri();
        options.srv_hosts = std::vector<std::string>{};
        return options;
    }
    static std::string Root(const std::string& dn = testing::SlapdFixture::kBase) {
        return "LDAP://" + slapd_->Server() + "/" + dn;
    }

    static inline testing::SlapdFixture* slapd_ = nullptr;
    static inline std::string skip_reason_;
};

// More computers than the server gives without paging: all come, the one without a DNS name by
// its common name, the one with an oversized DNS name by its common name too; the referral is
// not followed and does not fail the search.
TEST_F(DirectoryTest, SearchPagesThroughEveryComputer) {
    for (const bool by_system_server : {false, true}) {
        SCOPED_TRACE(by_system_server ? "server from the configured URI" : "server in the path");
        TDirectory directory(Options());
        std::vector<std::string> lines;
        const std::string root =
            by_system_server ? std::string("LDAP://") + testing::SlapdFixture::kBase : Root();
        ASSERT_TRUE(directory.SearchComputers(root, lines)) << directory.LastErrorText();
        EXPECT_EQ(lines.size(), testing::SlapdFixture::kWorkstations + 3u);
        const std::set<std::string> unique(lines.begin(), lines.end());
        EXPECT_EQ(unique.size(), lines.size());
        EXPECT_TRUE(unique.count("dNSHostName: ws0001.example.test"));
        EXPECT_TRUE(unique.count("dNSHostName: ws0260.example.test"));
        EXPECT_TRUE(unique.count("dNSHostName: srv1.example.test"));
        EXPECT_TRUE(unique.count("cn: NODNS"));
        EXPECT_TRUE(unique.count("cn: BIGNAME"));
        EXPECT_EQ(directory.ServerUri(), slapd_->Uri());
    }
}

TEST_F(DirectoryTest, SearchBelowAnOrganisationalUnitAndWithCredentials) {
    TDirectoryOptions options = Options();
    options.user = testing::SlapdFixture::kAdminDn;
    options.password = testing::SlapdFixture::kAdminPassword;
    TDirectory directory(options);
    std::vector<std::string> lines;
    ASSERT_TRUE(directory.SearchComputers(Root("OU=Servers,DC=example,DC=test"), lines))
        << directory.LastErrorText();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"cn: BIGNAME", "cn: NODNS",
                                               "dNSHostName: srv1.example.test"}));
}

TEST_F(DirectoryTest, FailuresFindNothingAndSayWhy) {
    const struct {
        const char* what;
        std::string root;
        std::string user;
        std::string password;
        const char* code;
    } cases[] = {
        {"wrong password", Root(), testing::SlapdFixture::kAdminDn, "wrong", "Error Code: 49"},
        {"no such base", Root("OU=Nowhere,DC=example,DC=test"), "", "", "Error Code: 32"},
        {"nothing listens", "LDAP://127.0.0.1:9/DC=example,DC=test", "", "", "Error Code: -1"},
        {"not a path", "DC=example,DC=test", "", "", "Error Code: -9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDirectoryOptions options = Options();
        options.user = c.user;
        options.password = c.password;
        TDirectory directory(options);
        std::vector<std::string> lines;
        EXPECT_FALSE(directory.SearchComputers(c.root, lines));
        EXPECT_TRUE(lines.empty());
        int code = 0;
        std::string text;
        EXPECT_TRUE(directory.LastError(code, text));
        EXPECT_EQ(text.rfind(c.code, 0), 0u) << text;
        EXPECT_NE(text.find("Provider: LDAP Provider"), std::string::npos) << text;
        EXPECT_EQ(text.find("wrong"), std::string::npos) << "no password in the text";
    }
}

// LDAPS and StartTLS with the server's certificate checked against the given CA file; without it
// the system's CAs do not vouch for the test certificate and nothing is found.
TEST_F(DirectoryTest, TlsConnectionsCheckTheServersCertificate) {
    if (slapd_->TlsServer().empty()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const struct {
        const char* what;
        std::string root;
        bool start_tls;
        bool with_ca;
        bool found;
    } cases[] = {
        {"LDAPS", "LDAPS://" + slapd_->TlsServer() + "/OU=Servers,DC=example,DC=test", false, true,
         true},
        {"StartTLS", Root("OU=Servers,DC=example,DC=test"), true, true, true},
        {"LDAPS, unknown CA", "LDAPS://" + slapd_->TlsServer() + "/OU=Servers,DC=example,DC=test",
         false, false, false},
        {"StartTLS, unknown CA", Root("OU=Servers,DC=example,DC=test"), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDirectoryOptions options = Options();
        options.start_tls = c.start_tls;
        if (c.with_ca) {
            options.ca_file = slapd_->CaFile();
        }
        TDirectory directory(options);
        std::vector<std::string> lines;
        EXPECT_EQ(directory.SearchComputers(c.root, lines), c.found) << directory.LastErrorText();
        EXPECT_EQ(lines.size(), c.found ? 3u : 0u);
    }
}

TEST_F(DirectoryTest, RootDSEGivesTheDefaultNamingContext) {
    TDirectory directory(Options());
    EXPECT_EQ(directory.DefaultNamingContext(), testing::SlapdFixture::kBase);
    EXPECT_EQ(directory.DefaultNamingContext("LDAP://" + slapd_->Server()),
              testing::SlapdFixture::kBase);
    EXPECT_EQ(directory.ReadRootDSE("noSuchAttribute"), "");
}

TEST_F(DirectoryTest, EnumerationGivesTheContainersChildrenForTheBrowser) {
    TDirectory directory(Options());
    std::vector<TDirectoryObject> top;
    ASSERT_TRUE(
        directory.EnumerateContainer("LDAP://" + slapd_->Server(), [&](const TDirectoryObject& o) {
            top.push_back(o);
            return true;
        }));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].path, "LDAP://" + slapd_->Server() + "/dc=example,dc=test");

    std::vector<std::string> shown;
    TADBrowserSettings settings;
    ASSERT_TRUE(directory.EnumerateContainer(Root("OU=Servers,DC=example,DC=test"),
                                             [&](const TDirectoryObject& o) {
                                                 if (AcceptChild(settings, o)) {
                                                     shown.push_back(o.name + " " + o.object_class);
                                                 }
                                                 return true;
                                             }));
    std::sort(shown.begin(), shown.end());
    // The hidden OU is left out outside the advanced view (slapd writes the names' types in
    // lower case).
    EXPECT_EQ(shown, (std::vector<std::string>{"cn=BIGNAME computer", "cn=NODNS computer",
                                               "cn=SRV1 computer"}));

    int seen = 0;
    ASSERT_TRUE(directory.EnumerateContainer(Root("OU=Workstations,DC=example,DC=test"),
                                             [&](const TDirectoryObject&) { return ++seen < 5; }));
    EXPECT_EQ(seen, 5) << "the callback's false stops the enumeration";
    EXPECT_FALSE(directory.EnumerateContainer(Root("OU=Nowhere,DC=example,DC=test"),
                                              [](const TDirectoryObject&) { return true; }));
}

// The directory scan of the scan thread: the default naming context when "Domain Name" is not an
// LDAP path, names from the lines, progress and found steps per computer.
TEST_F(DirectoryTest, DirectoryScanFindsEveryComputer) {
    TScanSettings settings;
    settings.style = TScanStyle::Directory;
    settings.domain_name = "EXAMPLE"; // not an LDAP path: the RootDSE gives the root
    settings.directory = Options();
    TScanServices services;
    services.resolve_host = [](const std::string& name) {
        return name == "NODNS" ? std::string("10.9.9.9") : std::string();
    };
    services.reverse_lookup = [](TIPv4 a) {
        return a == *ParseIPv4("10.9.9.9") ? std::string("nodns.example.test") : std::string();
    };
    const std::atomic<bool> cancelled{false};
    TNetEnumThread scan(settings, services, cancelled);
    std::vector<std::string> found;
    int progress = 0;
    scan.OnProgress = [&](const std::string&) { ++progress; };
    scan.OnFound = [&](const std::string& name, const std::string& address) {
        EXPECT_EQ(address, "");
        found.push_back(name);
        return true;
    };
    scan.Run();
    EXPECT_EQ(scan.LastError(), "");
    EXPECT_EQ(found.size(), testing::SlapdFixture::kWorkstations + 3u);
    EXPECT_EQ(progress, static_cast<int>(found.size()));
    EXPECT_NE(std::find(found.begin(), found.end(), "nodns.example.test"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), "BIGNAME"), found.end());

    // A found handler that answers false stops the scan.
    TNetEnumThread stopped(settings, services, cancelled);
    int calls = 0;
    stopped.OnFound = [&](const std::string&, const std::string&) { return ++calls < 3; };
    stopped.Run();
    EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace glx
