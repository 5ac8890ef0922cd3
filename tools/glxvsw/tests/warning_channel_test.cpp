/*
 * Tests the warning channel piece by piece and end to end. TWarningConversation turns the
 * service's reply lines into events. The parameterized reply cases feed each set of replies both
 * whole and one byte at a time, and both ways must give the same events. Further tests cover the
 * idle-time helpers, the warning text, command-line and port parsing, and SessionIdleTime. The
 * ConversationWithTheService fixture runs the same conversation over a real loopback connection to
 * the service under test. It reads back one line per expected reply, so every round stays in step
 * with its answers. On builds other than Windows, an Xvfb server started by the test itself shows
 * that a real X idle time can be read.
 */
#include "tools/glxvsw/session_idle.h"
#include "tools/glxvsw/tests/warning_service_fixture.h"
#include "tools/glxvsw/warning_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace glx::testing {
namespace {

using namespace std::chrono_literals;
using Kind = WarningChannelEvent::Kind;
using Events = std::vector<WarningChannelEvent>;

// The exact line the conversation must see before it sends any round. Every conversation in these
// tests starts with it.
constexpr const char* kGreeting = "Ombrix Greenlatch Client Service\r\n";
// These tests never parse the status line. They only compare it whole against the text of Status
// events.
const std::string kStatus = "\"Office\",\"Weekdays\",\"18:30:00\",\"15\",\"ShutDown\",\"FALSE\","
                            "\"FALSE\",\"FALSE\"";

// A greeted conversation with one round sent.
TWarningConversation Greeted() {
    // Round(42) must already produce bytes right after the greeting. Any test that starts here
    // therefore has the four replies of one round due.
    TWarningConversation conversation;
    EXPECT_EQ(conversation.Receive(kGreeting), Events{{Kind::Greeted}});
    EXPECT_FALSE(conversation.Round(42).empty());
    return conversation;
}

// The replies to one round: "IAMHERE", "IDLETIME:", "SHUTDOWN-STATUS" (two lines).
std::string Replies(const std::string& idle_reply, const std::string& warning_line) {
    // IKNOW answers IAMHERE, the idle reply answers IDLETIME, and SHUTDOWN-STATUS takes two lines:
    // the status line and the warning's "seconds,seconds" pair.
    return "IKNOW\r\n" + idle_reply + "\r\n" + kStatus + "\r\n" + warning_line + "\r\n";
}

struct ReplyCase {
    std::string name;
    std::string replies;
    Events events;
};

std::vector<ReplyCase> ReplyCases() {
    const WarningChannelEvent status{Kind::Status, 0, kStatus};
    const WarningChannelEvent reset{Kind::ResetIdle};
    // In these cases a warning comes only from a line with two numeric fields whose first is zero
    // or more. "OK: RESET" yields ResetIdle ahead of the status because its line arrives earlier.
    return {
        {"ThirtyMinutes", Replies("OK", "1500,1500"), {status, {Kind::WarningDue, 1500}}},
        {"FiveMinutes", Replies("OK", "290,290"), {status, {Kind::WarningDue, 290}}},
        {"AtZero", Replies("OK", "0,0"), {status, {Kind::WarningDue, 0}}},
        {"NotAWarning", Replies("OK", "-1,1490"), {status}},
        {"NoNextTask", Replies("OK", "-1,-1"), {status}},
        {"NotNumbers", Replies("OK", "soon,1"), {status}},
        {"OneField", Replies("OK", "300"), {status}},
        {"Reset", Replies("OK: RESET", "-1,5000"), {reset, status}},
        // Replies ended by a line feed alone are read the same.
        {"LinesEndedByLineFeedOnly",
         "IKNOW\nOK\n" + kStatus + "\n1200,1200\n",
         {status, {Kind::WarningDue, 1200}}},
    };
}

class ConversationReplies : public ::testing::TestWithParam<ReplyCase> {};

// Each reply is read as the answer to the request it belongs to, however the bytes arrive.
TEST_P(ConversationReplies, AreMatchedToTheirRequests) {
    const ReplyCase& c = GetParam();
    // The whole set of replies arrives in one Receive call, and the parser must not count the
    // connection as broken.
    TWarningConversation whole = Greeted();
    EXPECT_EQ(whole.Receive(c.replies), c.events);
    EXPECT_FALSE(whole.Broken());

    // Feeding the same bytes one at a time must give the same events in the same order. The parser
    // therefore has to keep a partial line across calls, including a CR waiting for its LF.
    TWarningConversation fragmented = Greeted();
    Events events;
    for (char byte : c.replies) {
        for (auto& event : fragmented.Receive(std::string_view(&byte, 1))) {
            events.push_back(std::move(event));
        }
    }
    EXPECT_EQ(events, c.events);
}

// Each case's name becomes its test name, so names must stay letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ConversationReplies, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& test) { return test.param.name; });

// The launch token leads the first round of each connection, once.
TEST(WarningConversation, PresentsTheTokenFirstOnEachConnection) {
    TWarningConversation conversation;
    conversation.SetToken("0A1B");
    for (int connection = 0; connection < 2; ++connection) {
        // Restart stands in for a new connection. The token must go out again on each one, the
        // first included.
        conversation.Restart();
        conversation.Receive(kGreeting);
        const std::string first = conversation.Round(5);
        // rfind from position 0 checks that the round starts with the token line, immediately
        // followed by IAMHERE.
        EXPECT_EQ(first.rfind("TOKEN:0A1B\r\nIAMHERE\r\n", 0), 0u) << first;
        // A second round on the same connection carries no token.
        EXPECT_EQ(conversation.Round(5).find("TOKEN"), std::string::npos);
        // Its "OK" is taken as its answer: the round's replies still find their requests.
        EXPECT_EQ(conversation.Receive("OK\r\n" + Replies("OK", "290,290")),
                  (Events{{Kind::Status, 0, kStatus}, {Kind::WarningDue, 290}}));
    }
}

TEST(WarningConversation, SendsRoundsOnlyAfterTheGreeting) {
    TWarningConversation conversation;
    // Before the greeting, Round returns nothing, so a service that has not spoken yet is never
    // written to.
    EXPECT_EQ(conversation.Round(10), "");
    // Half of the greeting gives no event until the rest of its line arrives.
    EXPECT_EQ(conversation.Receive("Ombrix Greenlatch"), Events{});
    EXPECT_FALSE(conversation.Greeted());
    EXPECT_EQ(conversation.Receive(" Client Service\r\n"), Events{{Kind::Greeted}});
    // The idle time from Round goes into the IDLETIME line as a plain number of seconds.
    EXPECT_EQ(conversation.Round(10), "IAMHERE\r\nIDLETIME:10\r\nSHUTDOWN-STATUS\r\n");
    // An idle time that cannot be measured is reported as none at all.
    EXPECT_EQ(conversation.Round(std::nullopt), "IAMHERE\r\nIDLETIME:0\r\nSHUTDOWN-STATUS\r\n");
    // Restart forgets the greeting as well, so each new connection must be greeted again before
    // any round is sent.
    conversation.Restart();
    EXPECT_FALSE(conversation.Greeted());
    EXPECT_EQ(conversation.Round(10), "");
}

TEST(WarningConversation, NoticesAStalledOrMisbehavingService) {
    TWarningConversation stalled = Greeted(); // 4 replies due
    // Three more rounds make 16 replies due, which is not yet stalled. The fourth round makes 20
    // and crosses the limit.
    for (int round = 0; round < 3; ++round) {
        stalled.Round(1);
    }
    EXPECT_FALSE(stalled.Stalled()) << "16 replies due";
    stalled.Round(1);
    EXPECT_TRUE(stalled.Stalled());
    // Eight replies arrive, leaving 12 due, which is back under the limit.
    stalled.Receive(Replies("OK", "-1,1") + Replies("OK", "-1,1"));
    EXPECT_FALSE(stalled.Stalled()) << "the service caught up";

    TWarningConversation flooded = Greeted();
    // kMaxReplyBytes + 2 bytes with no line end exceed the reply limit. They give no events, and
    // the conversation is marked broken instead of buffering without end.
    EXPECT_EQ(flooded.Receive(std::string(TWarningConversation::kMaxReplyBytes + 2, 'x')),
              Events{});
    EXPECT_TRUE(flooded.Broken());
    EXPECT_EQ(flooded.Round(1), "") << "nothing more on a broken connection";
    // Only Restart clears the broken state.
    flooded.Restart();
    EXPECT_FALSE(flooded.Broken());
}

TEST(IdleTime, UnmeasurableOrNegativeIsReportedAsNoIdleTime) {
    // A reading that cannot be measured and a negative one both become 0.
    EXPECT_EQ(IdleTimeToReport(std::nullopt), 0);
    EXPECT_EQ(IdleTimeToReport(-5), 0);
    EXPECT_EQ(IdleTimeToReport(0), 0);
    EXPECT_EQ(IdleTimeToReport(600), 600);
}

TEST(IdleTime, AResetCapsTheReportAtTheTimeSinceIt) {
    // Time points sit at a fixed base, so the differences below are exact.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    IdleReportCounter counter;
    EXPECT_EQ(counter.Report(900, t0), 900);
    // Without a reset, a reading passes through unchanged, and an unmeasurable one stays nothing
    // rather than turning into 0.
    EXPECT_EQ(counter.Report(std::nullopt, t0), std::nullopt);
    counter.Reset(t0);
    // Right after Reset the report is capped at the time since the reset: 0 s here, and 30 s at t0
    // + 30s, even though the session says 900.
    EXPECT_EQ(counter.Report(900, t0), 0);
    EXPECT_EQ(counter.Report(900, t0 + 30s), 30);
    // A reading below the cap passes through: min(12, 30) = 12.
    EXPECT_EQ(counter.Report(12, t0 + 30s), 12) << "input after the reset counts";
    EXPECT_EQ(counter.Report(std::nullopt, t0 + 30s), std::nullopt);
}

TEST(IdleTime, TickDistancesSurviveTheCounterWrapping) {
    // (61999 − 1000) ms = 60999 ms, which truncates to 60 s.
    EXPECT_EQ(SecondsBetweenTicks(1000, 61999), 60);
    // 4096 ms up to the wrap plus 8192 ms after it.
    EXPECT_EQ(SecondsBetweenTicks(0xFFFFF000u, 0x00002000u), 12); // 12288 ms across the wrap
    EXPECT_EQ(SecondsBetweenTicks(5000, 5000), 0);
}

TEST(WarningText, CountsWholeMinutesRoundedUp) {
    // Minutes are rounded up: 1500 s is exactly 25, 290 s gives 5, 60 s takes the singular, and a
    // negative time shows 0.
    EXPECT_EQ(WarningText(1500), "This computer will be powered down in 25 minutes unless it is "
                                 "in use.");
    EXPECT_EQ(WarningText(290), "This computer will be powered down in 5 minutes unless it is "
                                "in use.");
    EXPECT_EQ(WarningText(60), "This computer will be powered down in 1 minute unless it is "
                               "in use.");
    EXPECT_EQ(WarningText(-1), "This computer will be powered down in 0 minutes unless it is "
                               "in use.");
}

TEST(WarningProgramOptions, CommandLineAndPort) {
    struct Case {
        std::vector<std::string> arguments;
        bool terminate;
        int port;
    };
    // Only a lone /TERMINATE, in either letter case, sets terminate. Here a port over 65535, a
    // port with letters, or a missing value all leave port 0.
    const Case cases[] = {
        {{}, false, 0},
        {{"/TERMINATE"}, true, 0},
        {{"/terminate"}, true, 0},
        {{"--port", "7001"}, false, 7001},
        {{"--port", "70000"}, false, 0},
        {{"--port", "12ab"}, false, 0},
        {{"--port"}, false, 0},
        {{"TERMINATE"}, false, 0},
    };
    for (const Case& c : cases) {
        const WarningProgramOptions options = ParseWarningProgramArguments(c.arguments);
        EXPECT_EQ(options.terminate, c.terminate) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(options.port, c.port) << ::testing::PrintToString(c.arguments);
    }

    // A random folder name keeps parallel runs from sharing one GLXCli.INI.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("glxvsw_port_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    // With no command-line port and no INI file, the default 6940 applies.
    EXPECT_EQ(WarningChannelPort({}, folder), 6940) << "no GLXCli.INI";
    IniDocument ini;
    ini.WriteString("Settings", "Comms2ndPort", "7123");
    ASSERT_TRUE(ini.SaveToFile(folder / "GLXCli.INI"));
    EXPECT_EQ(WarningChannelPort({}, folder), 7123);
    // A nonzero port from the command line is used even though the INI names another.
    EXPECT_EQ(WarningChannelPort({false, 7001}, folder), 7001) << "the command line wins";
    ini.WriteString("Settings", "Comms2ndPort", "99999");
    ASSERT_TRUE(ini.SaveToFile(folder / "GLXCli.INI"));
    // An INI port out of range falls back to 6940, not to 0.
    EXPECT_EQ(WarningChannelPort({}, folder), 6940);
    std::filesystem::remove_all(folder);
}

// The conversation against the client service's own warning server over loopback, with a blocking
// connection as the transport.
class ConversationWithTheService : public WarningServiceFixture {
protected:
    // A connection as the warning program the service started, presenting its launch token
    // (or, `with_token` false, as any other local program).
    void Open(bool with_token = true) {
        ConnectOptions options;
        // A reply that never comes fails the test after 10 s instead of hanging it.
        options.connection.readTimeout = 10s;
        connection_.emplace(ConnectTcp("127.0.0.1", service_->WarningPort(), options));
        // The service speaks first. Its greeting must give Greeted before any round is sent.
        ASSERT_EQ(Feed(connection_->ReadLine()), Events{{Kind::Greeted}});
        if (with_token) {
            ASSERT_FALSE(LaunchToken().empty());
            conversation_.SetToken(LaunchToken());
            // The service answers the token line with an extra line, so the next Round reads five
            // lines, not four.
            token_reply_due_ = true;
        }
    }
    // Puts back the CRLF that closes each line for the parser.
    Events Feed(const std::string& line) { return conversation_.Receive(line + "\r\n"); }
    // One round with this idle time: the events of its four reply lines.
    Events Round(std::optional<int> idle) {
        connection_->WriteBytes(conversation_.Round(idle));
        Events events;
        // The line count must match the replies exactly. Reading too few would shift every later
        // reply onto the wrong request.
        const int lines = token_reply_due_ ? 5 : 4;
        token_reply_due_ = false;
        for (int i = 0; i < lines; ++i) {
            for (auto& event : Feed(connection_->ReadLine())) {
                events.push_back(std::move(event));
            }
        }
        return events;
    }
    // Returns the seconds of the first WarningDue event, or nothing if there is none.
    static std::optional<int> WarningIn(const Events& events) {
        for (const auto& event : events) {
            if (event.kind == Kind::WarningDue) {
                return event.seconds;
            }
        }
        return std::nullopt;
    }
    bool IdleGatePasses(int minutes) {
        // IsIdleEnough also writes a seconds value, which these tests ignore. Only whether the
        // gate passes matters.
        std::int32_t seconds = 0;
        return service_->IsIdleEnough(minutes, seconds);
    }

