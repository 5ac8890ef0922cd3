// The command server's authenticated channel: a client that holds the site key serves only a
// console that proves it holds the same key, from loopback too; every mode closes a connection
// that opens like an HTTP request.
#include "client/service/channel_setup.h"
#include "client/service/tests/service_fixture.h"
#include "shared/model/action_log.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/secure_channel.h"

#include <array>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

std::optional<ProtocolErrc> ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProtocolError& error) {
        return error.Code();
    }
    return std::nullopt;
}

SiteKey KeyOf(std::uint8_t fill) {
    std::array<std::uint8_t, kSiteKeyBytes> bytes{};
    bytes.fill(fill);
    return SiteKey(bytes);
}

class ChannelTest : public ServiceFixture {
protected:
    void GiveKey(const SiteKey& key) {
        std::string error;
        ASSERT_TRUE(WriteSiteKeyFile(WindowsDir() / kClientSiteKeyFile, key, error)) << error;
    }
    // A connection with the banner and version read; the third greeting line is returned in
    // `offer`.
    TcpConnection Open(std::string& offer) {
        ConnectOptions options;
        options.connection.readTimeout = 10s;
        TcpConnection c = ConnectTcp("127.0.0.1", service_->CommandPort(), options);
        EXPECT_EQ(c.ReadLine(), "Ombrix Greenlatch Client Service");
        EXPECT_EQ(c.ReadLine(), "Version: " + service_->VersionText());
        offer = c.ReadLine();
        return c;
    }
    TcpConnection OpenAuthenticated(const SiteKey& key) {
        std::string offer;
        TcpConnection c = Open(offer);
        EXPECT_TRUE(IsChannelOffer(offer)) << offer;
        AuthenticateAsInitiator(c, key, ChannelPurpose::Commands, offer, 10s);
        return c;
    }
    // True when the client closes the connection without a reply (a close with our lines still
    // unread arrives as a reset).
    static bool ClosedWithoutReply(TcpConnection& c) {
        try {
            const std::string line = c.ReadLine(5s);
            ADD_FAILURE() << "replied: " << line;
            return false;
        } catch (const ProtocolError& error) {
            return error.Code() == ProtocolErrc::PeerClosed ||
                   error.Code() == ProtocolErrc::Network;
        }
    }
    // What the dangerous commands would leave behind, checked after each refusal.
    void ExpectNothingHappened(ServiceStateCode service_before) {
        WaitForConnectionsToEnd();
        EXPECT_TRUE(pc_->State().powered_on);
        EXPECT_EQ(process_ended_, 0);
        EXPECT_EQ(pc_->Services().QueryServiceState("GLXCli"), service_before);
        EXPECT_TRUE(std::filesystem::exists(ActionLogFile())) << "the action log is kept";
        EXPECT_FALSE(std::filesystem::exists(WindowsDir() / "GLXCli.sch"));
    }
};

// What an unauthenticated peer sends after the greeting: the command line and what it carries.
struct RefusedCase {
    const char* name;
    std::vector<std::string> lines;
    const char* logged;
};

class UnauthenticatedTest : public ChannelTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UnauthenticatedTest, LoopbackGetsNothingServed) {
    GiveKey(KeyOf(1));
    StartService();
    ASSERT_TRUE(service_->ActionLog().LogAction(kActionSuspended));
    const ServiceStateCode service_before = pc_->Services().QueryServiceState("GLXCli");
    ASSERT_NE(service_before, ServiceStateCode::NotInstalled);
    std::string offer;
    TcpConnection c = Open(offer);
    EXPECT_TRUE(IsChannelOffer(offer));
    // One write: the client may close as soon as it has read the first line.
    c.WriteLines(GetParam().lines);
    EXPECT_TRUE(ClosedWithoutReply(c));
    ExpectNothingHappened(service_before);
    EXPECT_TRUE(LogHas(GetParam().logged)) << LogText();
}

const char* const kNotAuthenticated = "closed: it did not authenticate with the site key";
const char* const kHttp = "closed: it opened like an HTTP request";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnauthenticatedTest,
    ::testing::Values(
        RefusedCase{"PowerOff", {"POWEROFF"}, kNotAuthenticated},
        RefusedCase{"Uninstall", {"UNINSTALL"}, kNotAuthenticated},
        RefusedCase{"ConfigScheme", {"CONFIGSCHEME", "n", "d", "0"}, kNotAuthenticated},
        RefusedCase{"ClearEvents", {"CLEAR EVENTS"}, kNotAuthenticated},
        RefusedCase{"Test", {"TEST"}, kNotAuthenticated},
        RefusedCase{"ProofOfAnotherKey",
                    {"AUTH " + std::string(64, 'a') + " " + std::string(64, 'b'), "POWEROFF"},
                    kNotAuthenticated},
        RefusedCase{
            "HttpPost", {"POST / HTTP/1.1", "Host: 127.0.0.1:6960", "", "POWEROFF"}, kHttp}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ChannelTest, TheConsoleWithTheKeyIsServedAndEndsCleanly) {
    GiveKey(KeyOf(1));
    StartService();
    TcpConnection c = OpenAuthenticated(KeyOf(1));
    c.WriteLine("GETACTIVESCHEME");
    EXPECT_EQ(c.ReadLine(), "None");
    EXPECT_EQ(c.ReadLine(), "None");
    c.WriteLine("CONFIGSCHEME");
    c.WriteLine("name");
    c.WriteLine("description");
    c.WriteCountedLines(std::vector<std::string>{"[1]", "Name=Office"});
    EXPECT_EQ(c.ReadLine(), "OK");
    EXPECT_TRUE(std::filesystem::exists(WindowsDir() / "GLXCli.sch"));
    c.WriteLine("BYE");
    // The client's end frame: a clean end, not a cut.
    EXPECT_EQ(ErrorOf([&] { c.ReadLine(); }), ProtocolErrc::PeerClosed);
    WaitForConnectionsToEnd();
    EXPECT_FALSE(LogHas("Connection dropped"));
    EXPECT_TRUE(LogHas("Site key present: every command and the server synchronisation need "
                       "the authenticated channel"));
}

