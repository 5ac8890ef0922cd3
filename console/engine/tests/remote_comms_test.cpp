/*
 * Drives TRemoteCommsClass against ScriptedClient, a loopback server that answers each command
 * with a scripted handler and records what it received, and against a simulated PC running the
 * real client service. Together the tests cover version gating, reply parsing and error text,
 * deadlines, reconnection, cancellation, and the site-key channel. Each test points Host and Port
 * at the server before calling a command, and the connection is opened on the first command.
 */
#include "console/engine/remote_comms.h"
#include "console/engine/tests/scripted_client.h"
#include "console/engine/tests/sim_fleet.h"
#include "shared/model/action_log.h"
#include "shared/model/ini_document.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/protocol_error.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace glx::testing {
namespace {

// Deadlines short enough to keep the tests quick. The 200 ms MAC deadline is what ends the silent
// GETMAC test.
TCommsDeadlines ShortDeadlines() {
    TCommsDeadlines deadlines;
    deadlines.greeting = std::chrono::milliseconds(2000);
    deadlines.reply = std::chrono::milliseconds(2000);
    deadlines.macReply = std::chrono::milliseconds(200);
    return deadlines;
}

// Searches a copy of the commands the scripted client has recorded so far.
bool Sent(const ScriptedClient& client, const std::string& command) {
    const auto commands = client.Commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Installs a handler that first reads and discards the given number of argument lines, then writes
// each reply line. The lines are captured by value because the handler runs later, on the server's
// connection.
void ReplyLines(ScriptedClient& client, const std::string& command, std::vector<std::string> lines,
                int arguments = 0) {
    // Without reading the arguments, they would be taken as the next command, and an unknown
    // command drops the connection.
    client.On(command, [lines, arguments](TcpConnection& c) {
        for (int i = 0; i < arguments; ++i) {
            c.ReadLine();
        }
        for (const auto& line : lines) {
            c.WriteLine(line);
        }
    });
}

// The version line of the greeting decides which commands the client is sent.
struct VersionCase {
    // The line the client sends after its banner.
    std::string version_line;
    std::string expected_version;
    bool gets_mac;
    bool gets_events;
};

class VersionGate : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionGate, MinimumVersionsDecideWhatIsSent) {
    const VersionCase& c = GetParam();
    ScriptedClient client(c.version_line);
    ReplyLines(client, "GETMAC", {"00-11-22-33-44-55"});
    // EVENTS carries one argument, the value passed as GetEvents' third parameter.
    ReplyLines(client, "EVENTS", {"NONE"}, 1);
    TRemoteCommsClass comms(ShortDeadlines());
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();

    const std::string mac = comms.GetMacAddress();
    EXPECT_EQ(comms.ClientVersion(), c.expected_version);
    std::string reply, block;
    const bool events = comms.GetEvents(reply, block, 0);