    TWarningConversation conversation_;
    std::optional<TcpConnection> connection_;
    bool token_reply_due_ = false;
};

// A local program that was not started by the service (so has no token) cannot make the PC look
// idle; the warning program with the token can.
TEST_F(ConversationWithTheService, IdleTimeCountsOnlyWithTheLaunchToken) {
    StartWithUser();
    SetNextTask(2000);
    // The service's own count before any report. It stays under a minute because the user has only
    // just been set.
    const std::int32_t before = service_->Idle.IdleSeconds; // what the ticks since logon counted
    ASSERT_LT(before, 60);
    Open(false);
    // A round without the token that claims a day of idleness.
    connection_->WriteBytes(conversation_.Round(86400));
    connection_->WriteLine("VER"); // the first reply: the round got none
    // The version reply comes first, which shows the round's requests got no answers. The idle
    // count is unchanged and the gate stays shut.
    EXPECT_EQ(connection_->ReadLine(), service_->VersionText());
    EXPECT_EQ(service_->Idle.IdleSeconds, before);
    EXPECT_FALSE(IdleGatePasses(1));

    // A fresh conversation on a new connection, this time presenting the token.
    conversation_.Restart();
    Open();
    Round(86400);
    // With the token the same claim is taken, and a single idle minute is enough to pass the gate.
    EXPECT_EQ(service_->Idle.IdleSeconds, 86400);
    EXPECT_TRUE(IdleGatePasses(1));
}

TEST_F(ConversationWithTheService, ReportsIdleTimeAndShowsEachWarningOnce) {
    StartWithUser();
    Open();
    SetNextTask(2000);
    // 600 idle seconds with the next task 2000 s away give a status and no warning.
    Events events = Round(600);
    EXPECT_EQ(WarningIn(events), std::nullopt) << "too early for a warning";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Status);
    EXPECT_NE(events[0].text.find("\"18:30:00\""), std::string::npos) << events[0].text;
    EXPECT_EQ(service_->Idle.IdleSeconds, 600);
    EXPECT_EQ(service_->WarningServer().IamHereLimit.load(), 15);
    EXPECT_TRUE(IdleGatePasses(10)) << "10 idle minutes measured";

