/*
 * Exercises the service's command server at two levels. First, the pure parsing helpers
 * (MatchCommand, NormaliseFallback, CommandWords) are checked as table-driven cases. Then whole
 * request/reply exchanges run over loopback TCP connections against a service started by
 * ServiceFixture, with a simulated PC in pc_ and a fake clock in clock_. Most connection tests
 * write a command, read the expected reply lines, and then send TEST and wait for "Test OK". That
 * way, commands that send no reply are known to have finished before files, settings or the log
 * are inspected. Parameterised suites cover dispatch, scheme activation per simulated OS version,
 * and malformed input that must drop the connection.
 */
#include "client/service/command_server.h"
#include "client/service/tests/service_fixture.h"
#include "shared/model/action_log.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/framing.h"
#include "shared/protocol/protocol_error.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the CRLF line ends that the file comparisons below spell out byte for byte.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- the pure dispatch rules ---

struct MatchCase {
    const char* line;
    // std::nullopt here means the line must match no command at all.
    std::optional<CommandId> id;
};

class MatchCommandTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchCommandTest, FindsTheFirstEntryByWholeWordOrWordAndBlank) {
    // Matching ignores case, and the word must be followed by the end of the line or a blank. So
    // "GETMAC and more" matches, while "GETMACX", "GETMAC\t" and "WAKEUP" do not. A leading blank
    // is not skipped, so " GETMAC" fails. "CLEAR" alone does not reach the two-word entry "CLEAR
    // EVENTS".
    EXPECT_EQ(MatchCommand(GetParam().line), GetParam().id) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MatchCommandTest,
    ::testing::Values(
        MatchCase{"GETMAC", CommandId::GetMac}, MatchCase{"getmac", CommandId::GetMac},
        MatchCase{"GETMAC and more", CommandId::GetMac}, MatchCase{" GETMAC", std::nullopt},
        MatchCase{"GETMACX", std::nullopt}, MatchCase{"GETMAC\t", std::nullopt},
        MatchCase{"clear events", CommandId::ClearEvents},
        MatchCase{"CLEAR EVENTS now", CommandId::ClearEvents}, MatchCase{"CLEAR", std::nullopt},
        MatchCase{"events", CommandId::Events}, MatchCase{"EVENTS 45000", CommandId::Events},
        MatchCase{"supports", CommandId::Supports}, MatchCase{"bye", CommandId::Bye},
        MatchCase{"wake 00-11-22-33-44-55", CommandId::Wake}, MatchCase{"WAKEUP", std::nullopt},
        MatchCase{"TEST", std::nullopt}, MatchCase{"", std::nullopt}));

// Traced by the cases: "log.on" is upper-cased and keeps its dot, "LOG_ON" loses the underscore,
// braces and the surrounding blanks and tab vanish, 0x7f, 0xff and '~' are dropped, and a line of
// only control bytes ends up empty.
TEST(NormaliseFallback, UpperCasesDropsCharactersAbove92AndTrims) {
    EXPECT_EQ(NormaliseFallback("log.on"), "LOG.ON");
    EXPECT_EQ(NormaliseFallback("LOG_ON"), "LOGON");
    EXPECT_EQ(NormaliseFallback("  te{s}t \t"), "TEST");
    EXPECT_EQ(NormaliseFallback("ver\x7f\xff"), "VER");
    EXPECT_EQ(NormaliseFallback("un~install"), "UNINSTALL");
    EXPECT_EQ(NormaliseFallback("\x01\x02"), "");
}

// The list is the kClassicCommandCount table words followed by exactly two more, WAKE then
// GETSUBNET. Mixed-case entries such as "GetSchemeNames" stay as written. TEST is dispatched but
// never listed, so a SUPPORTS reply does not advertise it.
TEST(CommandWords, SupportsListsTheTableWordsOnly) {
    const auto& words = CommandWords();
    ASSERT_EQ(words.size(), kClassicCommandCount + 2);
    EXPECT_EQ(words.front(), "BYE");
    EXPECT_EQ(words[4], "GetSchemeNames");
    EXPECT_EQ(words[kClassicCommandCount - 1], "HIBERNATE");
    EXPECT_EQ(words[kClassicCommandCount], "WAKE");
    EXPECT_EQ(words.back(), "GETSUBNET");
    EXPECT_EQ(std::count(words.begin(), words.end(), "TEST"), 0);
}