    EXPECT_EQ(mac, c.gets_mac ? "00-11-22-33-44-55" : "");
    EXPECT_EQ(Sent(client, "GETMAC"), c.gets_mac);
    EXPECT_EQ(events, c.gets_events);
    EXPECT_EQ(Sent(client, "EVENTS"), c.gets_events);
    // GETMAC and EVENTS must share the one connection and its greeting.
    EXPECT_EQ(client.Connections(), 1) << "a second command must not read a second greeting";
}

INSTANTIATE_TEST_SUITE_P(Greetings, VersionGate,
                         ::testing::Values(VersionCase{"Version: 3.0.1.0", "3.0.1.0", true, true},
                                           VersionCase{"Version: 3.0.0.9", "3.0.0.9", true, false},
                                           VersionCase{"Version: 1.1.1.0", "1.1.1.0", false, false},
                                           VersionCase{"GLXCli 9.9.9.9", "GLXCli 9.9.9.9", false,
                                                       false},
                                           VersionCase{"Version: 3.2.0.1", "3.2.0.1", true, true}));

TEST(RemoteComms, EventsRepliesAndTheirOutcomes) {
    ScriptedClient client;
    int call = 0;
    client.On("EVENTS", [&call](TcpConnection& c) {
        // The first call sends 0 as "0", and the second sends "45306.5".
        EXPECT_EQ(c.ReadLine(), call == 0 ? "0" : "45306.5");
        if (call++ == 0) {
            c.WriteLine("NONE");
        } else {
            c.WriteLine("OK");
            // An OK reply carries a counted block, then a result line that decides the outcome.
            c.WriteCountedBlock(std::string_view("abc"));
            c.WriteLine("FAIL cannot delete the action log");
        }
    });
    TRemoteCommsClass comms(ShortDeadlines());
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    std::string reply, block;
    EXPECT_TRUE(comms.GetEvents(reply, block, 0));
    EXPECT_EQ(reply, "NONE");
    EXPECT_TRUE(block.empty());

    // The OK line and the block are still returned, but the trailing FAIL line makes the call fail
    // and becomes LastError.
    EXPECT_FALSE(comms.GetEvents(reply, block, 45306.5));
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(block, "abc");
    EXPECT_EQ(comms.LastError(), "FAIL cannot delete the action log");
}

TEST(RemoteComms, SchemeActivationFailureIsReported) {
    ScriptedClient client;
    client.On("CONFIGSCHEME", [](TcpConnection& c) {
        // CONFIGSCHEME carries two argument lines, then the counted scheme lines.
        c.ReadLine();
        c.ReadLine();
        c.ReadCountedLines();
        c.WriteLine("OK");
    });
    ReplyLines(client, "ACTIVATESCHEME", {"Scheme to Activate Not found"}, 1);
    TRemoteCommsClass comms(ShortDeadlines());
    std::vector<std::string> log;
    comms.OnLog = [&log](const std::string& line) { log.push_back(line); };
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    EXPECT_FALSE(comms.SendScheme("All", "All Schemes", {"[1]", "Name=Office"}));
    // A failed activation is prefixed "Failed Activating Scheme: ". The log's first line marks the
    // start of the send and its last line carries the bad reply.
    EXPECT_EQ(comms.LastError(), "Failed Activating Scheme: Scheme to Activate Not found");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "--> RemoteComms: Sending CONFIGSCHEME details...");
    EXPECT_EQ(log.back(), "--> RemoteComms: Error with response from ActivateScheme command - "
                          "result was: Scheme to Activate Not found");
}

TEST(RemoteComms, RefusedSchemeIsNotActivatedAndJobsFailureIsWrapped) {
    ScriptedClient client;
    client.On("CONFIGSCHEME", [](TcpConnection& c) {
        c.ReadLine();
        c.ReadLine();
        c.ReadCountedLines();
        // Any reply other than OK refuses the scheme.
        c.WriteLine("Disk full");
    });
    client.On("CONFIGJOBS", [](TcpConnection& c) {
        c.ReadCountedLines();
        c.WriteLine("No");
    });
    TRemoteCommsClass comms(ShortDeadlines());
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    EXPECT_FALSE(comms.SendScheme("All", "All Schemes", {""}));
    EXPECT_EQ(comms.LastError(), "Failed Setting Scheme: Disk full");
    // A refused scheme stops SendScheme before it activates anything. No handler is set for
    // ACTIVATESCHEME, so sending it would also drop the connection.
    EXPECT_FALSE(Sent(client, "ACTIVATESCHEME"));
    EXPECT_FALSE(comms.SendJobs({"[Jobs]", "0 Frequency=1"}));
    // The jobs reply is wrapped the same way, with its own prefix.
    EXPECT_EQ(comms.LastError(), "Failed Setting Jobs: No");
}

