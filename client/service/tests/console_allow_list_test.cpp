#include "client/service/client_service.h"
#include "client/service/client_settings.h"
#include "client/service/command_server.h"
#include "client/service/console_allow_list.h"
#include "client/service/tests/service_fixture.h"
#include "shared/protocol/protocol_error.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

// A resolver whose answers the test sets, counting the look-ups.
struct ScriptedResolver {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> answers;
    int lookups = 0;

    void Set(const std::string& name, std::vector<std::string> addresses) {
        std::lock_guard lock(mutex);
        answers[name] = std::move(addresses);
    }
    TConsoleAllowList::Resolver Seam() {
        return [this](const std::string& name) {
            std::lock_guard lock(mutex);
            ++lookups;
            const auto found = answers.find(name);
            return found == answers.end() ? std::vector<std::string>{} : found->second;
        };
    }
};

// Who gets in, by the settings' two lists ("Allowed Consoles" as the client parses it).
struct AdmitCase {
    const char* name;
    const char* allowed;    // "Allowed Consoles"
    const char* installing; // "Installing Console"
    const char* peer;
    bool admitted;
    TConsoleAllowList::Source source;
};

class AllowListAdmits : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(AllowListAdmits, ByTheListInForce) {
    const AdmitCase& c = GetParam();
    IniDocument ini;
    ini.WriteString("Settings", "Allowed Consoles", c.allowed);
    ini.WriteString("Settings", "Installing Console", c.installing);
    const ClientSettings settings = ClientSettings::Read(ini);
    ScriptedResolver resolver;
    resolver.Set("console.example", {"192.0.2.30"});
    TConsoleAllowList list(settings.allowed_consoles, settings.installing_console, resolver.Seam());
    list.Refresh();
    EXPECT_EQ(list.From(), c.source);
    EXPECT_EQ(list.Admits(c.peer), c.admitted) << c.peer;
}

using Source = TConsoleAllowList::Source;
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowListAdmits,
    ::testing::Values(
        AdmitCase{"listed_address", "192.0.2.10", "192.0.2.20", "192.0.2.10", true,
                  Source::AllowedConsoles},
        AdmitCase{"installer_not_listed", "192.0.2.10", "192.0.2.20", "192.0.2.20", false,
                  Source::AllowedConsoles},
        AdmitCase{"listed_name", "console.example", "", "192.0.2.30", true,
                  Source::AllowedConsoles},
        AdmitCase{"ipv6_written_differently", "2001:db8::0:1", "", "2001:db8::1", true,
                  Source::AllowedConsoles},
        AdmitCase{"stranger", "192.0.2.10", "", "198.51.100.7", false, Source::AllowedConsoles},
        AdmitCase{"loopback_with_a_console_named", "192.0.2.10", "", "127.0.0.1", true,
                  Source::AllowedConsoles},
        AdmitCase{"blank_list_means_the_installer", "; ", "192.0.2.20", "192.0.2.20", true,
                  Source::InstallingConsole},
        AdmitCase{"blank_list_is_not_everyone", "; ", "192.0.2.20", "198.51.100.7", false,
                  Source::InstallingConsole},
        AdmitCase{"empty_list_is_not_everyone", "", "console.example", "198.51.100.7", false,
                  Source::InstallingConsole},
        AdmitCase{"nobody_recorded_refuses_strangers", " ;, ", "", "198.51.100.7", false,
                  Source::Nobody},
        AdmitCase{"nobody_recorded_refuses_loopback", "", " ", "127.0.0.1", false, Source::Nobody},
        AdmitCase{"not_an_address", "192.0.2.10", "", "console.example", false,
                  Source::AllowedConsoles}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A peer is judged by the answer cached before it came: pointing a name elsewhere admits nobody
// new until the next resolution, and judging a peer never resolves anything.
TEST(ConsoleAllowList, RepointingANameAdmitsNobodyBeforeTheNextResolution) {
    ScriptedResolver resolver;
    resolver.Set("console.example", {"192.0.2.10"});
    TConsoleAllowList list({"console.example", "192.0.2.99"}, {}, resolver.Seam());
    EXPECT_FALSE(list.Admits("192.0.2.10")) << "not resolved yet";
    EXPECT_TRUE(list.Admits("192.0.2.99")) << "an address needs no resolution";
    list.Refresh();
    EXPECT_TRUE(list.Admits("192.0.2.10"));

    resolver.Set("console.example", {"198.51.100.7"}); // the attacker repoints the name
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(list.Admits("198.51.100.7"));
    }
    EXPECT_TRUE(list.Admits("192.0.2.10"));
    EXPECT_EQ(resolver.lookups, 1) << "refusals resolve nothing";

    list.Refresh();
    EXPECT_TRUE(list.Admits("198.51.100.7"));
    EXPECT_FALSE(list.Admits("192.0.2.10"));

    // A name that stops resolving keeps its last answer rather than locking its console out.
    resolver.Set("console.example", {});
    list.Refresh();
    EXPECT_TRUE(list.Admits("198.51.100.7"));
    EXPECT_EQ(list.Passes(), 3u);
}