// --- over real loopback connections ---

class CommandServerTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        StartService();
        // ASSERT stops the test at once if no port was bound, so no later Connect runs against
        // port 0.
        ASSERT_NE(service_->CommandPort(), 0);
    }
    // Sends CONFIGSCHEME with the week file and expects "OK".
    void ConfigScheme(TcpConnection& c, const std::vector<std::string>& week) {
        // The order is fixed: the command, a name line, a description line, then the week as a
        // counted list. Reading "OK" also makes the caller wait until the file has been stored.
        c.WriteLine("CONFIGSCHEME");
        c.WriteLine("name");
        c.WriteLine("description");
        c.WriteCountedLines(week);
        EXPECT_EQ(c.ReadLine(), "OK");
    }
};

TEST_F(CommandServerTest, GreetingIsThreeLinesAndByeCloses) {
    TcpConnection c = Connect();
    // While a console connection is open the service refuses stop and pause requests; it accepts
    // them again once every connection has ended.
    EXPECT_FALSE(pc_->AcceptsStopAndPause());
    c.WriteLine("BYE");
    // BYE gets no reply, so the next read fails once the server closes its end.
    EXPECT_THROW(c.ReadLine(), ProtocolError);
    // The server closes asynchronously, so the test waits before checking that stop and pause are
    // accepted again.
    WaitForConnectionsToEnd();
    EXPECT_TRUE(pc_->AcceptsStopAndPause());
    EXPECT_TRUE(LogHas("Connection Established with: 127.0.0.1"));
}

// A line and the reply it gets; an empty reply means none (the next TEST answers first).
struct DispatchCase {
    std::string line;
    std::vector<std::string> reply;
};

class DispatchTest : public CommandServerTest,
                     public ::testing::WithParamInterface<DispatchCase> {};

// Reading TEST's "Test OK" right after the listed lines proves that nothing extra was sent and
// that the connection survived. That is how the empty-reply cases such as " GETMAC" or "nonsense"
// are checked.
TEST_P(DispatchTest, LineGetsItsReply) {
    TcpConnection c = Connect();
    c.WriteLine(GetParam().line);
    for (const auto& expected : GetParam().reply) {
        EXPECT_EQ(c.ReadLine(), expected) << GetParam().line;
    }
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK") << GetParam().line;
}

// Copies the word list so a SUPPORTS case can expect exactly one reply line per table word.
std::vector<std::string> Words() {
    return CommandWords();
}

// On the default simulated PC, SUSPENDSTATE answers two lines and GETACTIVESCHEME without a week
// file answers "None" twice. GetSchemeNames, GetLoggedOnSchemeNames, LOG_ON and "clear events"
// answer nothing here.
INSTANTIATE_TEST_SUITE_P(
    Lines, DispatchTest,
    ::testing::Values(
        DispatchCase{"GETMAC", {"02-47-4c-00-00-01"}},
        DispatchCase{"getmac", {"02-47-4c-00-00-01"}},
        DispatchCase{"GETMAC please", {"02-47-4c-00-00-01"}}, DispatchCase{" GETMAC", {}},
        DispatchCase{"Supports", Words()}, DispatchCase{"SUSPENDSTATE", {"0", "1"}},
        DispatchCase{"GETACTIVESCHEME", {"None", "None"}}, DispatchCase{"clear events", {}},
        DispatchCase{"VER", {"3.2.0.1"}}, DispatchCase{"ver", {"3.2.0.1"}},
        DispatchCase{"nonsense", {}}, DispatchCase{"", {}}, DispatchCase{"GetSchemeNames", {}},
        DispatchCase{"GetLoggedOnSchemeNames", {}},
        DispatchCase{"DEFRAG", {"FAIL: Defrag.exe not found"}}, DispatchCase{"LOG_ON", {}}));

TEST_F(CommandServerTest, TestBeepsAndUnknownLinesAreLoggedNormalised) {
    TcpConnection c = Connect();
    // An unknown line gets no answer, so TEST's reply is the first one read.
    c.WriteLine("  what~ever ");
    c.WriteLine("test");
    EXPECT_EQ(c.ReadLine(), "Test OK");
    // TEST makes the simulated PC beep exactly once.
    EXPECT_EQ(pc_->BeepCount(), 1);
    // The unknown line is logged in normalised form: blanks trimmed, '~' dropped, upper-cased.
    EXPECT_TRUE(LogHas("Received Command: WHATEVER"));
    EXPECT_TRUE(LogHas("Handled Test Message"));
}

