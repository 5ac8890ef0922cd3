/*
 * Tests the client settings' defaults and list parsing, the debug log on its own, and the client
 * service as a whole: start-up with and without settings, the firewall fallback, the order of
 * start-up steps, loop timers, logon and logoff detection, the stop sequence, the wake-up record
 * after a client shutdown and two services in one process. DebugLogTest builds a TDebugLog against
 * the simulated PC's security without starting a service; the other ServiceFixture tests start one
 * with StartService after adjusting fixture fields or PC state.
 */
#include "client/service/client_settings.h"
#include "client/service/debug_log.h"
#include "client/service/tests/service_fixture.h"
#include "shared/model/action_log.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the CRLF line ends, which the exact comparisons below depend on.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ClientSettings, MissingFileGivesTheDefaults) {
    const ClientSettings s = ClientSettings::Read(IniDocument{});
    EXPECT_EQ(s.comms_port, 6960);
    EXPECT_EQ(s.comms_2nd_port, 6940);
    EXPECT_FALSE(s.debug);
    EXPECT_FALSE(s.task_debug);
    EXPECT_EQ(s.debug_file_size, 2048000);
    EXPECT_EQ(s.server_port, 6980);
    EXPECT_TRUE(s.server_host.empty());
    EXPECT_TRUE(s.allowed_consoles.empty());

    IniDocument ini;
    ini.LoadFromText("[Settings]\nAllowed Consoles=10.0.0.5, console.example;10.0.0.6\n");
    EXPECT_EQ(ClientSettings::Read(ini).allowed_consoles,
              (std::vector<std::string>{"10.0.0.5", "console.example", "10.0.0.6"}));
}

// The debug log on its own, in a folder of the simulated PC.
class DebugLogTest : public ServiceFixture {
protected:
    std::filesystem::path Dir() const { return root_ / "logs"; }
    // The program name, its path, its version and the OS text are what the section header writes.
    TDebugLog MakeLog() {
        return TDebugLog(clock_, pc_->Security(),
                         {"GLXCli.exe", "C:\\WINDOWS\\GLXCli.exe", "3.2.0.1", "Windows 7"});
    }
};

// A new file gets a line of 67 '=' and three header lines, each line prefixed with the program
// name and the fake clock's 01/15/2024 09:00:00, all ending in CRLF; the file and its folder are
// both secured.
TEST_F(DebugLogTest, NewFileStartsWithTheSectionHeader) {
    TDebugLog log = MakeLog();
    ASSERT_TRUE(log.SetDebugLogging(true, false, 0, Dir(), WindowsDir() / "GLXCli.INI"));
    log.DebugMsg("Service Starting");
    const std::string p = "GLXCli.exe - 01/15/2024 09:00:00 - ";
    EXPECT_EQ(ReadFile(Dir() / "GLXCli.log"),
              std::string(67, '=') + "\r\n" + p + "GLXCli v3.2.0.1\r\n" + p +
                  "Running on: Windows 7\r\n" + p + "Running from: C:\\WINDOWS\\GLXCli.exe\r\n" +
                  p + "Service Starting\r\n");
    EXPECT_TRUE(pc_->SecuredPaths().count(Dir() / "GLXCli.log"));
    EXPECT_TRUE(pc_->SecuredPaths().count(Dir()));
}

struct TruncationCase {
    std::int32_t cap;
    bool truncates;
};

class DebugLogTruncation : public DebugLogTest,
                           public ::testing::WithParamInterface<TruncationCase> {};