// A resolver that does not answer until released (or a safety limit has passed).
struct BlockingResolver {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool answered = false;

    TConsoleAllowList::Resolver Seam() {
        return [this](const std::string&) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, 5s, [this] { return released; });
            answered = true;
            return std::vector<std::string>{"192.0.2.10"};
        };
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [this] { return entered; });
    }
    bool Answered() {
        std::lock_guard lock(mutex);
        return answered;
    }
};

// With a name in the list that does not resolve, an allowed console is greeted while the
// resolution still hangs: neither the start nor the accept path waits on it.
TEST_F(ServiceFixture, AConsolesGreetingNeverWaitsOnAResolution) {
    SetSetting("Settings", "Allowed Consoles", "hangs.example, 127.0.0.1");
    BlockingResolver resolver;
    TClientService::Options options;
    options.network = network_;
    service_ = std::make_unique<TClientService>(*pc_, clock_, std::move(options));
    service_->CommandServer()->SetResolver(resolver.Seam());
    service_->Start();
    ASSERT_TRUE(resolver.WaitEntered()) << "the names are resolved in the background";
    for (int i = 0; i < 3; ++i) {
        TcpConnection c = Connect();
        c.WriteLine("VER");
        EXPECT_EQ(c.ReadLine(), "3.2.0.1");
    }
    EXPECT_FALSE(resolver.Answered()) << "greeted while the resolution was still waiting";
    resolver.Release();
    DestroyService(); // before the resolver goes
}

// A blank list on a client that has no installing console recorded lets nobody in, loopback
// included, and says so at start.
TEST_F(ServiceFixture, ABlankListWithoutAnInstallerRefusesLoopbackToo) {
    SetSetting("Settings", "Allowed Consoles", "; ");
    SetSetting("Settings", "Installing Console", "");
    StartService();
    EXPECT_TRUE(LogHas("no installing console is recorded: every connection is refused"));
    ConnectOptions options;
    options.connection.readTimeout = 5s;
    TcpConnection c = ConnectTcp("127.0.0.1", service_->CommandPort(), options);
    EXPECT_THROW(c.ReadLine(), ProtocolError);
    // The refusal is logged on the accept thread, just after the socket is closed.
    const std::string refused = "Connection refused from 127.0.0.1: peer not allowed";
    for (int i = 0; i < 500 && !LogHas(refused); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(LogHas(refused));
}

// The console installs "GLXCli.ini"; the client finds it as Windows would, whatever the case.
TEST_F(ServiceFixture, TheSettingsTheConsoleInstalledAreReadWhateverTheNamesCase) {
    std::filesystem::remove(WindowsDir() / "GLXCli.INI");
    IniDocument ini;
    ini.WriteString("Settings", "Comms Port", "0");
    ini.WriteString("Settings", "Debug", "1");
    ini.WriteString("Settings", "Installing Console", "127.0.0.1");
    ASSERT_TRUE(ini.SaveToFile(WindowsDir() / "GLXCli.ini"));
    debug_ = false; // as the file says
    StartService();
    EXPECT_TRUE(LogHas("only the installing console 127.0.0.1 may connect"));
    TcpConnection c = Connect();
    c.WriteLine("VER");
    EXPECT_EQ(c.ReadLine(), "3.2.0.1");
}

} // namespace
} // namespace glx::testing
