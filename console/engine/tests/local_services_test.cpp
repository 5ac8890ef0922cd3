/*
 * Tests the systemd-backed service manager TSystemdServices and the polling helper
 * ServiceCurrentState. The tests cover the unit-file text and word quoting, the systemctl argument
 * lists each operation produces, how failures are reported and undone, and how `systemctl show`
 * output maps to state codes. RecordedSystemctl replaces systemctl through the injected runner: it
 * records every argument list and replays scripted results in order. One test instead runs a shell
 * script through the default runner, to see which arguments a real child process receives. Each
 * test builds its own services object over a throwaway folder, so no state is shared between
 * tests.
 */
#include "console/engine/local_services.h"
#include "console/engine/tests/fake_local_services.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace glx {
namespace {

// Reads in binary so line endings are compared byte for byte. A file that cannot be opened gives
// an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The baseline spec that every test starts from. Each refusal case changes a single field of it,
// so a failed expectation points at that one field.
TLocalServiceSpec ServerSpec() {
    TLocalServiceSpec spec;
    spec.name = "glx-sync-peer";
    spec.display_name = "Greenlatch Server Service";
    spec.description = "Distributes the power schemes";
    spec.program = "/opt/greenlatch/glx-sync-peer";
    spec.arguments = {"--port", "6980"};
    return spec;
}

TEST(SystemdUnitText, WritesOneServiceWithQuotedCommandLine) {
    std::string error;
    // The second argument chooses the manager. With false the unit is wanted by multi-user.target;
    // with true, as below, it is wanted by default.target.
    const std::string text = TSystemdServices::UnitText(ServerSpec(), false, error);
    // Every ExecStart word is quoted, the program included. The description becomes a comment
    // line, and the display name becomes Description=. Restart=on-failure is what the baseline
    // spec produces.
    EXPECT_EQ(text,
              "# Written by the Greenlatch console; removed when the service is uninstalled.\n"
              "# Distributes the power schemes\n"
              "[Unit]\n"
              "Description=Greenlatch Server Service\n"
              "After=network-online.target\n"
              "Wants=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/greenlatch/glx-sync-peer\" \"--port\" \"6980\"\n"
              "Restart=on-failure\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n")
        << error;
    // Turning restart_on_failure off gives Restart=no. The install target changes with the user
    // flag, independently of the restart setting.
    TLocalServiceSpec client = ServerSpec();
    client.restart_on_failure = false;
    const std::string user = TSystemdServices::UnitText(client, true, error);
    EXPECT_NE(user.find("Restart=no\n"), std::string::npos);
    EXPECT_NE(user.find("WantedBy=default.target\n"), std::string::npos);
}

// Values that systemd would read as more than one word, a variable, a specifier or a new line
// either come out as one literal word or are refused.
TEST(SystemdUnitText, NeitherNamesNorValuesCanChangeTheUnit) {
    // QuoteWord always wraps its input in double quotes, so a space stays inside a single word.
    EXPECT_EQ(TSystemdServices::QuoteWord("a b"), "\"a b\"");
    // `$` and `%` are doubled, so systemd reads `$$HOME%%h` as literal text instead of expanding a
    // variable and a specifier.
    EXPECT_EQ(TSystemdServices::QuoteWord("$HOME%h"), "\"$$HOME%%h\"");
    // Double quotes and backslashes get a backslash in front. The semicolon is left as it is,
    // because inside the quotes it is only part of the word.
    EXPECT_EQ(TSystemdServices::QuoteWord("say \"hi\" \\ ;rm"), "\"say \\\"hi\\\" \\\\ ;rm\"");

    // The percent doubling applies to Description= as well, not only to ExecStart words.
    TLocalServiceSpec percent = ServerSpec();
    percent.display_name = "50% server";
    std::string error;
    EXPECT_NE(TSystemdServices::UnitText(percent, false, error).find("Description=50%% server\n"),
              std::string::npos);

    // Each case breaks exactly one field of the baseline spec. UnitText must then return an empty
    // string and give a reason in error.
    struct Case {
        const char* what;
        std::function<void(TLocalServiceSpec&)> change;
    };
    const Case refused[] = {
        {"empty name", [](auto& s) { s.name = ""; }},
        {"path in the name", [](auto& s) { s.name = "../../etc/x"; }},
        {"slash", [](auto& s) { s.name = "a/b"; }},
        {"space", [](auto& s) { s.name = "glx peer"; }},
        {"template", [](auto& s) { s.name = "glx@1"; }},
        {"leading dash", [](auto& s) { s.name = "-glx"; }},
        {"long name", [](auto& s) { s.name = std::string(65, 'a'); }},
        {"relative program", [](auto& s) { s.program = "glx-sync-peer"; }},
        {"new line in description",
         [](auto& s) { s.description = "x\n[Service]\nExecStartPre=/bin/sh"; }},
        {"new line in display name", [](auto& s) { s.display_name = "x\nUser=root"; }},
        {"new line in argument", [](auto& s) { s.arguments.push_back("1\nExecStart=/bin/sh"); }},
        {"carriage return in program", [](auto& s) { s.program = "/opt/x\r"; }},
    };
    for (const Case& c : refused) {
        TLocalServiceSpec spec = ServerSpec();
        c.change(spec);
        // Cleared on every pass, so a message left by an earlier case cannot satisfy the non-empty
        // check for a later one.
        error.clear();
        EXPECT_EQ(TSystemdServices::UnitText(spec, false, error), "") << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// systemctl as a recorded list of argument lists with scripted answers.
struct RecordedSystemctl {
    // One entry per run, holding only the arguments; the program path is kept separately in
    // `program` and overwritten on each call.
    std::vector<std::vector<std::string>> calls;
    std::vector<TProcessResult> answers; // in order; when used up: success
    std::string program;

    // The lambda captures this, so the RecordedSystemctl must outlive any services object built
    // from its runner. Scripted answers are taken from the front; once they run out, every call
    // reports a started process with exit code 0 and no output.
    TProcessRunner Runner() {
        return [this](const std::string& p, const std::vector<std::string>& args) {
            program = p;
            calls.push_back(args);
            if (answers.empty()) {
                return TProcessResult{true, 0, {}, {}, {}};
            }
            TProcessResult next = answers.front();
            answers.erase(answers.begin());
            return next;
        };
    }
};

using Args = std::vector<std::string>;

TEST(SystemdServices, CommandLinesOfEveryOperation) {
    // The temporary folder is the unit folder, so Install writes there and the folder is deleted
    // when the test ends.
    QTemporaryDir folder;
    RecordedSystemctl systemctl;
    TSystemdOptions options;
    options.unit_folder = folder.path().toStdString();
    options.systemctl = "/usr/bin/systemctl";
    options.run = systemctl.Runner();
    TSystemdServices services(options);
    std::string error;

    // Install writes the unit file, then runs daemon-reload followed by enable, as the expected
    // list below shows.
    ASSERT_TRUE(services.Install(ServerSpec(), error)) << error;
    const auto unit = services.UnitFile("glx-sync-peer");
    EXPECT_EQ(ReadFile(unit), TSystemdServices::UnitText(ServerSpec(), false, error));
    // The unit file must be readable by everyone and writable only by its owner.
    struct stat info {};
    ASSERT_EQ(::stat(unit.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // No `.new` file may be left next to the unit once Install has returned.
    EXPECT_FALSE(std::filesystem::exists(unit.string() + ".new"));
    ASSERT_TRUE(services.Start("glx-sync-peer", error)) << error;
    ASSERT_TRUE(services.Stop("glx-sync-peer", error)) << error;
    ASSERT_TRUE(services.Remove("glx-sync-peer", error)) << error;
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(systemctl.program, "/usr/bin/systemctl");
    // Every unit name follows `--`, so it cannot be read as an option, and it gets the `.service`
    // suffix. Remove runs disable, deletes the file and reloads the manager again.
    const std::vector<Args> expected{
        {"daemon-reload"},
        {"enable", "--", "glx-sync-peer.service"},
        {"start", "--", "glx-sync-peer.service"},
        {"stop", "--", "glx-sync-peer.service"},
        {"disable", "--", "glx-sync-peer.service"},
        {"daemon-reload"},
    };
    EXPECT_EQ(systemctl.calls, expected);

    // With user_manager set, `--user` comes before the verb. Arguments for "show" asks for only
    // the two properties that the state mapping reads.
    TSystemdOptions user = options;
    user.user_manager = true;
    EXPECT_EQ(TSystemdServices(user).Arguments("show", "GLXCli"),
              (Args{"--user", "show", "--property=LoadState", "--property=ActiveState", "--",
                    "GLXCli.service"}));

    // A name that is not a plain unit name never reaches systemctl.
    systemctl.calls.clear();
    // A semicolon, a path and a space are each refused before the runner is called. The empty call
    // list checked below proves that.
    EXPECT_FALSE(services.Start("x;reboot", error));
    EXPECT_FALSE(services.Remove("../system/ssh", error));
    EXPECT_EQ(services.ServiceStatus("a b", &error), ServiceStateCode::ManagerUnavailable);
    EXPECT_TRUE(systemctl.calls.empty());
}

// The scripted answers cover the first daemon-reload, which succeeds, and then enable, which exits
// with code 1 and a message on stderr.
TEST(SystemdServices, FailuresComeWithTheirReasonAndLeaveNothingHalfInstalled) {
    QTemporaryDir folder;
    RecordedSystemctl systemctl;
    TSystemdOptions options;
    options.unit_folder = folder.path().toStdString();
    options.run = systemctl.Runner();
    TSystemdServices services(options);
    std::string error;

    // enable refused: the unit file goes again and the manager is reloaded.
    systemctl.answers = {{true, 0, {}, {}, {}},
                         {true, 1, {}, "Failed to enable unit: Access denied\n", {}}};
    EXPECT_FALSE(services.Install(ServerSpec(), error));
    // The error is systemctl's stderr with the trailing newline removed.
    EXPECT_EQ(error, "Failed to enable unit: Access denied");
    // A failed enable undoes the install: the unit file is deleted and the last call is another
    // daemon-reload.
    EXPECT_FALSE(std::filesystem::exists(services.UnitFile("glx-sync-peer")));
    EXPECT_EQ(systemctl.calls.back(), Args{"daemon-reload"});

    // A false first field means the process could not be started at all. The error names the
    // configured program, here left at its default, followed by the runner's reason.
    systemctl.answers = {{false, -1, {}, {}, "No such file or directory"}};
    EXPECT_FALSE(services.Start("glx-sync-peer", error));
    EXPECT_EQ(error, "systemctl cannot be run: No such file or directory");

    // A nonzero exit code with empty stderr falls back to a message that carries the code.
    systemctl.answers = {{true, 5, {}, {}, {}}};
    EXPECT_FALSE(services.Stop("glx-sync-peer", error));
    EXPECT_EQ(error, "systemctl ended with exit code 5");

    // Removing a service this console did not write is refused.
    EXPECT_FALSE(services.Remove("ssh", error));
    EXPECT_NE(error.find("no unit file"), std::string::npos);

    // A unit folder that cannot be written.
    TSystemdOptions missing = options;
    // Install does not create missing parent folders, so a nested folder that does not exist makes
    // the write fail.
    missing.unit_folder = folder.filePath(QStringLiteral("none/deeper")).toStdString();
    EXPECT_FALSE(TSystemdServices(missing).Install(ServerSpec(), error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos);
}

TEST(SystemdServices, StatesFromSystemctlShow) {
    struct Case {
        TProcessResult answer;
        ServiceStateCode status;
        TServiceCurrentState state;
        std::string why;
    };
    // Builds a successful `systemctl show` answer carrying the two properties in the requested
    // order.
    const auto shown = [](const char* load, const char* active) {
        return TProcessResult{
            true, 0, std::string("LoadState=") + load + "\nActiveState=" + active + "\n", {}, {}};
    };
    // Mapping shown here: active or reloading means Running; inactive or failed means Stopped;
    // activating means StartPending. For deactivating, ServiceStatus says Stopped while
    // CurrentState says StopPending. A not-found LoadState means not installed. A nonzero exit, or
    // output without the properties, means the manager is unavailable.
    const Case cases[] = {
        {shown("loaded", "active"), ServiceStateCode::Running, TServiceCurrentState::Running, ""},
        {shown("loaded", "reloading"), ServiceStateCode::Running, TServiceCurrentState::Running,
         ""},
        {shown("loaded", "inactive"), ServiceStateCode::Stopped, TServiceCurrentState::Stopped, ""},
        {shown("loaded", "failed"), ServiceStateCode::Stopped, TServiceCurrentState::Stopped, ""},
        {shown("loaded", "activating"), ServiceStateCode::StartPending,
         TServiceCurrentState::StartPending, ""},
        {shown("loaded", "deactivating"), ServiceStateCode::Stopped,
         TServiceCurrentState::StopPending, ""},
        {shown("not-found", "inactive"), ServiceStateCode::NotInstalled,
         TServiceCurrentState::Unknown, "The service GLXCli is not installed"},
        {{true, 1, {}, "System has not been booted with systemd as init system (PID 1).\n", {}},
         ServiceStateCode::ManagerUnavailable,
         TServiceCurrentState::Unknown,
         "System has not been booted with systemd as init system (PID 1)."},
        {{true, 0, "nothing\n", {}, {}},
         ServiceStateCode::ManagerUnavailable,
         TServiceCurrentState::Unknown,
         "systemctl did not report the state of GLXCli"},
    };
    for (const Case& c : cases) {
        RecordedSystemctl systemctl;
        // The answer is queued twice because ServiceStatus and CurrentState each run systemctl
        // once.
        systemctl.answers = {c.answer, c.answer};
        TSystemdOptions options;
        options.run = systemctl.Runner();
        TSystemdServices services(options);
        std::string why;
        // Called with no error pointer; the reason is checked through CurrentState on the next
        // line.
        EXPECT_EQ(services.ServiceStatus("GLXCli"), c.status) << c.answer.out << c.answer.err;
        EXPECT_EQ(services.CurrentState("GLXCli", &why), c.state) << c.answer.out << c.answer.err;
        EXPECT_EQ(why, c.why);
    }
}

// The real runner hands each argument over as it is: no shell splits or expands it.
TEST(SystemdServices, QProcessRunnerPassesArgumentsWithoutAShell) {
    QTemporaryDir folder;
    const std::string script = folder.filePath(QStringLiteral("fake-systemctl")).toStdString();
    const std::string record = folder.filePath(QStringLiteral("args")).toStdString();
    {
        // The script appends every argument it receives to the record file, one per line, then
        // prints a running state so that ServiceStatus succeeds.
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record
            << "'; done\necho 'LoadState=loaded'\necho 'ActiveState=active'\n";
    }
    // owner_all sets the execute bit the runner needs to launch the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    TSystemdOptions options;
    options.unit_folder = folder.path().toStdString();
    options.systemctl = script;
    // No run function is set, so the default process runner is used.
    TSystemdServices services(options);
    EXPECT_EQ(services.ServiceStatus("glx-sync-peer"), ServiceStateCode::Running);
    TLocalServiceSpec spec = ServerSpec();
    // An argument holding a semicolon and a second command word must reach the unit file as one
    // quoted word and never be run by a shell.
    spec.arguments = {"--port", "6980; touch pwned"};
    std::string error;
    ASSERT_TRUE(services.Install(spec, error)) << error;
    // The record holds the show, daemon-reload and enable lists exactly as they were passed, each
    // argument intact on its own line.
    EXPECT_EQ(ReadFile(record), "show\n--property=LoadState\n--property=ActiveState\n--\n"
                                "glx-sync-peer.service\ndaemon-reload\nenable\n--\n"
                                "glx-sync-peer.service\n");
    EXPECT_NE(ReadFile(services.UnitFile("glx-sync-peer")).find("\"6980; touch pwned\""),
              std::string::npos);

    // With a program path that does not exist, Start must fail, and the error must begin with that
    // path followed by " cannot be run: ".
    TSystemdOptions absent = options;
    absent.systemctl = folder.filePath(QStringLiteral("no-such-program")).toStdString();
    EXPECT_FALSE(TSystemdServices(absent).Start("glx-sync-peer", error));
    EXPECT_EQ(error.rfind(absent.systemctl + " cannot be run: ", 0), 0u) << error;
}

TEST(ServiceCurrentState, AsksAgainWhilePendingWithinBounds) {
    // The fake reports StartPending twice from Script, then its stored Running state, so three
    // questions are needed.
    testing::TFakeLocalServices services;
    services.Services["GLXCli"].state = TServiceCurrentState::Running;
    services.Script = {TServiceCurrentState::StartPending, TServiceCurrentState::StartPending};
    std::vector<std::chrono::milliseconds> waits;
    const auto wait = [&](std::chrono::milliseconds time) { waits.push_back(time); };
    // The 200 ms hint is raised to one second for each of the two waits between the three
    // questions.
    EXPECT_EQ(ServiceCurrentState(services, "GLXCli", wait, std::chrono::milliseconds(200)),
              TServiceCurrentState::Running);
    // A wait hint below a second counts as one second.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(1000))));

    // A state that never settles is given up after the last question.
    services.Script.assign(20, TServiceCurrentState::StopPending);
    waits.clear();
    // With a limit of four questions there are three waits of 10 seconds each for the 30-second
    // hint. The last pending state is returned unchanged.
    EXPECT_EQ(ServiceCurrentState(services, "GLXCli", wait, std::chrono::seconds(30), 4),
              TServiceCurrentState::StopPending);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(10000))));
}

} // namespace
} // namespace glx