// The first message writes the header and its line, at least 100 bytes. With a cap of 100 the next
// message finds the file at the cap and starts it again with a notice giving the old size and a
// new header; caps of 0 and 100000 leave the file growing.
TEST_P(DebugLogTruncation, RestartsOnceTheFileHoldsTheCap) {
    TDebugLog log = MakeLog();
    ASSERT_TRUE(log.SetDebugLogging(true, false, GetParam().cap, Dir(), WindowsDir() / "x.ini"));
    log.DebugMsg("first line"); // header and the line: well over 100 bytes
    const auto size = std::filesystem::file_size(Dir() / "GLXCli.log");
    ASSERT_GE(size, 100u);
    log.DebugMsg("second line");
    const std::string text = ReadFile(Dir() / "GLXCli.log");
    if (GetParam().truncates) {
        const std::string expected_start =
            "*** File Truncated ***\r\nFilesize: " + std::to_string(size) +
            " > MaxFileSize 100\r\n" + std::string(67, '=') + "\r\n";
        EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
        EXPECT_EQ(text.find("first line"), std::string::npos);
        EXPECT_NE(text.find("second line"), std::string::npos);
    } else {
        EXPECT_NE(text.find("first line"), std::string::npos);
        EXPECT_EQ(text.find("Truncated"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, DebugLogTruncation,
                         ::testing::Values(TruncationCase{0, false}, TruncationCase{100, true},
                                           TruncationCase{100000, false}));

// Logging off writes no file. A plain file named "blocker" where a folder is needed makes the
// folder fail, so logging switches off, the path empties and the cap falls back to 2048000 instead
// of the 5 asked for.
TEST_F(DebugLogTest, OffWritesNothingAndAFolderThatCannotBeMadeSwitchesItOff) {
    TDebugLog log = MakeLog();
    ASSERT_TRUE(log.SetDebugLogging(false, false, 0, Dir(), WindowsDir() / "x.ini"));
    log.DebugMsg("nothing");
    EXPECT_FALSE(std::filesystem::exists(Dir() / "GLXCli.log"));

    std::ofstream(root_ / "blocker") << "a file where the folder should be";
    EXPECT_FALSE(log.SetDebugLogging(true, false, 5, root_ / "blocker" / "logs", root_ / "x.ini"));
    EXPECT_FALSE(log.IsOn());
    EXPECT_TRUE(log.LogPath().empty());
    EXPECT_EQ(log.Cap(), 2048000);
}

TEST_F(ServiceFixture, StartUpWithoutSettingsKeepsTheLogOffAndMakesTheStateFiles) {
    debug_ = false;
    std::filesystem::remove(WindowsDir() / "GLXCli.INI");
    // A loopback address of its own, so the default port cannot collide with anything else.
    pc_->UpdateState([](SimPcState& s) { s.address = "127.0.0.43"; });
    StartService();
    EXPECT_EQ(service_->Settings().comms_port, 6960);
    EXPECT_FALSE(service_->Log().IsOn());
    const auto output = root_ / "ProgramData" / "Ombrix" / "Greenlatch" / "GLXCli";
    EXPECT_TRUE(std::filesystem::exists(output / "Session.ini"));
    // The log stays off yet its file exists, empty, beside Session.ini.
    EXPECT_EQ(std::filesystem::file_size(output / "GLXCli.log"), 0u);
    EXPECT_TRUE(pc_->SecuredPaths().count(output));
    if (service_->CommandPort() != 0) { // bound unless something else holds 127.0.0.43:6960
        EXPECT_EQ(service_->CommandPort(), 6960);
    }
    EXPECT_EQ(pc_->ReportedStatus(), ServiceRunStatus::Running);
    // The service registers exactly one firewall entry, as "program path|display name".
    ASSERT_EQ(pc_->AuthorizedApplications().size(), 1u);
    EXPECT_EQ(pc_->AuthorizedApplications()[0],
              (WindowsDir() / "GLXCli.exe").string() + "|Ombrix Greenlatch Client");
}

// Nothing is made at start; the first session write creates and secures the folder. After a
// restart the stored shutdown flag turns into an action record and is cleared, and the log, once
// switched on, recreates the folder it writes into.
TEST_F(ServiceFixture, OutputFolderMadeWhenFirstWrittenStillKeepsSessionStateAndTheLog) {
    debug_ = false;
    output_folder_when_written_ = true;
    StartService();
    const auto output = root_ / "ProgramData" / "Ombrix" / "Greenlatch" / "GLXCli";
    EXPECT_FALSE(std::filesystem::exists(root_ / "ProgramData")); // nothing made at start
    EXPECT_FALSE(service_->LastActionWasShutdown());

    // The first session write makes the folder, with its permissions.
    service_->SetLastActionWasShutdown(true);
    EXPECT_TRUE(std::filesystem::exists(output / "Session.ini"));
    EXPECT_TRUE(pc_->SecuredPaths().count(output));
    EXPECT_TRUE(service_->LastActionWasShutdown());

    // The restart reads what was kept: the shutdown becomes a wake-up record.
    DestroyService();
    StartService();
    EXPECT_FALSE(service_->LastActionWasShutdown());
    EXPECT_TRUE(std::filesystem::exists(ActionLogFile()));

    // The log, switched on later, writes once it is asked to.
    std::filesystem::remove_all(root_ / "ProgramData");
    ASSERT_TRUE(service_->SetDebugLogging(true, false, 0));
    service_->DebugMsg("written after start");
    EXPECT_TRUE(LogHas("written after start"));
}

TEST_F(ServiceFixture, FirewallManagerFailureFallsBackToTheRegistryLists) {
    pc_->UpdateState([](SimPcState& s) { s.firewall_fails = true; });
    StartService();
    const std::string program = (WindowsDir() / "GLXCli.exe").string();
    for (const char* profile : {"DomainProfile", "StandardProfile"}) {
        const std::string key = std::string("\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\"
                                            "Parameters\\FirewallPolicy\\") +
                                profile + "\\AuthorizedApplications\\List";
        // When the firewall manager fails, each of the two profiles gets a registry value named by
        // the program path, holding "path:*:Enabled:" and the display name.
        EXPECT_EQ(pc_->Registry().ReadString(RegistryRoot::LocalMachine, key, program),
                  program + ":*:Enabled:Ombrix Greenlatch Client");
    }
}

TEST_F(ServiceFixture, StartUpLogsTheStepsInOrder) {
    SetSetting("Server", "Hostname", "sync.example");
    StartService();
    const std::string log = LogText();
    const std::vector<std::string> steps{
        "Service Starting",
        "Setting the TCP Port",
        "Setting the 2nd TCP Port",
        "GLXCli Service Started - Listening on Port 0",
        "Host is: sync.example on Port: 6980",
        "Also ready to Listen on Port: 6940 using 127.0.0.1 as host",
        "Next synchronisation scheduled for: ",
        "=== Applying Correct Scheme ===",
        "No active scheme settings to apply",
        "Service entering run mode"};
    std::size_t at = 0;
    for (const auto& step : steps) {
        // Each search starts where the last step was found, so a step logged before its
        // predecessor fails the test.
        const auto found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step;
        at = found;
    }
    EXPECT_EQ(log.find("Restarting after a full shutdown"), std::string::npos);
    // The first sync falls between 29 and 240 seconds after start-up.
    EXPECT_GT(service_->NextSyncTime(), clock_.Now() + 29 * kOneSecond);
    EXPECT_LT(service_->NextSyncTime(), clock_.Now() + 240 * kOneSecond);
}

TEST_F(ServiceFixture, TimersRunOnTheLoopAtTheirIntervals) {
    auto counts = std::make_shared<CountingPowerLayer::Counts>();
    StartService(std::make_unique<CountingPowerLayer>(counts));
    EXPECT_EQ(counts->load_jobs, 1);
    EXPECT_EQ(counts->load_daily, 1); // from ApplyCorrectScheme at start-up
    AdvanceAndPump(60s);
    // 60 s brings the 17.5-second check at 17.5, 35 and 52.5 s, and the daily timer once.
    EXPECT_EQ(counts->check_daily, 3); // every 17.5 s
    EXPECT_EQ(counts->daily_timer, 1);
    // Nobody is logged on: every housekeeping tick assumes ten more idle seconds.
    EXPECT_EQ(service_->Idle.IdleSeconds, 60);
    EXPECT_EQ(service_->Idle.IdleReportCount, 6);
}

TEST_F(ServiceFixture, LogonIsNoticedWithin30SecondsAndLogoffWithin15) {
    StartService();
    pc_->UpdateState([](SimPcState& s) { s.user = "alice"; });
    // At 29 s the logon is still unseen and at 30 s it is seen; the logoff then shows within 15 s.
    AdvanceAndPump(29s);
    EXPECT_FALSE(service_->UserLoggedOn);
    AdvanceAndPump(1s);
    EXPECT_TRUE(service_->UserLoggedOn);
    EXPECT_TRUE(LogHas(std::string(31, '>')));
    EXPECT_TRUE(LogHas("Logon detected"));
    pc_->UpdateState([](SimPcState& s) { s.user.clear(); });
    AdvanceAndPump(15s);
    EXPECT_FALSE(service_->UserLoggedOn);
    EXPECT_TRUE(LogHas("Logoff detected, so, not Listening on Port: 6940 anymore"));
}

TEST_F(ServiceFixture, StopRequestRunsTheStopSequenceOnTheLoop) {
    StartService();
    pc_->SendServiceControl(ServiceControl::Stop);
    // The stop control is only queued; the stop sequence runs on the next Pump, which also closes
    // the command port.
    EXPECT_TRUE(service_->IsRunning()); // nothing happens until the loop runs
    Pump();
    EXPECT_TRUE(service_->StopRequested());
    EXPECT_FALSE(service_->IsRunning());
    EXPECT_TRUE(LogHas("Service Stopping"));
    EXPECT_EQ(pc_->ReportedStatus(), ServiceRunStatus::Stopped);
    EXPECT_EQ(service_->CommandPort(), 0);
}

// POWEROFF over the command connection shuts the PC down. Starting again 10 hours later writes one
// kActionShutdownRemotely record from the shutdown to the start; a further restart an hour later
// neither adds a record nor moves its end.
TEST_F(ServiceFixture, RestartAfterTheClientsShutdownRecordsExactlyOneWakeUp) {
    StartService();
    const TDateTime shutdown_at = clock_.Now();
    {
        TcpConnection c = Connect();
        c.WriteLine("POWEROFF");
        EXPECT_EQ(c.ReadLine(), "Sending Command");
        EXPECT_EQ(c.ReadLine(), "Command Sent");
    }
    Pump(); // the PC's shutdown stops the service
    EXPECT_TRUE(service_->StopRequested());
    EXPECT_FALSE(pc_->State().powered_on);
    DestroyService();

    clock_.Advance(std::chrono::hours(10));
    const TDateTime started_at = clock_.Now();
    pc_->PowerOn();
    StartService();
    EXPECT_TRUE(LogHas("--  Restarting after a full shutdown --"));
    TActionLogReader reader;
    reader.LoadFromFile(ActionLogFile());
    ASSERT_EQ(reader.Count(), 1u);
    EXPECT_EQ(reader.Items(0)->ActionCode, kActionShutdownRemotely);
    EXPECT_NEAR(reader.Items(0)->StartTime, shutdown_at, kOneSecond / 10);
    EXPECT_NEAR(reader.Items(0)->EndTime, started_at, kOneSecond / 10);
    EXPECT_TRUE(service_->SyncAfterResume);
    EXPECT_FALSE(service_->LastActionWasShutdown());

    DestroyService();
    clock_.Advance(std::chrono::hours(1));
    StartService();
    reader.LoadFromFile(ActionLogFile());
    ASSERT_EQ(reader.Count(), 1u);
    EXPECT_NEAR(reader.Items(0)->EndTime, started_at, kOneSecond / 10);
}

TEST_F(ServiceFixture, ManyServicesShareOneProcess) {
    StartService();
    // A second PC with its own clock and folder, on the same network context.
    const auto other_root = root_ / "pc2";
    std::string error;
    auto other_pc = SimulatedPc::Open(other_root, error);
    ASSERT_NE(other_pc, nullptr);
    other_pc->UpdateState([](SimPcState& s) { s.address = "127.0.0.2"; });
    // Its own clock starts on Saturday 2024-03-02, so it reports DayOfWeek 6 while the fixture's
    // Monday service reports 1, both on one network context.
    FakeClock other_clock(EncodeDateTime(2024, 3, 2, 23, 0, 0));
    {
        IniDocument ini;
        ini.WriteString("Settings", "Comms Port", "0");
        ini.WriteString("Settings", "Installing Console", "127.0.0.1");
        ASSERT_TRUE(ini.SaveToFile(other_root / "Windows" / "GLXCli.INI"));
    }
    TClientService::Options options;
    options.network = network_;
    TClientService other(*other_pc, other_clock, std::move(options));
    other.Start();
    ASSERT_NE(other.CommandPort(), 0);
    EXPECT_EQ(other.DayOfWeek, 6);
    EXPECT_EQ(service_->DayOfWeek, 1);
    TcpConnection c = ConnectTcp("127.0.0.2", other.CommandPort());
    EXPECT_EQ(c.ReadLine(), "Ombrix Greenlatch Client Service");
    c.Close();
    other.Stop();
}

} // namespace
} // namespace glx::testing