TEST_F(CommandServerTest, LogOnAndOffAreStoredInTheSettings) {
    TcpConnection c = Connect();
    // The setting is persisted to the INI in the Windows directory, together with a DebugFileSize
    // of 2048000.
    c.WriteLine("log.off");
    EXPECT_EQ(c.ReadLine(), "OK, Logging Disabled");
    IniDocument ini;
    ini.LoadFromFile(WindowsDir() / "GLXCli.INI");
    EXPECT_EQ(ini.ReadString("Settings", "Debug", ""), "0");
    EXPECT_EQ(ini.ReadString("Settings", "DebugFileSize", ""), "2048000");
    c.WriteLine("LOG.ON");
    // The LOG.ON reply names the log file the service is now writing to.
    EXPECT_EQ(c.ReadLine(), "OK, logging to " + service_->Log().LogPath().string());
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK");
    ini.LoadFromFile(WindowsDir() / "GLXCli.INI");
    EXPECT_EQ(ini.ReadString("Settings", "Debug", ""), "1");
    // Logging starts again with a new section whose first line says why.
    const std::string log = LogText();
    // rfind picks the last separator line, 67 '=' characters plus CRLF: the header of the section
    // that LOG.ON starts.
    const auto header = log.rfind(std::string(67, '=') + "\r\n");
    const auto remote = log.find("Logging enabled remotely");
    ASSERT_NE(remote, std::string::npos);
    EXPECT_LT(log.find("Received Command: LOG.OFF"), header);
    EXPECT_LT(header, remote);
    // LOG.ON was received while logging was off, so its own line never reaches the log.
    EXPECT_EQ(log.find("Received Command: LOG.ON"), std::string::npos); // the log was off
}

TEST_F(CommandServerTest, ConfigSchemeStoresTheWeekFileAndGetActiveSchemeReadsToday) {
    TcpConnection c = Connect();
    const std::vector<std::string> week{
        "[1]", "Name=Office", "Desc=Weekday scheme", "SetWPS=0", "", "[1 Tasks]", "Count=0"};
    ConfigScheme(c, week);
    // Each stored line, the blank one included, is written with CRLF.
    EXPECT_EQ(ReadFile(WindowsDir() / "GLXCli.sch"),
              "[1]\r\nName=Office\r\nDesc=Weekday scheme\r\nSetWPS=0\r\n\r\n[1 Tasks]\r\n"
              "Count=0\r\n");
    c.WriteLine("GETACTIVESCHEME");
    EXPECT_EQ(c.ReadLine(), "Office");
    EXPECT_EQ(c.ReadLine(), "Weekday scheme");
    EXPECT_TRUE(LogHas("     Name=Office"));
    // Either outcome of loading today's scheme is accepted; the test only requires that one of the
    // two messages was logged.
    EXPECT_TRUE(LogHas("Loaded details for scheme: Office") ||
                LogHas("Newer format PowerPlans supported.  Applying Plan"));

    ConfigScheme(c, {}); // a count of 0 stores an empty week file
    EXPECT_EQ(std::filesystem::file_size(WindowsDir() / "GLXCli.sch"), 0u);
    c.WriteLine("GETACTIVESCHEME");
    // With an empty week file there is no active scheme, so both the name line and the description
    // line read "None".
    EXPECT_EQ(c.ReadLine(), "None");
    EXPECT_EQ(c.ReadLine(), "None");
}

TEST_F(CommandServerTest, ConfigSchemeClearsTheGuards) {
    // Both guard times are set to now so the reset by CONFIGSCHEME can be seen.
    service_->LastOverride = clock_.Now();
    service_->LastResume = clock_.Now();
    TcpConnection c = Connect();
    ConfigScheme(c, {"[1]", "Name=A"});
    EXPECT_EQ(service_->LastOverride, 0);
    EXPECT_EQ(service_->LastResume, 0);
    IniDocument session;
    session.LoadFromFile(service_->SessionFile());
    // A zero date-time is stored in the session file as 12/30/1899 00:00:00, so "Last Override"
    // shows the cleared guard persisted.
    EXPECT_EQ(session.ReadString("Session", "Last Override", "x"), "12/30/1899 00:00:00");
}

