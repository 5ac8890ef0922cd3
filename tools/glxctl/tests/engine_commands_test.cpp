// glxctl's engine commands, run as a user would against simulated PCs whose client services run
// in this process on loopback.
#include "console/engine/tests/sim_fleet.h"
#include "shared/model/ini_document.h"
#include "shared/model/testing/fake_clock.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

namespace glx::testing {
namespace {

class GlxctlEngine : public ::testing::Test {
protected:
    // The assertion stops the test when the temporary directory could not be made, because every
    // path the tests pass lives inside it.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The arguments are taken by value, so the flags appended here never change the caller's list.
    // with_store is false for the "store" commands, which name the store file as a positional
    // argument.
    CommandRun Glxctl(QStringList args, bool with_store = true) {
        if (with_store) {
            // These options always follow the subcommand's own arguments, so each engine command
            // in these tests works on this test's GLX.fdb and data folder.
            args << QStringLiteral("--store") << dir_.filePath(QStringLiteral("GLX.fdb"))
                 << QStringLiteral("--data") << dir_.filePath(QStringLiteral("data"));
        }
        // RunGlxctl waits up to a minute and returns code -1 when glxctl crashed or did not finish
        // in that time.
        return RunGlxctl(args);
    }

    // The directory and everything the runs wrote into it are removed when the fixture is
    // destroyed.
    QTemporaryDir dir_;
};

// The whole path from an empty store to a finished poll against two simulated PCs, checked on the
// PCs' files and in glxctl's output.
TEST_F(GlxctlEngine, DrivesASmallFleet) {
    FakeClock clock;
    // The fleet's services are reached through fleet.Port() and addressed as fleet.Address(0) and
    // fleet.Address(1).
    SimFleet fleet(clock, 2);
    // The store is created and then upgraded before any engine command runs against it.
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    // The poll later contacts the PCs on this port, which is where the fleet's services listen.
    CommandRun run = Glxctl({"config", "--set-comms-port", QString::number(fleet.Port())});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"pc", "add", QString::fromStdString(fleet.Address(0)),
                  QString::fromStdString(fleet.Address(1))});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"scheme", "create", "Office", "--description", "Office hours", "--task",
                  "shutdown@18:30/15"});
    ASSERT_EQ(run.code, 0) << run.err;
    // With "--days 1-5", days 1 to 5 get the scheme, so each PC's week file holds section "5"
    // named Office and has no section "6", as checked below.
    run = Glxctl({"scheme", "assign", "Office", "--days", "1-5", "--pc",
                  QString::fromStdString(fleet.Address(0)), "--pc",
                  QString::fromStdString(fleet.Address(1))});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"poll"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Both PCs were contacted in the first poll and neither failed.
    EXPECT_NE(run.out.find("poll 1: 2/2 PC(s) done, 0 failed"), std::string::npos) << run.out;

    // The poll ends with the list of PCs and what became of each.
    for (int i = 0; i < 2; ++i) {
        // Each week file was written to the simulated PC by the poll.
        IniDocument week;
        ASSERT_TRUE(week.LoadFromFile(fleet.WeekFile(i)));
        EXPECT_EQ(week.ReadString("5", "Name", ""), "Office");
        EXPECT_FALSE(week.SectionExists("6"));
        // The search for "Ready" starts at that PC's address, so the text must appear after the
        // address in the output.
        const auto line = run.out.find(fleet.Address(i));
        ASSERT_NE(line, std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Ready", line), std::string::npos) << run.out;
    }
    // The PC list comes from a separate run, so it shows that the PCs added earlier were kept in
    // the store.
    run = Glxctl({"pc", "list"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(fleet.Address(1)), std::string::npos) << run.out;
    // Allowed Consoles is never set in this test, yet the client settings file in the data folder
    // must carry a non-empty entry.
    IniDocument client_ini;
    ASSERT_TRUE(client_ini.LoadFromFile(dir_.filePath("data/GLXCli.ini").toStdString()));
    EXPECT_FALSE(client_ini.ReadString("Settings", "Allowed Consoles", "").empty());
}

// "Allowed Consoles" is a console setting: set, kept by later runs, written for the clients, and
// back to this machine's own addresses with "auto".
TEST_F(GlxctlEngine, ConfigSetsTheAllowedConsoles) {
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    CommandRun run = Glxctl({"config", "--allowed-consoles", "console.example; 192.0.2.10"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Allowed Consoles console.example,192.0.2.10\n"), std::string::npos)
        << run.out;
    // This later config run changes only the wake port; the file read after it must still hold the
    // consoles set above.
    run = Glxctl({"config", "--wake-port", "9"});
    ASSERT_EQ(run.code, 0) << run.err;
    IniDocument client_ini;
    ASSERT_TRUE(client_ini.LoadFromFile(dir_.filePath("data/GLXCli.ini").toStdString()));
    EXPECT_EQ(client_ini.ReadString("Settings", "Allowed Consoles", ""),
              "console.example,192.0.2.10");

    // With "auto", the written list must not be empty and must hold no address beginning with
    // "127.", so loopback addresses are left out.
    run = Glxctl({"config", "--allowed-consoles", "auto"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("(this machine's addresses)"), std::string::npos) << run.out;
    ASSERT_TRUE(client_ini.LoadFromFile(dir_.filePath("data/GLXCli.ini").toStdString()));
    const std::string allowed = client_ini.ReadString("Settings", "Allowed Consoles", "");
    EXPECT_FALSE(allowed.empty());
    EXPECT_EQ(allowed.find("127."), std::string::npos) << allowed;
}

// "scheme assign" says when the PC will get the scheme, not a promise it cannot keep.
TEST_F(GlxctlEngine, SchemeAssignTellsWhenTheSchemeGoesOut) {
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    // No service answers for pc1.example; assigning a scheme does not need the PC to respond.
    ASSERT_EQ(Glxctl({"pc", "add", "pc1.example"}).code, 0);
    ASSERT_EQ(Glxctl({"scheme", "create", "Office", "--task", "shutdown@18:30"}).code, 0);
    // With networking off, the assign reports that nothing was sent. After networking is turned
    // back on, the same command reports that the scheme goes out at the next poll.
    ASSERT_EQ(Glxctl({"config", "--networked", "off"}).code, 0);
    CommandRun run = Glxctl({"scheme", "assign", "Office", "--pc", "pc1.example"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("not sent: the console does not contact PCs"), std::string::npos)
        << run.out;
    ASSERT_EQ(Glxctl({"config", "--networked", "on"}).code, 0);
    // The days are given here as a comma list rather than a range.
    run = Glxctl({"scheme", "assign", "Office", "--pc", "pc1.example", "--days", "6,7"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("(sent at the next poll)"), std::string::npos) << run.out;
}

// "poll --loop" prints one line per poll with its counts, and a summary when it is stopped.
TEST_F(GlxctlEngine, PollLoopPrintsOneLinePerPollAndASummary) {
    // Three PCs are in the store: two simulated ones and fleet.UnusedAddress(), where no service
    // answers. That gives "3/3 PC(s) done, 1 failed".
    FakeClock clock;
    SimFleet fleet(clock, 3);
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"config", "--set-comms-port", QString::number(fleet.Port())}).code, 0);
    ASSERT_EQ(Glxctl({"pc", "add", QString::fromStdString(fleet.Address(0)),
                      QString::fromStdString(fleet.Address(1)),
                      QString::fromStdString(fleet.UnusedAddress())})
                  .code,
              0);
    ASSERT_EQ(Glxctl({"scheme", "create", "Office", "--task", "shutdown@18:30"}).code, 0);
    ASSERT_EQ(
        Glxctl({"scheme", "assign", "Office", "--pc", QString::fromStdString(fleet.Address(0)),
                "--pc", QString::fromStdString(fleet.Address(1)), "--pc",
                QString::fromStdString(fleet.UnusedAddress())})
            .code,
        0);

    // The loop is started directly instead of through RunGlxctl, because it does not end by itself
    // and RunGlxctl waits for the process to finish.
    QProcess loop;
    loop.start(QStringLiteral(GLXCTL_PATH), {"poll", "--loop", "--store", dir_.filePath("GLX.fdb"),
                                             "--data", dir_.filePath("data")});
    ASSERT_TRUE(loop.waitForStarted(20000));
    std::string out;
    // The test waits up to 600 times 100 ms, about a minute, for the first poll line before it
    // stops the loop.
    for (int i = 0; i < 600 && out.find("poll 1:") == std::string::npos; ++i) {
        loop.waitForReadyRead(100);
        out += loop.readAllStandardOutput().toStdString();
    }
    ::kill(static_cast<pid_t>(loop.processId()), SIGINT);
    ASSERT_TRUE(loop.waitForFinished(30000));
    // The summary is printed after the interrupt, so the output is read once more after the
    // process has finished.
    out += loop.readAllStandardOutput().toStdString();
    EXPECT_EQ(loop.exitCode(), 0);

    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    // The exact line order is checked: the header, then the first poll's line, then the summary.
    // The summary's 3 contacts include the one that failed.
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "Polling every 2 minutes; Ctrl-C ends.");
    EXPECT_NE(lines[1].find("  poll 1: 3/3 PC(s) done, 1 failed"), std::string::npos) << out;
    EXPECT_EQ(lines[2], "Summary: 1 poll(s), 3 contact(s), 1 failed") << out;
    // Unlike a single poll, the loop prints no line per PC, so the first PC's address never
    // appears.
    EXPECT_EQ(out.find(fleet.Address(0)), std::string::npos) << "no line per PC: " << out;
}

// The shard setting: refused unless 1 <= i <= n, shown by config, kept in Config.ini; a value put
// into Config.ini by hand that is not valid stops the poll instead of letting it poll every PC.
TEST_F(GlxctlEngine, ShardSettingIsCheckedShownAndKept) {
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    // Each value breaks the rule in its own way: 0/2 has i below 1, 3/2 has i above n, 2 has no
    // "/n", and 1/x has an n that is not a number. Each is refused with exit code 2.
    for (const char* bad : {"0/2", "3/2", "2", "1/x"}) {
        const CommandRun run = Glxctl({"config", "--shard", bad});
        EXPECT_EQ(run.code, 2) << bad;
        EXPECT_NE(run.err.find("--shard takes i/n with 1 <= i <= n"), std::string::npos) << run.err;
    }
    // Run without options, config prints the current settings. The defaults are a 120 s period,
    // shard off, and a lease of 360 s, which is 3 periods.
    CommandRun run = Glxctl({"config"});
    EXPECT_NE(run.out.find("Poll Period 120 s, Shard off (polls every PC, no leases), Lease 360 s "
                           "(3 poll periods)"),
              std::string::npos)
        << run.out;
    // The lease follows the period: 30 s times 3 gives the 90 s shown.
    run = Glxctl({"config", "--shard", "2/3", "--shard-by", "group", "--poll-period", "30"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Poll Period 30 s, Shard 2/3 by group, Lease 90 s"), std::string::npos)
        << run.out;
    // Each setting is stored in Config.ini's [Poll] section under the key read here.
    IniDocument config;
    ASSERT_TRUE(config.LoadFromFile(dir_.filePath("data/Config.ini").toStdString()));
    EXPECT_EQ(config.ReadString("Poll", "Shard", ""), "2/3");
    EXPECT_EQ(config.ReadString("Poll", "Shard By", ""), "group");
    EXPECT_EQ(config.ReadInteger("Poll", "Period", 0), 30);

    // Writing the file directly gets past config's check. The poll then exits with code 1 and
    // names the key and the bad value.
    config.WriteString("Poll", "Shard", "4/3");
    ASSERT_TRUE(config.SaveToFile(dir_.filePath("data/Config.ini").toStdString()));
    run = Glxctl({"poll"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("[Poll] Shard=4/3 is not valid"), std::string::npos) << run.err;
    EXPECT_EQ(Glxctl({"config", "--shard", "off"}).code, 0); // config still puts it right
    // After the shard is turned off, the poll succeeds even though this store holds no PCs.
    EXPECT_EQ(Glxctl({"poll"}).code, 0);
}

TEST_F(GlxctlEngine, GroupsAndMoves) {
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"pc", "add", "127.0.66.2", "127.0.66.3"}).code, 0);
    CommandRun run = Glxctl({"group", "add", "Lab"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Added group Lab"), std::string::npos) << run.out;
    // "lab" differs from "Lab" only in case and is still reported as a known group, so group names
    // are matched without regard to case.
    EXPECT_NE(Glxctl({"group", "add", "lab"}).out.find("Known group"), std::string::npos);
    // The window's name rules hold here too: the group is refused, not stored.
    run = Glxctl({"group", "add", "Lab/2"});
    // Code 2 is the same code that refused arguments get elsewhere in these tests, for example bad
    // shard values.
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("a group name holds only"), std::string::npos) << run.err;
    // Moving one of the two PCs leaves the other in Ungrouped Computers; the list shows one PC in
    // each.
    run = Glxctl({"group", "move", "Lab", "--pc", "127.0.66.3"});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"group", "list"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Ungrouped Computers  (1 PC(s))"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Lab  (1 PC(s))"), std::string::npos) << run.out;
    // For a group that does not exist, only a non-zero code and the message are required.
    run = Glxctl({"group", "move", "Nowhere", "--pc", "127.0.66.2"});
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find("no group named Nowhere"), std::string::npos) << run.err;
}

