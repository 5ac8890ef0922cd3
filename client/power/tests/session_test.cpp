/*
 * Tests finding the console user and starting a program in that user's session, with no service
 * running. IsUserLoggedOn and LoggedOnUserSid look for the configured shell process.
 * TImpersonation finds a user token through the taskbar or the console session. TRunAs launches
 * with that token, granting the user's logon SID access to the window station and desktop, or
 * launches as the service account. RunInUserSession combines both. Log lines are collected through
 * Sink and compared verbatim.
 */
#include "client/power/user_session.h"
#include "client/service/tests/service_fixture.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace glx::testing {
namespace {

// Version codes passed to TImpersonation and TRunAs; they decide how the token is found.
constexpr std::uint8_t kWindows7 = 13;
constexpr std::uint8_t kWindowsVista = 10;

// A simulated PC with alice at the console and a program to start; no service.
class SessionTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        pc_->UpdateState([](SimPcState& s) { s.user = "alice"; });
        program_ = WindowsDir() / "GLXVSW.exe";
        // The program must exist for a launch to succeed, as FileNotFound shows; one byte is
        // enough here.
        std::ofstream(program_).put('x');
    }
    TRunAs::LogCallback Sink() {
        // Each logged line is kept whole, so Logged matches exact lines only.
        return [this](std::string_view text) { log_.emplace_back(text); };
    }
    bool Logged(const std::string& line) const {
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }
    AccessEntry UserEntry(std::uint32_t mask) const {
        // Built the same way the launch grants access, so std::count finds the user's entry.
        return {true, *SimulatedPc::SidFromText(pc_->State().logon_sid), mask};
    }

    std::filesystem::path program_;
    std::vector<std::string> log_;
};

struct LoggedOnCase {
    const char* name;
    std::string user;
    std::string shell;
    bool shell_found;
    bool expected;
};

class LoggedOnTest : public SessionTest, public ::testing::WithParamInterface<LoggedOnCase> {};

