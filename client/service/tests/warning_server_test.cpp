/*
 * Exercises the warning server through a full TClientService. The fixture swaps in a power layer
 * whose next task the test scripts through a shared Script, and a launcher that records each start
 * instead of running anything. Tests read the launch token back from the recorded environment and
 * present it on a loopback connection. They then check the replies, the once-only 30- and 5-minute
 * warnings, the per-connection request limit, listening only while a user is logged on, and the
 * relaunch watch driven by housekeeping ticks. StartWithUser must run before ConnectPeer, which
 * needs the listening port and a recorded token.
 */
#include "client/service/tests/service_fixture.h"
#include "client/service/warning_server.h"
#include "shared/protocol/protocol_error.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

// A power layer whose next task and seconds left the test sets.
class ScriptedPowerLayer final : public ClientPowerLayer {
public:
    // The test thread writes this state while the server's connection threads read it through
    // NextTask and GetSecondsToShutDown, so every access takes the mutex.
    struct Script {
        std::mutex mutex;
        NextTaskStatus status;
        std::int32_t seconds = -1;
    };
    explicit ScriptedPowerLayer(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void Attach(TClientService&) override {}
    void Detach() override {}
    void LoadDailyTasks() override {}
    void CheckDailyTasks() override {}
    void DailyTimerTimer() override {}
    NextTaskStatus NextTask() override {
        std::lock_guard lock(script_->mutex);
        return script_->status;
    }
    std::int32_t GetSecondsToShutDown() override {
        std::lock_guard lock(script_->mutex);
        // An invalid next task reads as -1 seconds, whatever seconds holds; ShutdownWarningLine
        // counts -1 as inside the 5-minute window, as NoNextTaskAndWarningsOffGiveNoWarning shows.
        return script_->status.valid ? script_->seconds : -1;
    }
    void WriteSchemeToProfiles(const std::vector<std::string>&) override {}
    void SwapWithActiveScheme(const std::string&) override {}
    int DoActivateWindowsPowerScheme(const std::string&) override { return 2; }
    bool ApplyPowerPlan(const std::string&) override { return true; }
    std::vector<SchemeNameEntry> GetSchemeNames(bool) override { return {}; }
    std::optional<std::vector<std::string>> GetSchemeSettings(const std::string&) override {
        return std::nullopt;
    }
    void LoadJobs() override {}
    void ReloadJobsAfterConfigure() override {}
    DefragStart StartDefrag() override { return {}; }

private:
    std::shared_ptr<Script> script_;
};

// One recorded start: the program's file name only, its command-line parameters and the extra
// environment the launcher was handed.
struct Launch {
    std::string program;
    std::string parameters;
    std::vector<std::pair<std::string, std::string>> environment;
};

// A service with a scripted next task, a recording launcher and the warning server on a free
// loopback port once the user has logged on.
class WarningServerTest : public ServiceFixture {
protected:
    // Builds and starts the service with warnings on or off in the week file, then logs a user on
    // and waits for the first logon check, after which the warning server listens. A fatal
    // assertion here only returns from this helper, so the test body still runs after a failed
    // start.
    void StartWithUser(bool warnings_on) {
        // Port 0 lets the listener take a free port, which is read back through WarningPort().
        SetSetting("Settings", "Comms2ndPort", "0");
        IniDocument week;
        // Section "1" is the one ReadWarningsSetting reads on each watch tick that decides on a
        // start.
        week.WriteString("1", "ShowVisibleWarnings", warnings_on ? "1" : "0");
        ASSERT_TRUE(week.SaveToFile(WindowsDir() / "GLXCli.sch"));
        TClientService::Options options;
        options.power_layer = std::make_unique<ScriptedPowerLayer>(script_);
        options.network = network_;
        // Records the start and reports success, so WatchWarningProgram logs a successful launch
        // and the token stored by Launch stays the one to present.
        options.launch_in_user_session =
            [this](const std::filesystem::path& program, const std::string& parameters,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   std::string&) {
                std::lock_guard lock(launches_mutex_);
                launches_.push_back({program.filename().string(), parameters, environment});
                return true;
            };
        SetSetting("Settings", "Debug", "1");
        service_ = std::make_unique<TClientService>(*pc_, clock_, std::move(options));
        service_->Start();
        EXPECT_EQ(service_->WarningPort(), 0) << "listens only while a user is logged on";
        pc_->UpdateState([](SimPcState& s) { s.user = "alice"; });
        AdvanceAndPump(30s); // the logon sensor's first test
        ASSERT_TRUE(service_->UserLoggedOn);
        ASSERT_NE(service_->WarningPort(), 0);
        // Set directly so the warning tests do not depend on whether a watch tick has already read
        // the setting from the week file.
        service_->WarningsEnabled = warnings_on;
    }