    struct Step {
        std::int32_t seconds;
        std::optional<int> shown;
    };
    for (const Step& step :
         {Step{1500, 1500}, Step{1490, std::nullopt}, Step{290, 290}, Step{280, std::nullopt}}) {
        SetNextTask(step.seconds);
        EXPECT_EQ(WarningIn(Round(5)), step.shown) << step.seconds;
    }

    // Where the idle time cannot be measured the gate stays shut.
    Round(std::nullopt);
    // Unmeasurable idle time is sent as IDLETIME:0, so the service's count drops to 0.
    EXPECT_EQ(service_->Idle.IdleSeconds, 0);
    EXPECT_FALSE(IdleGatePasses(1));
}

TEST_F(ConversationWithTheService, AResumeRestartsTheIdleCountOnce) {
    StartWithUser();
    Open();
    Round(100);
    // A resume broadcast, which Pump lets the service handle before the next round.
    pc_->Broadcast(static_cast<std::uint32_t>(PowerEvent::ResumeSuspend));
    Pump();
    const WarningChannelEvent reset(Kind::ResetIdle);
    const auto has_reset = [&](const Events& events) {
        return std::find(events.begin(), events.end(), reset) != events.end();
    };
    // The next round carries the reset. The round after it does not, so the reset is sent once per
    // resume.
    EXPECT_TRUE(has_reset(Round(100)));
    EXPECT_FALSE(has_reset(Round(100)));
}