// A user counts as logged on only while the shell named in the setting is found and running. The
// shell name matches in any case, so the path is lowercased before the search.
TEST_P(LoggedOnTest, OnlyWhileTheConfiguredShellRuns) {
    const auto& c = GetParam();
    pc_->UpdateState([&](SimPcState& s) {
        s.user = c.user;
        s.shell = c.shell;
        s.shell_found = c.shell_found;
    });
    std::string path;
    std::uint32_t process_id = 0;
    EXPECT_EQ(IsUserLoggedOn(*pc_, path, process_id), c.expected);
    EXPECT_EQ(!LoggedOnUserSid(*pc_).empty(), c.expected);
    if (c.expected) {
        EXPECT_NE(process_id, 0u);
        std::transform(path.begin(), path.end(), path.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_NE(path.find("explorer.exe"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, LoggedOnTest,
    ::testing::Values(LoggedOnCase{"UserAtTheConsole", "alice", "explorer.exe", true, true},
                      LoggedOnCase{"Nobody", "", "explorer.exe", true, false},
                      LoggedOnCase{"ShellSettingNamesAProgramThatIsNotRunning", "alice",
                                   "kiosk.exe", true, false},
                      LoggedOnCase{"ShellNotOnTheSearchPath", "alice", "explorer.exe", false,
                                   false},
                      LoggedOnCase{"ShellNameInOtherCase", "alice", "EXPLORER.EXE", true, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SessionTest, TokenComesFromTheTaskbarOrTheConsoleSession) {
    {
        // With a taskbar, Windows 7 takes the token from it without asking for the console
        // session. Without one, it falls back to the WTS functions. Vista uses them directly.
        TImpersonation user(*pc_, kWindows7, Sink());
        EXPECT_TRUE(user.FindUserToken().has_value());
        EXPECT_FALSE(Logged("Getting the Active Console Session ID"));
    }
    // Windows 7 with the service in session 0: no taskbar, so the console session.
    pc_->UpdateState([](SimPcState& s) { s.taskbar = false; });
    log_.clear();
    {
        TImpersonation user(*pc_, kWindows7, Sink());
        EXPECT_TRUE(user.Impersonate());
        EXPECT_EQ(user.UserName(), "alice");
        EXPECT_TRUE(
            Logged("XP or newer - might be a noninteractive service - Using WTS functions"));
    }
    // Vista goes to the console session without looking for the taskbar.
    pc_->UpdateState([](SimPcState& s) { s.taskbar = true; });
    log_.clear();
    {
        TImpersonation user(*pc_, kWindowsVista, Sink());
        EXPECT_TRUE(user.FindUserToken().has_value());
        EXPECT_TRUE(Logged("Vista detected.  Using WTS functions"));
        EXPECT_FALSE(Logged("NT/2K/XP/2003 detected..."));
    }
    // Nobody logged on: neither way finds a token.
    pc_->UpdateState([](SimPcState& s) {
        s.user.clear();
        s.taskbar = false;
    });
    TImpersonation nobody(*pc_, kWindows7, Sink());
    EXPECT_FALSE(nobody.Impersonate());
}

TEST_F(SessionTest, RunInUserSessionStartsTheProgramOnTheUsersDesktop) {
    // The second launch passes empty arguments, so its command line has no trailing blank. Access
    // is granted each time, but each object holds the user's entry once, beside the system's two
    // station entries.
    ASSERT_TRUE(RunInUserSession(*pc_, kWindows7, program_.string(), "/TERMINATE", Sink()));
    // A second start replaces the user's entries instead of adding more.
    ASSERT_TRUE(RunInUserSession(*pc_, kWindows7, program_.string(), "", Sink()));

    const auto processes = pc_->Processes();
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].command_line, program_.string() + " /TERMINATE");
    EXPECT_EQ(processes[1].command_line, program_.string()); // no trailing blank
    for (const auto& process : processes) {
        EXPECT_EQ(process.account, "alice");
        EXPECT_EQ(process.desktop, "WinSta0\\Default");
        EXPECT_TRUE(process.shown);
        EXPECT_TRUE(process.running); // not waited for
    }
    const auto station = pc_->DesktopAccess(DesktopObject::WindowStation);
    const auto desktop = pc_->DesktopAccess(DesktopObject::Desktop);
    EXPECT_EQ(std::count(station.begin(), station.end(), UserEntry(0xC0020167)), 1);
    EXPECT_EQ(std::count(desktop.begin(), desktop.end(), UserEntry(0xC0020147)), 1);
    EXPECT_EQ(station.size(), 3u); // the system's two entries stay
    EXPECT_TRUE(Logged("RunAs: Granting Process Access to the Interactive Desktop"));
    // The impersonation ended with the launch.
    EXPECT_EQ(pc_->ThreadUserKey(), ".DEFAULT");
}

TEST_F(SessionTest, RunInUserSessionWithNobodyLoggedOnStartsNothing) {
    pc_->UpdateState([](SimPcState& s) { s.user.clear(); });
    EXPECT_FALSE(RunInUserSession(*pc_, kWindows7, program_.string(), "", Sink()));
    EXPECT_TRUE(pc_->Processes().empty());
}

struct LaunchFailureCase {
    const char* name;
    std::function<void(SimPcState&)> fault;
    bool missing_program;
    std::string expected; // "<cmd>" stands for the command line
};

class LaunchFailureTest : public SessionTest,
                          public ::testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, LeavesTheReasonInTheLastErrorText) {
    const auto& c = GetParam();
    if (c.fault) {
        pc_->UpdateState(c.fault);
    }
    // The command line depends on which program is used, so the expected text is built per case.
    const std::string program =
        c.missing_program ? (WindowsDir() / "Nothing.exe").string() : program_.string();
    TImpersonation user(*pc_, kWindows7, Sink());
    ASSERT_TRUE(user.Impersonate());
    TRunAs launcher(*pc_, kWindows7, Sink());
    launcher.SetToken(user.Token());
    // Impersonates alice, hands her token to TRunAs and launches with "/X"; every fault must make
    // Run return false and start no process.
    EXPECT_FALSE(launcher.Run(program, "/X", true, false));

    std::string expected = c.expected;
    if (const auto at = expected.find("<cmd>"); at != std::string::npos) {
        // 5 is the length of "<cmd>", which is replaced with the program path plus " /X".
        expected.replace(at, 5, program + " /X");
    }
    EXPECT_EQ(launcher.LastErrorText(), expected);
    EXPECT_TRUE(Logged("RunAs: " + expected));
    EXPECT_TRUE(pc_->Processes().empty());
}

// Error 5 reads "Access Denied". Another code shows its system message. A refused privilege lists
// both privileges, each line ending in CR LF. A failed desktop grant is reported with its own
// message.
INSTANTIATE_TEST_SUITE_P(
    Faults, LaunchFailureTest,
    ::testing::Values(
        LaunchFailureCase{"FileNotFound", nullptr, true,
                          "Command or filename not found: \"<cmd>\""},
        LaunchFailureCase{"AccessDenied", [](SimPcState& s) { s.launch_error = 5; }, false,
                          "Access Denied"},
        LaunchFailureCase{"PrivilegeNotHeld",
                          [](SimPcState& s) { s.denied_privileges = {"SeIncreaseQuotaPrivilege"}; },
                          false,
                          "This account does not have one (or more) of the following "
                          "privileges: \r\n"
                          "\"Replace a process level token\"(SeAssignPrimaryTokenPrivilege)\r\n"
                          "\"Adjust memory quotas for a process\"(SeIncreaseQuotaPrivilege)\r\n"},
        LaunchFailureCase{"OtherError", [](SimPcState& s) { s.launch_error = 1306; }, false,
                          "Starting App failed (Indicates two revision levels are "
                          "incompatible.)"},
        LaunchFailureCase{"DesktopAccess", [](SimPcState& s) { s.desktop_access_error = 5; }, false,
                          "AllowDesktopAccess Failed (Access is denied.)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SessionTest, RunAsTheServiceLeavesTheDesktopAloneAndWaitsWhenAsked) {
    const auto station_before = pc_->DesktopAccess(DesktopObject::WindowStation);
    TRunAs launcher(*pc_, kWindows7, Sink());
    bool returned = false;
    // Here the program runs as SYSTEM, hidden, without any desktop grant. Run blocks until the
    // process ends, so it runs on its own thread. The test ends the process to let Run return
    // true.
    std::thread runner([&] { returned = launcher.Run(program_.string(), "C:", false, true); });
    ASSERT_TRUE(pc_->WaitForProcessCount(1, std::chrono::seconds(10)));
    const SimProcess process = pc_->Processes().front();
    EXPECT_EQ(process.account, "SYSTEM");
    EXPECT_FALSE(process.shown);
    EXPECT_TRUE(pc_->EndProcess(process.process_id));
    runner.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(pc_->DesktopAccess(DesktopObject::WindowStation), station_before);
    EXPECT_TRUE(Logged("RunAs: Calling CreateProcess"));
    EXPECT_TRUE(Logged("RunAs: Disconnecting from the running process"));
}

} // namespace
} // namespace glx::testing
