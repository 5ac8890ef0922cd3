// The directory search and enumeration against a private slapd on loopback.
#include "console/discovery/browser_rules.h"
#include "console/discovery/directory.h"
#include "console/discovery/net_scan.h"
#include "console/discovery/tests/slapd_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace glx {
namespace {

// Scans here never ask the machine's name servers: common names stay as they are.
TScanServices NoNameLookups() {
    TScanServices services;
    services.resolve_host = [](const std::string&) { return std::string(); };
    services.reverse_lookup = [](TIPv4) { return std::string(); };
    return services;
}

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
        // The plain port offers StartTLS: the test's certificate must be vouched for.
        if (!slapd_->TlsServer().empty()) {
            options.ca_file = slapd_->CaFile();
        }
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
        TStartTls start_tls;
        bool with_ca;
        bool found;
    } cases[] = {
        {"LDAPS", "LDAPS://" + slapd_->TlsServer() + "/OU=Servers,DC=example,DC=test",
         TStartTls::Off, true, true},
        {"StartTLS", Root("OU=Servers,DC=example,DC=test"), TStartTls::Required, true, true},
        {"StartTLS offered", Root("OU=Servers,DC=example,DC=test"), TStartTls::WhenOffered, true,
         true},
        {"LDAPS, unknown CA", "LDAPS://" + slapd_->TlsServer() + "/OU=Servers,DC=example,DC=test",
         TStartTls::Off, false, false},
        // A StartTLS that fails does not go on in clear.
        {"StartTLS, unknown CA", Root("OU=Servers,DC=example,DC=test"), TStartTls::Required, false,
         false},
        {"StartTLS offered, unknown CA", Root("OU=Servers,DC=example,DC=test"),
         TStartTls::WhenOffered, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDirectoryOptions options = Options();
        options.start_tls = c.start_tls;
        options.ca_file = c.with_ca ? slapd_->CaFile() : std::string();
        TDirectory directory(options);
        std::vector<std::string> lines;
        EXPECT_EQ(directory.SearchComputers(c.root, lines), c.found) << directory.LastErrorText();
        EXPECT_EQ(lines.size(), c.found ? 3u : 0u);
        EXPECT_EQ(directory.Encrypted(), c.found);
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

// Roots that name the directory by LDAPS or by its server alone are searched as given: an LDAPS
// root never falls back to the system's server over plain LDAP, and a server-only root searches
// below that server's default naming context.
TEST_F(DirectoryTest, LdapsAndServerOnlyRootsAreSearchedAsGiven) {
    if (slapd_->TlsServer().empty()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const std::size_t all = testing::SlapdFixture::kWorkstations + 3u;
    const struct {
        const char* what;
        std::string root;
        std::size_t found;
    } cases[] = {
        {"LDAPS below an OU", "LDAPS://" + slapd_->TlsServer() + "/OU=Servers,DC=example,DC=test",
         3},
        {"server only", "LDAP://" + slapd_->Server(), all},
        {"LDAPS server only", "LDAPS://" + slapd_->TlsServer(), all},
        {"LDAPS server only, trailing slash", "LDAPS://" + slapd_->TlsServer() + "/", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TScanSettings settings;
        settings.style = TScanStyle::Directory;
        settings.domain_name = c.root;
        settings.directory = Options();
        settings.directory.user = testing::SlapdFixture::kAdminDn;
        settings.directory.password = testing::SlapdFixture::kAdminPassword;
        // The password never goes out in clear here: LDAPS, or StartTLS on the plain port.
        settings.directory.refuse_clear_binds = true;
        TScanServices services = NoNameLookups();
        services.default_naming_context = [] { return std::string("OU=Nowhere"); };
        const std::atomic<bool> cancelled{false};
        TNetEnumThread scan(settings, services, cancelled);
        std::size_t found = 0;
        scan.OnFound = [&](const std::string&, const std::string&) { return ++found > 0; };
        scan.Run();
        EXPECT_EQ(scan.LastError(), "");
        EXPECT_EQ(found, c.found);
        EXPECT_TRUE(scan.Notes().empty()) << scan.Notes().front();
    }
}

// A server that holds paged searches to its size limit too (slapd's default): the search stops
// with the server's words and what came before, never as a complete answer; the scan says so.
// Container listings are paged, so a container with more children than the limit is read whole.
TEST_F(DirectoryTest, SizeLimitIsPagedPastOrReported) {
    TDirectory directory(Options());
    std::size_t children = 0;
    ASSERT_TRUE(directory.EnumerateContainer(Root("OU=Workstations,DC=example,DC=test"),
                                             [&](const TDirectoryObject&) {
                                                 ++children;
                                                 return true;
                                             }))
        << directory.LastErrorText();
    EXPECT_EQ(children, std::size_t{testing::SlapdFixture::kWorkstations});

    testing::SlapdFixture limited;
    std::string why;
    ASSERT_TRUE(limited.Start(why, testing::SlapdFixture::kWorkstations, "", true)) << why;
    TDirectoryOptions options = Options();
    options.configured_uri = limited.Uri();
    options.ca_file = limited.CaFile();
    const std::string root = "LDAP://" + limited.Server() + "/" + testing::SlapdFixture::kBase;
    TDirectory search(options);
    std::vector<std::string> lines;
    EXPECT_FALSE(search.SearchComputers(root, lines));
    EXPECT_EQ(lines.size(), 150u);
    EXPECT_EQ(search.LastErrorText().rfind("Error Code: 4 - ", 0), 0u) << search.LastErrorText();
    EXPECT_NE(search.LastErrorText().find("Size limit exceeded"), std::string::npos);
    EXPECT_FALSE(search.EnumerateContainer("LDAP://" + limited.Server() +
                                               "/OU=Workstations,DC=example,DC=test",
                                           [](const TDirectoryObject&) { return true; }));

    TScanSettings settings;
    settings.style = TScanStyle::Directory;
    settings.domain_name = root;
    settings.directory = options;
    const std::atomic<bool> cancelled{false};
    TNetEnumThread scan(settings, NoNameLookups(), cancelled);
    std::size_t found = 0;
    bool done = false;
    scan.OnFound = [&](const std::string&, const std::string&) { return ++found > 0; };
    scan.OnDone = [&] { done = true; };
    scan.Run();
    EXPECT_EQ(found, 150u);
    EXPECT_TRUE(done);
    EXPECT_NE(scan.LastError().find("Size limit exceeded"), std::string::npos) << scan.LastError();
}

// A simple bind with a password over a connection that is not encrypted: asked first (and
// refused on No), refused outright by the setting, said afterwards; encrypted connections and
// anonymous binds are not asked about.
TEST_F(DirectoryTest, ClearTextBindsAreAskedOrRefused) {
    if (slapd_->TlsServer().empty()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const std::string plain = Root("OU=Servers,DC=example,DC=test");
    const std::string ldaps = "LDAPS://" + slapd_->TlsServer() + "/OU=Servers,DC=example,DC=test";
    const struct {
        const char* what;
        std::string root;
        TStartTls start_tls;
        bool with_password;
        bool refuse;
        bool answer; // to the question
        bool asked;
        bool found;
        bool warned;
    } cases[] = {
        {"StartTLS offered", plain, TStartTls::WhenOffered, true, true, false, false, true, false},
        {"LDAPS", ldaps, TStartTls::Off, true, true, false, false, true, false},
        {"clear, Yes", plain, TStartTls::Off, true, false, true, true, true, true},
        {"clear, No", plain, TStartTls::Off, true, false, false, true, false, false},
        {"clear, refused by the setting", plain, TStartTls::Off, true, true, true, false, false,
         false},
        {"clear, anonymous", plain, TStartTls::Off, false, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDirectoryOptions options = Options();
        options.start_tls = c.start_tls;
        if (c.with_password) {
            options.user = testing::SlapdFixture::kAdminDn;
            options.password = testing::SlapdFixture::kAdminPassword;
        }
        options.refuse_clear_binds = c.refuse;
        int asked = 0;
        options.confirm_clear_bind = [&](const std::string& uri, const std::string& user) {
            ++asked;
            EXPECT_EQ(uri, slapd_->Uri());
            EXPECT_EQ(user, testing::SlapdFixture::kAdminDn);
            return c.answer;
        };
        TDirectory directory(options);
        std::vector<std::string> lines;
        EXPECT_EQ(directory.SearchComputers(c.root, lines), c.found) << directory.LastErrorText();
        EXPECT_EQ(asked, c.asked ? 1 : 0);
        EXPECT_EQ(directory.ClearBindWarning().empty(), !c.warned);
        if (!c.found) {
            EXPECT_EQ(directory.LastErrorText().rfind("Error Code: 13 - ", 0), 0u)
                << directory.LastErrorText();
            EXPECT_EQ(directory.LastErrorText().find(testing::SlapdFixture::kAdminPassword),
                      std::string::npos);
        }
    }
}

// Entries a real directory may hold: a DNS name with a line break in it and a common name with a
// blank are refused with their DN named (never printed or stored); a computer stored as
// "computer, user, top" is a computer; an escaped name reads as the user typed it.
TEST_F(DirectoryTest, OddEntriesAreRefusedOrShownAsMeant) {
    const std::string odd =
        "dn: OU=Odd,DC=example,DC=test\nobjectClass: organizationalUnit\nou: Odd\n\n"
        // dNSHostName "evil.example.test\n10.6.6.6 FORGED"
        "dn: CN=FORGED,OU=Odd,DC=example,DC=test\nobjectClass: computer\ncn: FORGED\n"
        "dNSHostName:: ZXZpbC5leGFtcGxlLnRlc3QKMTAuNi42LjYgRk9SR0VE\n\n"
        "dn: CN=BAD NAME,OU=Odd,DC=example,DC=test\nobjectClass: computer\ncn: BAD NAME\n\n"
        "dn: CN=DESK1,OU=Odd,DC=example,DC=test\nobjectClass: computer\nobjectClass: user\n"
        "objectClass: top\ncn: DESK1\ndNSHostName: desk1.example.test\n\n"
        "dn: OU=Sales\\2C EMEA,OU=Odd,DC=example,DC=test\nobjectClass: organizationalUnit\n"
        "ou: Sales, EMEA\n\n";
    testing::SlapdFixture slapd;
    std::string why;
    ASSERT_TRUE(slapd.Start(why, 1, odd)) << why;
    TDirectoryOptions options = Options();
    options.configured_uri = slapd.Uri();
    options.ca_file = slapd.CaFile();
    const std::string root = "LDAP://" + slapd.Server() + "/OU=Odd,DC=example,DC=test";

    TDirectory directory(options);
    std::vector<std::string> lines;
    ASSERT_TRUE(directory.SearchComputers(root, lines)) << directory.LastErrorText();
    EXPECT_EQ(lines, (std::vector<std::string>{"dNSHostName: desk1.example.test"}));
    std::vector<std::string> refused = directory.Refused();
    std::sort(refused.begin(), refused.end());
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].rfind("cn=BAD NAME,ou=Odd,dc=example,dc=test: its cn ", 0), 0u)
        << refused[0];
    EXPECT_EQ(refused[1].rfind("cn=FORGED,ou=Odd,dc=example,dc=test: its dNSHostName ", 0), 0u)
        << refused[1];
    for (const std::string& text : refused) {
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }

    std::map<std::string, std::string> shown; // display name: class
    TADBrowserSettings settings;
    settings.ViewObjects = TViewObjects{}.Add(TViewObject::voAny);
    ASSERT_TRUE(directory.EnumerateContainer(root, [&](const TDirectoryObject& o) {
        shown[DisplayName(o.name, o.path, false)] = o.object_class;
        return true;
    })) << directory.LastErrorText();
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{"BAD NAME", "computer"},
                                                         {"DESK1", "computer"},
                                                         {"FORGED", "computer"},
                                                         {"Sales, EMEA", "organizationalUnit"}}));
    EXPECT_EQ(ObjectKind(shown["DESK1"]), 2);
}

// The common names of a directory search are resolved on a few threads of their own: the scan
// says which name it checks before its lookup ends, and a cancel is seen while a name server
// does not answer.
TEST(DirectoryScanNames, ProgressAndCancelWhileNamesResolve) {
    struct Lookups {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        int running = 0;
        int most_running = 0;
    };
    auto lookups = std::make_shared<Lookups>();
    TScanSettings settings;
    settings.style = TScanStyle::Directory;
    settings.domain_name = "LDAP://directory.test/DC=example,DC=test";
    TScanServices services;
    services.resolver_threads = 4;
    services.search_directory = [](const std::string&, std::vector<std::string>& lines,
                                   std::vector<std::string>&, std::string&,
                                   const std::function<bool()>&) {
        for (int i = 0; i < 20; ++i) {
            lines.push_back("cn: PC" + std::to_string(i));
        }
        return true;
    };
    // A name server that does not answer until the test lets it (at the latest after a minute).
    services.resolve_host = [lookups](const std::string&) {
        std::unique_lock lock(lookups->mutex);
        lookups->most_running = std::max(lookups->most_running, ++lookups->running);
        lookups->released.wait_for(lock, std::chrono::minutes(1), [&] { return lookups->open; });
        --lookups->running;
        return std::string();
    };
    std::atomic<bool> cancelled{false};
    TNetEnumThread scan(settings, services, cancelled);
    std::mutex mutex;
    std::vector<std::string> checking;
    scan.OnProgress = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        checking.push_back(text);
    };
    scan.Start();
    // The first name is shown while its lookup hangs.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!checking.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(checking, (std::vector<std::string>{"PC0"}));
    }
    cancelled = true;
    scan.Wait(); // ends although no lookup has answered
    {
        std::lock_guard lock(lookups->mutex);
        EXPECT_GT(lookups->running, 0) << "the scan ended while lookups still hang";
        EXPECT_LE(lookups->most_running, 4);
        lookups->open = true;
    }
    lookups->released.notify_all();
}

} // namespace
} // namespace glx