TEST(RemoteComms, SilentMacReplyEndsAtItsDeadlineAndTheNextCommandReconnects) {
    ScriptedClient client;
    client.On("GETMAC", [](TcpConnection&) {}); // a client without a MAC answers nothing
    ReplyLines(client, "GETACTIVESCHEME", {"None", "None"});
    ReplyLines(client, "SUSPENDSTATE", {"3", "0"});
    TRemoteCommsClass comms(ShortDeadlines());
    comms.NoneText = "(none)";
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    // The silent reply runs out after the 200 ms MAC deadline and gives an empty MAC.
    EXPECT_EQ(comms.GetMacAddress(), "");
    std::string name, description;
    ASSERT_TRUE(comms.GetActiveScheme(name, description));
    // "None" from the client is shown as NoneText.
    EXPECT_EQ(name, "(none)");
    EXPECT_EQ(description, "(none)");
    std::int32_t state = 0;
    bool supported = true;
    ASSERT_TRUE(comms.GetSuspendState(state, supported));
    EXPECT_EQ(state, 3);
    // The second suspend-state line is 0, so the call reports suspend as not supported.
    EXPECT_FALSE(supported);
    // The timed-out connection is dropped. GETACTIVESCHEME opens a second one, and SUSPENDSTATE
    // reuses it.
    EXPECT_EQ(client.Connections(), 2);
}

TEST(RemoteComms, UnreachableClientSendsNothing) {
    ScriptedClient client;
    const std::uint16_t port = client.Port();
    TRemoteCommsClass comms(ShortDeadlines());
    comms.Host = "127.0.0.1";
    // The next port, wrapping to 1 after 65535, on which nothing is taken to listen.
    comms.Port = static_cast<std::uint16_t>(port == 65535 ? 1 : port + 1);
    std::string name, description;
    EXPECT_FALSE(comms.GetActiveScheme(name, description));
    // rfind from position 0 is a prefix check.
    EXPECT_EQ(comms.LastError().rfind("Cannot establish connection (", 0), 0u) << comms.LastError();
    EXPECT_EQ(comms.GetMacAddress(), "");
}