// Mistakes end with a message and a non-zero exit code.
struct MistakeCase {
    // The instantiation below uses this as the test's name, so it may hold only letters, digits
    // and underscores.
    const char* name;
    QStringList args;
    // This is a fragment that must appear somewhere in standard error, not the whole message.
    const char* message;
};

// The fixture reuses GlxctlEngine's directory and Glxctl helper and adds the case as the
// parameter.
class GlxctlMistakes : public GlxctlEngine, public ::testing::WithParamInterface<MistakeCase> {};

TEST_P(GlxctlMistakes, AreReported) {
    // Every case starts from a freshly created store with no PCs, schemes or groups, so "Nope",
    // "Office", "x" and "ghost" are all unknown to it.
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    const CommandRun run = Glxctl(GetParam().args);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// The two Allowed Consoles cases are values the config command refuses: one holds a line break and
// one has an empty entry between two commas.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlxctlMistakes,
    ::testing::Values(
        MistakeCase{"unknown_scheme", {"scheme", "assign", "Nope", "--pc", "x"}, "no scheme"},
        MistakeCase{
            "bad_days", {"scheme", "assign", "Office", "--days", "0-9", "--pc", "x"}, "days are"},
        MistakeCase{"bad_task", {"scheme", "create", "S", "--task", "dance@25:00"}, "a task is"},
        MistakeCase{"unknown_pc", {"wake", "ghost"}, "no PC named ghost"},
        MistakeCase{"allowed_consoles_line_break",
                    {"config", "--allowed-consoles", "console\n[Server]"},
                    "--allowed-consoles takes"},
        MistakeCase{"allowed_consoles_empty_entry",
                    {"config", "--allowed-consoles", "console,,other"},
                    "--allowed-consoles takes"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A plain test with no store: each listed subcommand's help must exit with code 0 and mention
// --store.
TEST(GlxctlHelp, EverySubcommandHasHelp) {
    for (const char* command :
         {"config", "pc add", "pc list", "pc remove-client", "scheme create", "scheme list",
          "scheme assign", "poll", "wake", "group add", "group list", "group move"}) {
        QProcess process;
        // A two-word command such as "pc add" is split into two arguments before --help is added.
        QStringList args = QString::fromLatin1(command).split(' ');
        args << QStringLiteral("--help");
        process.start(QStringLiteral(GLXCTL_PATH), args);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0) << command;
        EXPECT_TRUE(process.readAllStandardOutput().contains("--store")) << command;
    }
}

} // namespace
} // namespace glx::testing