    // A connection to the warning server with its greeting read; as the warning program the
    // service started last, it presents that start's token.
    TcpConnection ConnectPeer(bool present_token = true) {
        ConnectOptions options;
        // A reply that never comes fails the read after 10 s instead of hanging the test.
        options.connection.readTimeout = 10s;
        TcpConnection c = ConnectTcp("127.0.0.1", service_->WarningPort(), options);
        EXPECT_EQ(c.ReadLine(), "Ombrix Greenlatch Client Service");
        if (present_token) {
            // Presenting the token is what lets reports through and makes the connection live; the
            // tests of unauthenticated peers pass false.
            c.WriteLine("TOKEN:" + LastToken());
            EXPECT_EQ(c.ReadLine(), "OK");
        }
        return c;
    }

    // The token in the environment of the last start of the warning program.
    std::string LastToken() {
        std::lock_guard lock(launches_mutex_);
        // The newest start comes first. /TERMINATE starts carry no token and are passed over, so
        // the result is the token Launch stored last.
        for (auto launch = launches_.rbegin(); launch != launches_.rend(); ++launch) {
            for (const auto& [name, value] : launch->environment) {
                if (name == "GLXVSW_TOKEN") {
                    return value;
                }
            }
        }
        ADD_FAILURE() << "no start handed a token";
        return {};
    }

    // Only valid and seconds change; the other status fields keep their values.
    void SetNextTask(std::int32_t seconds, bool valid = true) {
        std::lock_guard lock(script_->mutex);
        script_->status.valid = valid;
        script_->seconds = seconds;
    }

    std::vector<Launch> Launches() {
        std::lock_guard lock(launches_mutex_);
        return launches_;
    }