TEST(SessionIdleTime, SaysPlainlyWhenItCannotMeasure) {
#ifdef _WIN32
    // The system's last-input time is always there on Windows.
    SessionIdleTime idle;
    const auto seconds = idle.IdleSeconds();
    ASSERT_TRUE(seconds.has_value()) << idle.Unavailable();
    EXPECT_GE(*seconds, 0);
    EXPECT_EQ(idle.Unavailable(), "");
#else
    // An empty name rather than nullptr, so DISPLAY from the environment is ignored.
    SessionIdleTime no_display("");
    EXPECT_EQ(no_display.IdleSeconds(), std::nullopt);
    EXPECT_EQ(no_display.Unavailable(), "there is no X display (DISPLAY is not set)");
    // A display nobody serves (the socket folder is local).
    SessionIdleTime gone(":64999");
    EXPECT_EQ(gone.IdleSeconds(), std::nullopt);
    EXPECT_EQ(gone.Unavailable(), "the X display :64999 cannot be opened");
#endif
}

#ifndef _WIN32
// An X server of the test's own (Xvfb on a display it picks itself, no TCP), ended by its PID.
class OwnXServer {
public:
    // With -displayfd, Xvfb picks a free display itself and writes its number to the pipe's write
    // end once it is ready.
    OwnXServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(), "-nolisten", "tcp",
                              "-screen", "0",          "64x64x24", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
        }
        // The write end is closed here so that an Xvfb that dies without writing shows up as end
        // of file rather than a wait on an open pipe.
        close(fds[1]);
        // Xvfb writes its display number once it accepts connections: wait at most 20 s.
        pollfd ready{fds[0], POLLIN, 0};
        char text[16] = {};
        // A failed spawn, poll or read leaves display_ empty, which the test reports as Xvfb not
        // starting.
        if (pid_ > 0 && poll(&ready, 1, 20000) == 1 && read(fds[0], text, sizeof(text) - 1) > 0) {
            // atoi stops at the newline after the display number.
            display_ = std::string(":") + std::to_string(std::atoi(text));
        }
        close(fds[0]);
    }
    ~OwnXServer() {
        if (pid_ > 0) {
            // waitpid after SIGTERM reaps the child, so no zombie is left behind.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(SessionIdleTime, ReadsTheXServersIdleTime) {
    OwnXServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb (Debian package xvfb) did not start";
    SessionIdleTime idle(server.Display().c_str());
    const auto seconds = idle.IdleSeconds();
    ASSERT_TRUE(seconds.has_value()) << idle.Unavailable();
    // Nobody has touched this server since it started a moment ago.
    EXPECT_GE(*seconds, 0);
    // A server that has just started reports a small idle time. 120 s leaves room for a slow
    // start.
    EXPECT_LT(*seconds, 120);
    EXPECT_EQ(idle.Unavailable(), "");
}
#endif

} // namespace
} // namespace glx::testing