TEST(RemoteComms, CancelFromAnotherThreadEndsABlockedRead) {
    ScriptedClient client;
    // The handler blocks reading a line the console never sends, so the console's read waits with
    // it.
    client.On("GETACTIVESCHEME", [](TcpConnection& c) { c.ReadLine(); }); // never answers
    TCommsDeadlines deadlines;                                            // the real 30 s
    TRemoteCommsClass comms(deadlines);
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    ASSERT_TRUE(comms.Connect());
    std::thread canceller([&comms, &client] {
        // Cancel once the command has reached the client, so the read is really blocked.
        for (int i = 0; i < 5000 && !Sent(client, "GETACTIVESCHEME"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        comms.Cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    std::string name, description;
    EXPECT_FALSE(comms.GetActiveScheme(name, description));
    canceller.join();
    // Well under the 30 s reply deadline, so only Cancel can have ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Cancellation lasts: the same object refuses to connect again.
    EXPECT_FALSE(comms.Connect());
}

// The whole conversation against a real client service on a simulated PC.
TEST(RemoteComms, ConversationWithARealClient) {
    FakeClock clock;
    SimFleet fleet(clock, 1);
    ASSERT_EQ(fleet.Count(), 1);
    // Two actions are logged 30 minutes apart on the fake clock. The events check below expects
    // exactly one of them, the suspension.
    ASSERT_TRUE(fleet.Service(0).ActionLog().LogAction(kActionSuspended));
    clock.Advance(std::chrono::minutes(30));
    ASSERT_TRUE(fleet.Service(0).ActionLog().LogAction(kActionWokenUp));

    TRemoteCommsClass comms(ShortDeadlines());
    comms.Host = fleet.Address(0);
    comms.Port = fleet.Port();
    const std::vector<std::string> week{"[1]", "Name=Office", "Desc=Office hours", "[1 Tasks]"};
    ASSERT_TRUE(comms.SendScheme("All", "All Schemes", week)) << comms.LastError();
    EXPECT_EQ(comms.ClientVersion(), fleet.Service(0).VersionText());

    IniDocument received;
    ASSERT_TRUE(received.LoadFromFile(fleet.WeekFile(0)));
    // The scheme lines reach the PC's week file unchanged.
    EXPECT_EQ(received.ToLines(), week);

    ASSERT_TRUE(comms.SendJobs({"[Jobs]", "0 Frequency=2"}));
    std::string name, description;
    ASSERT_TRUE(comms.GetActiveScheme(name, description));
    EXPECT_EQ(name, "Office"); // the test clock's day is a Monday

    std::string reply, block;
    ASSERT_TRUE(comms.GetEvents(reply, block, 0)) << comms.LastError();
    ASSERT_EQ(reply, "OK");
    TActionLogReader reader;
    reader.LoadFromStream(block);
    ASSERT_TRUE(reader.IsValid());
    // The block parses as an action log.
    ASSERT_EQ(reader.Actions().size(), 1u);
    EXPECT_EQ(reader.Actions()[0].ActionCode, kActionSuspended);
    EXPECT_TRUE(comms.GetEvents(reply, block, 0));
    EXPECT_EQ(reply, "NONE") << "collected events are removed from the client";
}

// A client installed with the site key: the console speaks to it through the channel when it
// holds the same key, and says plainly why it cannot otherwise.
struct KeyCase {
    const char* name;
    // nullopt means the console holds no key. Otherwise it is the fill byte of the console's key.
    std::optional<std::uint8_t> console_key;
    bool served;
    const char* error;
};

class ConsoleKeyTest : public ::testing::TestWithParam<KeyCase> {};

// A key of kSiteKeyBytes bytes, each set to fill, so that keys built with different fills differ.
SiteKey FilledKey(std::uint8_t fill) {
    std::array<std::uint8_t, kSiteKeyBytes> bytes{};
    bytes.fill(fill);
    return SiteKey(bytes);
}

TEST_P(ConsoleKeyTest, TheChannelIsUsedOrTheReasonGiven) {
    const KeyCase& k = GetParam();
    ScriptedClient client;
    // The client's key is built with fill 1, and only the SameKey case matches it.
    client.RequireKey(FilledKey(1));
    ReplyLines(client, "GETACTIVESCHEME", {"Office", "Weekdays"});
    TCommsDeadlines deadlines = ShortDeadlines();
    if (k.console_key) {
        deadlines.site_key = std::make_shared<const SiteKey>(FilledKey(*k.console_key));
    }
    TRemoteCommsClass comms(deadlines);
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    std::string name, description;
    EXPECT_EQ(comms.GetActiveScheme(name, description), k.served);
    EXPECT_EQ(comms.Authenticated(), k.served);
    if (k.served) {
        EXPECT_EQ(name, "Office");
        EXPECT_EQ(description, "Weekdays");
    } else {
        // The console got the greeting and was not refused outright. The key check failed, and the
        // command was never sent.
        EXPECT_TRUE(comms.Greeted());
        EXPECT_FALSE(comms.Refused());
        EXPECT_NE(comms.LastError().find(k.error), std::string::npos) << comms.LastError();
        EXPECT_FALSE(Sent(client, "GETACTIVESCHEME"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleKeyTest,
    ::testing::Values(KeyCase{"SameKey", 1, true, ""},
                      KeyCase{"NoKey", std::nullopt, false,
                              "accepts only consoles that hold this site's key, and this console "
                              "has none"},
                      KeyCase{"AnotherSitesKey", 2, false,
                              "did not accept this console's site key"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A console with the key still speaks the open protocol to a client without one.
TEST(RemoteComms, AConsoleWithTheKeySpeaksOpenlyToAClientWithoutOne) {
    ScriptedClient client;
    ReplyLines(client, "GETACTIVESCHEME", {"Office", "Weekdays"});
    TCommsDeadlines deadlines = ShortDeadlines();
    deadlines.site_key = std::make_shared<const SiteKey>(FilledKey(1));
    TRemoteCommsClass comms(deadlines);
    comms.Host = "127.0.0.1";
    comms.Port = client.Port();
    std::string name, description;
    EXPECT_TRUE(comms.GetActiveScheme(name, description));
    // No key is offered in the greeting, so the open protocol is used and nothing is
    // authenticated.
    EXPECT_FALSE(comms.Authenticated());
    EXPECT_EQ(name, "Office");
}

} // namespace
} // namespace glx::testing