    std::shared_ptr<ScriptedPowerLayer::Script> script_ =
        std::make_shared<ScriptedPowerLayer::Script>();
    std::mutex launches_mutex_;
    std::vector<Launch> launches_;
};

TEST(ParseIdleSeconds, AcceptsOnlyAWholeNumber) {
    EXPECT_EQ(ParseIdleSeconds("120"), 120);
    // Leading spaces are skipped and a plus accepted, although from_chars alone refuses the plus.
    EXPECT_EQ(ParseIdleSeconds("  -5"), -5);
    EXPECT_EQ(ParseIdleSeconds("+7"), 7);
    EXPECT_EQ(ParseIdleSeconds("2147483647"), 2147483647);
    // Traced through ParseIdleSeconds: "12X" and "1.5" stop from_chars early and "0X10" stops
    // after the 0. "1 2" leaves " 2" unread, "2147483648" is out of range for int32, "+-1" is
    // refused once the plus is stripped, and a string of spaces has no first non-space.
    for (const char* bad : {"", " ", "12X", "1 2", "2147483648", "+-1", "0X10", "1.5"}) {
        EXPECT_EQ(ParseIdleSeconds(bad), std::nullopt) << bad;
    }
}

// The warning line over the connection: one 30-minute and one 5-minute warning per next task.
TEST_F(WarningServerTest, ThirtyAndFiveMinuteWarningsAreSentOnceEach) {
    StartWithUser(true);
    TcpConnection c = ConnectPeer();
    struct Case {
        std::int32_t seconds;
        bool valid;
        const char* line;
    };
    // Traced through ShutdownWarningLine: 2000 is above 1800. 1500 lies in (300, 1800] and takes
    // the 30-minute flag, while 1490 finds it taken and is above 300. 290 takes the 5-minute flag,
    // and 280 and 0 find both flags taken and get -1 first.
    const Case cases[] = {
        {2000, true, "-1,2000"}, // too early for any warning
        {1500, true, "1500,1500"}, {1490, true, "-1,1490"}, {290, true, "290,290"},
        {280, true, "-1,280"},     {0, true, "-1,0"},
    };
    for (const Case& k : cases) {
        SetNextTask(k.seconds, k.valid);
        c.WriteLine("SHUTDOWN-STATUS");
        // The scheme status line comes first; only the warning line is checked.
        c.ReadLine(); // the status line
        EXPECT_EQ(c.ReadLine(), k.line) << k.seconds;
    }
    EXPECT_TRUE(LogHas("Sent 30min shutdown status seconds count to GLXVSW: 1500"));
    EXPECT_TRUE(LogHas("Sent 5min shutdown seconds count to GLXVSW: 290"));
    EXPECT_TRUE(LogHas("-1,280 both standard messages already sent - ignore more"));
}

TEST_F(WarningServerTest, NoNextTaskAndWarningsOffGiveNoWarning) {
    StartWithUser(true);
    TcpConnection c = ConnectPeer();
    SetNextTask(0, false);
    c.WriteLine("shutdown-status");
    // The fixed placeholder fields of GatherSchemeData for an invalid task; the command is matched
    // in lower case too.
    EXPECT_EQ(c.ReadLine(), "\"Unknown\",\"Unknown\",\"00:00\",\"0\",\"Not applicable\","
                            "\"False\",\"False\",\"False\"");
    // Trace: an invalid task gives -1 seconds, which is at most 300, so the 5-minute branch
    // answers "-1,-1" and sets Warn5Sent.
    EXPECT_EQ(c.ReadLine(), "-1,-1");
    EXPECT_TRUE(service_->Warn5Sent) << "no next task counts as the 5-minute warning";
    EXPECT_FALSE(service_->Warn30Sent);

    // With warnings off neither flag is tested or set, even with 1500 seconds inside the 30-minute
    // window.
    service_->WarningsEnabled = false;
    service_->Warn5Sent = false;
    SetNextTask(1500);
    c.WriteLine("SHUTDOWN-STATUS");
    c.ReadLine();
    EXPECT_EQ(c.ReadLine(), "-1,1500");
    EXPECT_FALSE(service_->Warn30Sent);
}

TEST_F(WarningServerTest, StatusLineQuotesTheNextTask) {
    StartWithUser(true);
    {
        std::lock_guard lock(script_->mutex);
        NextTaskStatus& st = script_->status;
        // Aggregate order fills the string fields. post_midnight is set separately and shows as
        // the seventh field, "TRUE", while adopted_previous stays false.
        st = NextTaskStatus{true, "Office", "Weekdays", "18:30:00", "15", "ShutDown", "FALSE"};
        st.post_midnight = true;
        script_->seconds = 5000;
    }
    TcpConnection c = ConnectPeer();
    c.WriteLine("SHUTDOWN-STATUS");
    EXPECT_EQ(c.ReadLine(), "\"Office\",\"Weekdays\",\"18:30:00\",\"15\",\"ShutDown\","
                            "\"FALSE\",\"TRUE\",\"FALSE\"");
    // 5000 seconds is beyond 1800, so no warning value is sent.
    EXPECT_EQ(c.ReadLine(), "-1,5000");
}

TEST_F(WarningServerTest, RequestsAndReplies) {
    StartWithUser(false);
    TcpConnection c = ConnectPeer();
    // "VSWSON" before any housekeeping tick has decided.
    c.WriteLine("VSWSON");
    // Before any watch tick the status is neither YES nor NO, so the server stores and answers NO.
    EXPECT_EQ(c.ReadLine(), "NO");
    c.WriteLine("ver");
    EXPECT_EQ(c.ReadLine(), service_->VersionText());
    // Each accepted IDLETIME report adds one to the count, whatever the seconds.
    const int reports = service_->Idle.IdleReportCount;
    c.WriteLine("idletime:120"); // lower case
    EXPECT_EQ(c.ReadLine(), "OK");
    EXPECT_EQ(service_->Idle.IdleSeconds, 120);
    EXPECT_EQ(service_->Idle.IdleReportCount, reports + 1);

    // A resume asks the warning program to reset its count: once.
    pc_->Broadcast(static_cast<std::uint32_t>(PowerEvent::ResumeSuspend));
    Pump();
    c.WriteLine("IDLETIME:5");
    // The resume left a reset pending. The first report after it takes the flag, so only this
    // reply carries RESET.
    EXPECT_EQ(c.ReadLine(), "OK: RESET");
    c.WriteLine("IDLETIME:15");
    EXPECT_EQ(c.ReadLine(), "OK");
    EXPECT_EQ(service_->Idle.IdleSeconds, 15);

    // Moving the clock shows that LastIamHere takes the time of this request, not an earlier one.
    clock_.Advance(3s);
    // Surrounding blanks and tabs do not stop the match.
    c.WriteLine("  IAMHERE\t");
    EXPECT_EQ(c.ReadLine(), "IKNOW");
    EXPECT_EQ(service_->WarningServer().LastIamHere.load(), clock_.Now());
    // IAMHERE always sets the limit to 15, which also undoes the 59 set by
    // TerminateWarningProgram.
    EXPECT_EQ(service_->WarningServer().IamHereLimit.load(), 15);

    // Unknown lines get no reply: the next request's reply comes next.
    c.WriteLine("HELLO THERE");
    c.WriteLine("VER");
    EXPECT_EQ(c.ReadLine(), service_->VersionText());
}

TEST_F(WarningServerTest, MalformedIdleTimeDropsTheConnectionWithoutAChange) {
    StartWithUser(false);
    TcpConnection c = ConnectPeer();
    c.WriteLine("IDLETIME:60");
    EXPECT_EQ(c.ReadLine(), "OK");
    // Unit text after the number makes ParseIdleSeconds fail. IdleTime throws before storing
    // anything, so the server drops the connection and 60 stays.
    c.WriteLine("IDLETIME:12MIN");
    EXPECT_THROW(c.ReadLine(), ProtocolError);
    EXPECT_EQ(service_->Idle.IdleSeconds, 60);
    // The program may come back.
    TcpConnection again = ConnectPeer();
    again.WriteLine("IAMHERE");
    EXPECT_EQ(again.ReadLine(), "IKNOW");
}

TEST_F(WarningServerTest, ALiveConnectionRefusesStopAndFreezesTheStatus) {
    StartWithUser(false);
    {
        TcpConnection c = ConnectPeer();
        c.WriteLine("VER");
        c.ReadLine();
        // The connection became live when the token was accepted; while it stays live, the service
        // refuses stop and pause.
        EXPECT_TRUE(service_->LiveWarningConnection);
        EXPECT_FALSE(pc_->AcceptsStopAndPause());
        EXPECT_TRUE(LogHas("Connection Established with GLXVSW: 127.0.0.1"));
    }
    // Leaving the block closes the client side. The server sees the peer close, ends Serve, and
    // clears both flags once no live connection remains.
    WaitForConnectionsToEnd();
    EXPECT_FALSE(service_->LiveWarningConnection);
    EXPECT_TRUE(pc_->AcceptsStopAndPause());
}

TEST_F(WarningServerTest, AFloodingPeerIsDroppedAndOthersAreStillServed) {
    StartWithUser(false);
    TcpConnection flood = ConnectPeer();
    // The clock does not move: more than 100 requests within its second.
    std::string burst;
    for (int i = 0; i < 150; ++i) {
        burst += "IAMHERE\r\n";
    }
    flood.WriteBytes(burst);
    // Every line counts, the token included. With 100 requests allowed per second, the token is
    // request 1 and the 99th IAMHERE is request 100, so the next line ends the connection before
    // its reply.
    int replies = 0;
    try {
        for (;;) {
            EXPECT_EQ(flood.ReadLine(), "IKNOW");
            ++replies;
        }
    } catch (const ProtocolError&) {
    }
    EXPECT_EQ(replies, 99) << "the token was the first request of that second";
    EXPECT_TRUE(LogHas("GLXVSW connection dropped: too many requests from GLXVSW"));

    // The count lives in each Serve call, so a new connection starts with its own.
    TcpConnection other = ConnectPeer();
    other.WriteLine("VSWSON");
    EXPECT_EQ(other.ReadLine(), "NO");
}

TEST_F(WarningServerTest, ListensOnlyFromLogonToLogoff) {
    StartWithUser(false);
    // The log shows the configured port, 0, not the one the system picked.
    EXPECT_TRUE(LogHas("Now Listening on Port: 0 using 127.0.0.1 as host"));
    const std::uint16_t port = service_->WarningPort();
    pc_->UpdateState([](SimPcState& s) { s.user.clear(); });
    // Once a logon check sees no user, the listener is gone: the port reads 0 and the old port
    // refuses connections.
    AdvanceAndPump(15s);
    EXPECT_FALSE(service_->UserLoggedOn);
    EXPECT_EQ(service_->WarningPort(), 0);
    EXPECT_THROW(ConnectTcp("127.0.0.1", port), ProtocolError);
}

// The housekeeping tick starts the warning program after logon, and again on every tick while it
// does not say "IAMHERE"; "IAMHERE" keeps it for 15 s.
TEST_F(WarningServerTest, WatchAndRelaunch) {
    StartWithUser(true);
    const std::size_t after_logon = Launches().size();
    // The ticks within the logon's second may already have run one launch.
    AdvanceAndPump(10s);
    AdvanceAndPump(10s);
    AdvanceAndPump(10s);
    auto launches = Launches();
    // No peer says IAMHERE, so each 10-second tick finds the last report older than the limit and
    // starts the program again.
    ASSERT_GE(launches.size(), after_logon + 3);
    for (const auto& launch : launches) {
        EXPECT_EQ(launch.program, "GLXVSW.exe");
        EXPECT_EQ(launch.parameters, "");
    }
    // The watch read ShowVisibleWarnings = 1 from the week file.
    EXPECT_EQ(service_->WarningServer().VSWstatus(), "YES");
    EXPECT_TRUE(LogHas("     launch attempt successful!"));

    TcpConnection c = ConnectPeer();
    c.WriteLine("VSWSON");
    EXPECT_EQ(c.ReadLine(), "YES");
    c.WriteLine("IAMHERE");
    EXPECT_EQ(c.ReadLine(), "IKNOW");
    const std::size_t before = Launches().size();
    // Trace: IAMHERE set the limit to 15. After 10 s the gap of 10 is within it; after 20 s the
    // gap of 20 is over 15, and the tick starts the program.
    AdvanceAndPump(10s);
    EXPECT_EQ(Launches().size(), before) << "said IAMHERE within 15 s";
    AdvanceAndPump(10s);
    EXPECT_EQ(Launches().size(), before + 1) << "silent for 20 s";

    // A resume asks for a start at the next tick even while the program reports.
    c.WriteLine("IAMHERE");
    EXPECT_EQ(c.ReadLine(), "IKNOW");
    // The flag alone forces a start, although the gap of 10 s is within the limit; the watch
    // clears the flag afterwards.
    service_->LaunchWarningProgram = true;
    AdvanceAndPump(10s);
    EXPECT_EQ(Launches().size(), before + 2);
}

TEST_F(WarningServerTest, TerminateStartsTheProgramWithTheSwitchAndWaitsLonger) {
    StartWithUser(true);
    TcpConnection c = ConnectPeer();
    c.WriteLine("IAMHERE");
    EXPECT_EQ(c.ReadLine(), "IKNOW");
    const std::size_t before = Launches().size();
    // A stop shows up as one recorded start with /TERMINATE, a limit of 59 and the status NO.
    service_->StopWarningProgram();
    auto launches = Launches();
    ASSERT_EQ(launches.size(), before + 1);
    EXPECT_EQ(launches.back().parameters, "/TERMINATE");
    EXPECT_EQ(service_->WarningServer().IamHereLimit.load(), 59);
    c.WriteLine("VSWSON");
    EXPECT_EQ(c.ReadLine(), "NO");
    EXPECT_TRUE(LogHas("GLXVSW.exe /TERMINATE"));
    // No start before 59 s of silence.
    AdvanceAndPump(50s);
    EXPECT_EQ(Launches().size(), before + 1);
    // Trace: the last IAMHERE came before the stop. After 50 s the gap is 50, at most 59; after 60
    // s it is 60, over 59, and the program starts again.
    AdvanceAndPump(10s);
    EXPECT_EQ(Launches().size(), before + 2);

    // The stop sequence ends it too, and starts nothing afterwards.
    service_->Stop();
    // The last start recorded is the end request.
    EXPECT_EQ(Launches().back().parameters, "/TERMINATE");
}

// Each start hands the program a fresh token in its environment, never on its command line.
TEST_F(WarningServerTest, EachStartHandsAFreshTokenInTheEnvironment) {
    StartWithUser(true);
    AdvanceAndPump(10s);
    AdvanceAndPump(10s);
    // Adds a /TERMINATE start, so the loop below meets both kinds of start.
    service_->StopWarningProgram();
    std::vector<std::string> tokens;
    for (const Launch& launch : Launches()) {
        if (launch.parameters == "/TERMINATE") {
            EXPECT_TRUE(launch.environment.empty()) << "an end request needs no token";
            continue;
        }
        EXPECT_EQ(launch.parameters, "");
        ASSERT_EQ(launch.environment.size(), 1u);
        EXPECT_EQ(launch.environment[0].first, "GLXVSW_TOKEN");
        const std::string& token = launch.environment[0].second;
        // Sixteen random bytes, two upper-case hex digits each.
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), token), 0) << "fresh for each start";
        // Launch logs the program path but not the token, and the token request is logged without
        // its value.
        EXPECT_FALSE(LogHas(token)) << "never logged";
        tokens.push_back(token);
    }
    EXPECT_GE(tokens.size(), 2u);
}