TEST_F(ChannelTest, PowerOffThroughTheChannelPowersOff) {
    GiveKey(KeyOf(1));
    StartService();
    TcpConnection c = OpenAuthenticated(KeyOf(1));
    c.WriteLine("POWEROFF");
    EXPECT_EQ(c.ReadLine(), "Sending Command");
    EXPECT_EQ(c.ReadLine(), "Command Sent");
    EXPECT_FALSE(pc_->State().powered_on);
}

TEST_F(ChannelTest, AConsoleWithAnotherKeyIsTurnedAway) {
    GiveKey(KeyOf(1));
    StartService();
    std::string offer;
    TcpConnection c = Open(offer);
    try {
        AuthenticateAsInitiator(c, KeyOf(2), ChannelPurpose::Commands, offer, 10s);
        ADD_FAILURE() << "the channel opened with another key";
    } catch (const ProtocolError& error) {
        EXPECT_EQ(error.Code(), ProtocolErrc::Authentication);
    }
    WaitForConnectionsToEnd();
    EXPECT_TRUE(LogHas(kNotAuthenticated));
}

// The file's access is narrowed before it is read: a copy that arrived readable by others (as
// a share's inherited rights leave it) is restricted, then used.
TEST_F(ChannelTest, TheKeyFileIsRestrictedAtStart) {
    GiveKey(KeyOf(1));
    std::filesystem::permissions(WindowsDir() / kClientSiteKeyFile,
                                 std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    StartService();
    EXPECT_TRUE(pc_->SecuredPaths().contains(WindowsDir() / kClientSiteKeyFile));
#ifndef _WIN32
    // Windows keeps no such bits (the real PC's access list is the platform's to test).
    const auto perms = std::filesystem::status(WindowsDir() / kClientSiteKeyFile).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
#endif
    TcpConnection c = OpenAuthenticated(KeyOf(1));
    c.WriteLine("VER");
    EXPECT_EQ(c.ReadLine(), service_->VersionText());
}

// The "Channel" setting against the key file: which greeting the console gets and whether the
// open protocol is served.
struct ModeCase {
    const char* name;
    const char* setting; // nullptr: not set
    bool key_file;
    bool offers;       // the greeting offers the channel
    bool serves_plain; // TEST without authentication is answered
    const char* logged;
};

class ChannelModeTest : public ChannelTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ChannelModeTest, SettingAndKeyFileChooseTheMode) {
    const auto& k = GetParam();
    if (k.key_file) {
        GiveKey(KeyOf(1));
    }
    if (k.setting != nullptr) {
        SetSetting("Settings", "Channel", k.setting);
    }
    StartService();
    std::string offer;
    TcpConnection c = Open(offer);
    EXPECT_EQ(IsChannelOffer(offer), k.offers) << offer;
    EXPECT_EQ(offer.empty(), !k.offers) << "the open protocol's greeting is unchanged";
    c.WriteLine("TEST");
    if (k.serves_plain) {
        EXPECT_EQ(c.ReadLine(), "Test OK");
    } else {
        EXPECT_TRUE(ClosedWithoutReply(c));
    }
    EXPECT_TRUE(LogHas(k.logged)) << LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelModeTest,
    ::testing::Values(ModeCase{"NoKey", nullptr, false, false, true,
                               "No site key: commands use the open"},
                      ModeCase{"Key", nullptr, true, true, false, "Site key present"},
                      ModeCase{"ClassicWithKey", "classic", true, false, true, "Channel=classic"},
                      ModeCase{"AuthenticatedWithoutKey", "authenticated", false, false, false,
                               "Channel=authenticated but there is no site key file"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The open protocol keeps its exchanges; only a first line that opens like an HTTP request
// closes the connection, and a later line of that form is an unknown line as before.
TEST_F(ChannelTest, ClassicModeClosesAnHttpPreludeOnly) {
    StartService();
    std::string offer;
    {
        TcpConnection c = Open(offer);
        c.WriteLines(std::vector<std::string>{"POST / HTTP/1.1", "POWEROFF"});
        EXPECT_TRUE(ClosedWithoutReply(c));
    }
    WaitForConnectionsToEnd();
    EXPECT_TRUE(pc_->State().powered_on);
    EXPECT_TRUE(LogHas(kHttp));
    TcpConnection c = Open(offer);
    c.WriteLine("TEST");
    c.WriteLine("GET / HTTP/1.1");
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK");
    EXPECT_EQ(c.ReadLine(), "Test OK");
}

} // namespace
} // namespace glx::testing