struct ActivateCase {
    const char* name;
    // major and minor set the simulated Windows version before the service starts.
    std::uint32_t major;
    std::uint32_t minor;
    // An empty week means no CONFIGSCHEME is sent, so no week file exists.
    std::vector<std::string> week;
    std::string reply;
};

class ActivateSchemeTest : public ServiceFixture,
                           public ::testing::WithParamInterface<ActivateCase> {};

// The version has to be in place before StartService, so this suite derives from ServiceFixture
// directly and starts the service itself rather than through CommandServerTest::SetUp.
TEST_P(ActivateSchemeTest, AnswersAsAPcWithoutWindowsSchemes) {
    pc_->UpdateState([&](SimPcState& s) {
        s.version.major = GetParam().major;
        s.version.minor = GetParam().minor;
    });
    StartService();
    TcpConnection c = Connect();
    if (!GetParam().week.empty()) {
        c.WriteLine("CONFIGSCHEME");
        c.WriteLine("n");
        c.WriteLine("d");
        c.WriteCountedLines(GetParam().week);
        ASSERT_EQ(c.ReadLine(), "OK");
    }
    c.WriteLine("ACTIVATESCHEME");
    c.WriteLine("Some other scheme");
    EXPECT_EQ(c.ReadLine(), GetParam().reply);
    c.WriteLine("TEST"); // the command has finished once the next one is answered
    EXPECT_EQ(c.ReadLine(), "Test OK");
    // Activation leaves an idle reset pending, whatever reply it gave.
    EXPECT_TRUE(service_->Idle.IdleResetPending);
    EXPECT_TRUE(LogHas("ActivateScheme Complete"));
}