// A local program that has not presented the launch token cannot make the PC look idle, keep
// the warning program from being restarted, use the warnings up or hold the service up.
struct UnauthenticatedCase {
    const char* name;
    const char* request;
};

class ReportsWithoutTheToken : public WarningServerTest,
                               public ::testing::WithParamInterface<UnauthenticatedCase> {};

TEST_P(ReportsWithoutTheToken, AreIgnored) {
    StartWithUser(true);
    // 1500 s lies in the 30-minute window, so an accepted SHUTDOWN-STATUS would have set
    // Warn30Sent.
    SetNextTask(1500);
    const auto before_seconds = service_->Idle.IdleSeconds.load();
    const auto before_reports = service_->Idle.IdleReportCount.load();
    const auto before_here = service_->WarningServer().LastIamHere.load();
    // Time moves on so that an accepted IAMHERE would change LastIamHere.
    clock_.Advance(2s);
    TcpConnection c = ConnectPeer(false);
    c.WriteLine(GetParam().request);
    c.WriteLine("VER"); // still answered: its reply comes first when the report got none
    EXPECT_EQ(c.ReadLine(), service_->VersionText());
    EXPECT_EQ(service_->Idle.IdleSeconds.load(), before_seconds);
    EXPECT_EQ(service_->Idle.IdleReportCount.load(), before_reports);
    EXPECT_EQ(service_->WarningServer().LastIamHere.load(), before_here);
    EXPECT_FALSE(service_->Warn30Sent.load());
    // Without the token the connection never turns live, so the service still accepts stop and
    // pause.
    EXPECT_FALSE(service_->LiveWarningConnection);
    EXPECT_TRUE(pc_->AcceptsStopAndPause());
    EXPECT_TRUE(LogHas("ignored: the connection has not presented the launch token"));
}