// kWps and kNoWps differ only in SetWPS, which selects the Windows power-scheme path in the cases
// below.
const std::vector<std::string> kWps{"[1]", "Name=Office", "SetWPS=1"};
const std::vector<std::string> kNoWps{"[1]", "Name=Office", "SetWPS=0"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivateSchemeTest,
    ::testing::Values(
        ActivateCase{"NoWeekFile", 6, 1, {}, "OK"},
        ActivateCase{"NoSchemeToday", 6, 1, {"[2]", "Name=Tuesday"}, "OK"},
        ActivateCase{"Win7SetWpsOff", 6, 1, kNoWps, "OK"},
        ActivateCase{"Win7SetWpsOn", 6, 1, kWps,
                     "Error Setting Plan: Function not found: powrprof.dll.PowerSetActiveScheme"},
        ActivateCase{"XpSetWpsOn", 5, 1, kWps, "Scheme to Activate Not found"},
        ActivateCase{"XpSetWpsOff", 5, 1, kNoWps, "OK"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(CommandServerTest, GetSchemeSettingsOfAnUnknownSchemeIsNotFound) {
    TcpConnection c = Connect();
    c.WriteLine("GetSchemeSettings");
    // The second line is the scheme name; an unknown one gets "Not Found".
    c.WriteLine("Always On");
    EXPECT_EQ(c.ReadLine(), "Not Found");
}

TEST_F(CommandServerTest, EventsReturnsTheSelectedRecordsOnceAsABlock) {
    TActionLogFileWriter& log = service_->ActionLog();
    // Records are logged at t1, t1 plus 8 hours, and t2 = t1 plus 9 hours on the fake clock.
    const TDateTime t1 = clock_.Now();
    log.LogAction(kActionAutomaticSuspend);
    clock_.Advance(8h);
    log.LogAction(kActionWokenUp);
    clock_.Advance(1h);
    const TDateTime t2 = clock_.Now();
    log.LogAction(kActionShutdown);

    TActionLogStreamWriter expected;
    expected.WriteAction(kActionAutomaticSuspend, t1);
    // 8.0 / 24 is eight hours as a fraction of a day, the TDateTime unit.
    expected.WriteAction(kActionWokenUp, t1 + 8.0 / 24);
    expected.WriteAction(kActionShutdown, t2);

    TcpConnection c = Connect();
    c.WriteLine("EVENTS");
    c.WriteLine("not a number"); // counts as 0: everything
    // The reply is framed as "OK", the counted block of records, then "OK" again. The block must
    // match the stream built above byte for byte.
    EXPECT_EQ(c.ReadLine(), "OK");
    const std::vector<std::uint8_t> block = c.ReadCountedBlock();
    EXPECT_EQ(std::string(block.begin(), block.end()), expected.Stream());
    EXPECT_EQ(c.ReadLine(), "OK");
    c.WriteLine("TEST"); // the file is deleted once the reply has gone out
    EXPECT_EQ(c.ReadLine(), "Test OK");
    EXPECT_FALSE(std::filesystem::exists(ActionLogFile()));
    // Once the file is gone, a since-time of 0 finds nothing and answers "NONE".
    c.WriteLine("EVENTS");
    c.WriteLine("0");
    EXPECT_EQ(c.ReadLine(), "NONE");
    EXPECT_TRUE(LogHas("No Power Actions / Events currently stored"));
}

TEST_F(CommandServerTest, EventsSinceHalfASecondBeforeARecordSkipsItAndStillDeletesTheFile) {
    service_->ActionLog().LogAction(kActionSuspended);
    // The since-time lies half a second before the record, given as kOneSecond / 2, yet the record
    // is still not returned.
    const TDateTime since = clock_.Now() - kOneSecond / 2;
    TcpConnection c = Connect();
    c.WriteLine("EVENTS");
    // The since-time is sent as text in the day-count form that FormatDayCount produces.
    c.WriteLine(FormatDayCount(since));
    EXPECT_EQ(c.ReadLine(), "NONE");
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK");
    // The action log is deleted even though nothing was sent.
    EXPECT_FALSE(std::filesystem::exists(ActionLogFile()));
    EXPECT_TRUE(LogHas("No Power Actions / Events have occurred since "));
}

TEST_F(CommandServerTest, ClearEventsDeletesTheLogWithoutReply) {
    service_->ActionLog().LogAction(kActionSuspended);
    TcpConnection c = Connect();
    // CLEAR EVENTS sends no reply, so TEST is what shows it has finished.
    c.WriteLine("CLEAR EVENTS");
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK");
    EXPECT_FALSE(std::filesystem::exists(ActionLogFile()));
}

TEST_F(CommandServerTest, ConfigJobsStoresTheJobsFile) {
    TcpConnection c = Connect();
    c.WriteLine("CONFIGJOBS");
    // CONFIGJOBS has no name or description lines; it takes the counted list straight away.
    c.WriteCountedLines(std::vector<std::string>{"[Jobs]", "0 Frequency=1"});
    EXPECT_EQ(c.ReadLine(), "OK");
    EXPECT_EQ(ReadFile(WindowsDir() / "GLXCli.pjb"), "[Jobs]\r\n0 Frequency=1\r\n");
    // Each stored line is also logged, indented by five spaces.
    EXPECT_TRUE(LogHas("     0 Frequency=1"));
}

// Bad input: each drops the connection without a reply and changes no file.
struct BadInputCase {
    const char* name;
    // Writes the bad input on the fresh connection.
    std::function<void(TcpConnection&)> send;
};

class BadInputTest : public CommandServerTest,
                     public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, DropsTheConnectionAndKeepsTheFiles) {
    {
        // The inner scope stores a known week file and closes this connection before the bad one
        // opens, so only one console is connected below.
        TcpConnection c = Connect();
        ConfigScheme(c, {"[1]", "Name=Kept"});
    }
    TcpConnection c = Connect();
    GetParam().send(c);
    EXPECT_THROW(c.ReadLine(), ProtocolError);
    WaitForConnectionsToEnd();
    // The dropped connection must also release the stop-and-pause block.
    EXPECT_TRUE(pc_->AcceptsStopAndPause());
    EXPECT_EQ(ReadFile(WindowsDir() / "GLXCli.sch"), "[1]\r\nName=Kept\r\n");
    // The cut-short CONFIGJOBS cases must not leave a partial jobs file behind.
    EXPECT_FALSE(std::filesystem::exists(WindowsDir() / "GLXCli.pjb"));
    // The service still serves.
    TcpConnection again = Connect();
    again.WriteLine("TEST");
    EXPECT_EQ(again.ReadLine(), "Test OK");
}

// Encodes n with the protocol's own count prefix, so tests can write raw counts, including ones
// WriteCountedLines would not produce.
std::string Count(std::int32_t n) {
    std::string bytes;
    AppendCount(bytes, n);
    return bytes;
}

// The cases are a 16385-character line with no break, a count of 0x7fffffff (2147483647), and
// lists that announce more lines than they send (3 versus 2, 2 versus 1) before the client closes.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(BadInputCase{"OverLongLine",
                                   [](TcpConnection& c) { c.WriteLine(std::string(16385, 'A')); }},
                      BadInputCase{"HugeCount",
                                   [](TcpConnection& c) {
                                       c.WriteBytes("CONFIGSCHEME\r\nn\r\nd\r\n" +
                                                    Count(0x7fffffff));
                                   }},
                      BadInputCase{"ListCutShort",
                                   [](TcpConnection& c) {
                                       c.WriteBytes("CONFIGSCHEME\r\nn\r\nd\r\n" + Count(3) +
                                                    "[1]\r\nName=X\r\n");
                                       c.Close();
                                   }},
                      BadInputCase{"JobsCutShort",
                                   [](TcpConnection& c) {
                                       c.WriteBytes("CONFIGJOBS\r\n" + Count(2) + "[Jobs]\r\n");
                                       c.Close();
                                   }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(CommandServerTest, NegativeCountIsAnEmptyList) {
    TcpConnection c = Connect();
    // A negative count is taken as an empty list: "OK" and a zero-length jobs file.
    c.WriteBytes("CONFIGJOBS\r\n" + Count(-5));
    EXPECT_EQ(c.ReadLine(), "OK");
    EXPECT_EQ(std::filesystem::file_size(WindowsDir() / "GLXCli.pjb"), 0u);
}

TEST_F(CommandServerTest, SuspendStateFollowsThePc) {
    pc_->UpdateState([](SimPcState& s) {
        // 0x80000003 printed as a signed 32-bit value is -2147483645. With s3 off, the second line
        // is "0".
        s.execution_state = 0x80000003;
        s.capabilities.s3 = false;
    });
    TcpConnection c = Connect();
    c.WriteLine("SUSPENDSTATE");
    EXPECT_EQ(c.ReadLine(), "-2147483645");
    EXPECT_EQ(c.ReadLine(), "0");
    pc_->UpdateState([](SimPcState& s) {
        // With a read error of 5, the first line falls back to "0" and the error text is logged.
        // Turning s1 on makes the second line "1".
        s.execution_state_error = 5;
        s.capabilities.s1 = true;
    });
    c.WriteLine("SUSPENDSTATE");
    EXPECT_EQ(c.ReadLine(), "0");
    EXPECT_EQ(c.ReadLine(), "1");
    EXPECT_TRUE(LogHas("Error getting System State: Access is denied."));
}

TEST_F(CommandServerTest, GetMacFallsBackToTheInterfaceTableAndIsSilentWithoutAddress) {
    pc_->UpdateState([](SimPcState& s) {
        s.mac_source = SimMacSource::InterfaceTable;
        // The MAC from the interface table is written as lower-case hex pairs joined by dashes.
        s.macs = {MacAddress{0, 0x16, 0x3e, 0xaa, 0xbb, 0xcc}};
    });
    TcpConnection c = Connect();
    c.WriteLine("GETMAC");
    EXPECT_EQ(c.ReadLine(), "00-16-3e-aa-bb-cc");
    pc_->UpdateState([](SimPcState& s) { s.mac_source = SimMacSource::None; });
    // With no address source, GETMAC sends nothing; TEST's reply coming next shows this.
    c.WriteLine("GETMAC");
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK");
}

TEST_F(CommandServerTest, PowerOffRepliesCommandSentEvenWhenTheShutdownFails) {
    // Without the shutdown privilege, the shutdown call fails inside the simulated PC.
    pc_->UpdateState([](SimPcState& s) { s.denied_privileges = {"SeShutdownPrivilege"}; });
    TcpConnection c = Connect();
    c.WriteLine("POWEROFF");
    // Both reply lines are sent whatever the shutdown outcome.
    EXPECT_EQ(c.ReadLine(), "Sending Command");
    EXPECT_EQ(c.ReadLine(), "Command Sent");
    EXPECT_TRUE(pc_->State().powered_on);
    // The PC stayed on: neither the shutdown mark nor an open record is left.
    EXPECT_FALSE(service_->LastActionWasShutdown());
    TActionLogReader reader;
    reader.LoadFromFile(ActionLogFile());
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_TRUE(LogHas("Shutdown Failed: A required privilege is not held by the client."));
}

// The shutdown tells the service to stop while the command is still replying; the stop must not
// cut the reply off.
TEST_F(CommandServerTest, PowerOffRepliesInFullBeforeTheShutdownStopsTheService) {
    // The hook runs on the loop's thread during the shutdown. It polls ServiceStopping for at most
    // 500 × 10 ms = 5 s, then sleeps 200 ms more.
    pc_->SetShutdownHook([this] {
        // Bounded waits on the loop's thread: until the stop has begun, then long enough for it
        // to close the connections if it does not wait for the reply.
        for (int i = 0; i < 500 && !service_->ServiceStopping; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
    });
    // The loop runs on its own thread, as in the program, so the stop runs at once.
    std::thread loop([this] { service_->Loop().Run(); });
    TcpConnection c = Connect();
    c.WriteLine("POWEROFF");
    std::vector<std::string> replies;
    // ProtocolError is caught so that a cut-off reply shows up as a shorter vector in the check
    // below rather than ending the test.
    try {
        for (int i = 0; i < 2; ++i) {
            replies.push_back(c.ReadLine());
        }
    } catch (const ProtocolError&) {
    }
    // Run returns once the stop has finished, so joining first makes the state checks below see
    // its end state.
    loop.join();
    EXPECT_EQ(replies, (std::vector<std::string>{"Sending Command", "Command Sent"}));
    EXPECT_TRUE(service_->StopRequested());
    EXPECT_FALSE(pc_->State().powered_on);
}

TEST_F(CommandServerTest, HibernateSleepsAndTheWakeClosesTheSuspendRecord) {
    // Each sleep advances the fake clock by two hours to stand for the time spent hibernated.
    pc_->SetSleepHook([this](bool) { clock_.Advance(2h); });
    TcpConnection c = Connect();
    c.WriteLine("HIBERNATE");
    EXPECT_EQ(c.ReadLine(), "Sending Command");
    c.WriteLine("TEST"); // served once the PC is back
    EXPECT_EQ(c.ReadLine(), "Test OK");
    Pump(); // the broadcasts reach the service on its loop
    TActionLogReader reader;
    reader.LoadFromFile(ActionLogFile());
    ASSERT_EQ(reader.Count(), 1u); // the hibernation asked for, closed by the wake
    EXPECT_EQ(reader.Items(0)->ActionCode, kActionHibernatedRemotely);
    // 2.0 / 24 is two hours in days, with a tolerance of one second.
    EXPECT_NEAR(reader.Items(0)->EndTime - reader.Items(0)->StartTime, 2.0 / 24, kOneSecond);
    EXPECT_EQ(pc_->State().hibernations, 1);
}

TEST_F(CommandServerTest, HibernateFailureIsOnlyLogged) {
    pc_->UpdateState([](SimPcState& s) {
        // The suspend call fails with error 5 in the simulated PC.
        s.suspend = SimSuspendBehaviour::Fail;
        s.suspend_error = 5;
    });
    TcpConnection c = Connect();
    c.WriteLine("HIBERNATE");
    // The reply is the same as on success; the failure shows up only in the log, with its code as
    // "($5)".
    EXPECT_EQ(c.ReadLine(), "Sending Command");
    c.WriteLine("TEST");
    EXPECT_EQ(c.ReadLine(), "Test OK");
    EXPECT_TRUE(LogHas("Hibernate Failed: Access is denied. ($5)"));
}

TEST_F(CommandServerTest, UninstallRemovesTheServiceAndEndsTheProcess) {
    TcpConnection c = Connect();
    c.WriteLine("uninstall");
    // "Stopping" is the only reply before the server closes the connection.
    EXPECT_EQ(c.ReadLine(), "Stopping");
    EXPECT_THROW(c.ReadLine(), ProtocolError);
    // process_ended_ counts how often the service asked for the process to end; it must be exactly
    // once.
    EXPECT_EQ(process_ended_, 1);
    EXPECT_EQ(pc_->Services().QueryServiceState("GLXCli"), ServiceStateCode::NotInstalled);
    EXPECT_TRUE(LogHas("Received Remote Uninstall Command"));
}

TEST_F(ServiceFixture, AllowedConsolesStillLetLoopbackIn) {
    // The allow list names only another address, yet loopback is still admitted.
    SetSetting("Settings", "Allowed Consoles", "192.0.2.10");
    StartService();
    TcpConnection c = Connect();
    c.WriteLine("VER");
    EXPECT_EQ(c.ReadLine(), "3.2.0.1");
}

} // namespace
} // namespace glx::testing