// Each instantiation is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Requests, ReportsWithoutTheToken,
    ::testing::Values(UnauthenticatedCase{"idle_for_a_day", "IDLETIME:86400"},
                      UnauthenticatedCase{"idle_in_lower_case", "idletime:86400"},
                      UnauthenticatedCase{"i_am_here", "IAMHERE"},
                      UnauthenticatedCase{"shutdown_status", "SHUTDOWN-STATUS"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What a token presented on the connection does: only the last start's token is taken.
TEST_F(WarningServerTest, OnlyTheLastStartsTokenIsTaken) {
    StartWithUser(true);
    const std::string first = LastToken();
    AdvanceAndPump(10s); // silent: started again, with a new token
    AdvanceAndPump(10s);
    const std::string last = LastToken();
    ASSERT_NE(first, last);
    struct Case {
        std::string presented;
        bool taken;
    };
    // Each rejected candidate either has the wrong length, which fails before any character is
    // compared, or differs from the last start's token. The first start's token was replaced by
    // the later Launch.
    const Case cases[] = {{"", false},
                          {first, false},
                          {last.substr(0, 31), false},
                          {last + "0", false},
                          {std::string(32, '0'), false},
                          {last, true}};
    for (const Case& k : cases) {
        TcpConnection c = ConnectPeer(false);
        c.WriteLine("TOKEN:" + k.presented);
        if (!k.taken) {
            // A wrong token makes HandleRequest throw, and the server closes the connection
            // without a reply.
            EXPECT_THROW(c.ReadLine(), ProtocolError) << "dropped: '" << k.presented << "'";
            continue;
        }
        EXPECT_EQ(c.ReadLine(), "OK");
        c.WriteLine("IDLETIME:600");
        EXPECT_EQ(c.ReadLine(), "OK");
        EXPECT_EQ(service_->Idle.IdleSeconds.load(), 600) << "with the token the PC is idle";
        // The token alone makes the connection live.
        EXPECT_TRUE(service_->LiveWarningConnection);
    }
}

TEST_F(WarningServerTest, AStartThatFailsIsLoggedAndRetried) {
    SetSetting("Settings", "Comms2ndPort", "0");
    // No launcher is set here, so Launch goes to the power layer's RunInUserSession, and no start
    // succeeds.
    StartService(); // the stand-in power layer cannot start programs
    pc_->UpdateState([](SimPcState& s) { s.user = "alice"; });
    // Forty seconds of ticks after logon give the watch several chances. Each failed start leaves
    // LastIamHere old, so the next tick tries again.
    AdvanceAndPump(40s);
    const std::string log = LogText();
    int attempts = 0;
    // Counts every occurrence of the attempt line in the log.
    for (auto at = log.find("     attempting to launch: "); at != std::string::npos;
         at = log.find("     attempting to launch: ", at + 1)) {
        ++attempts;
    }
    EXPECT_GE(attempts, 2) << "tried again on the next tick";
    EXPECT_FALSE(LogHas("     launch attempt successful!"));
}

} // namespace
} // namespace glx::testing
