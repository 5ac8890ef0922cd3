// glxctl's engine commands, run as a user would against simulated PCs whose client services run
// in this process on loopback.
#include "console/engine/tests/sim_fleet.h"
#include "shared/model/ini_document.h"
#include "shared/model/testing/fake_clock.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx::testing {
namespace {

class GlxctlEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    CommandRun Glxctl(QStringList args, bool with_store = true) {
        if (with_store) {
            args << QStringLiteral("--store") << dir_.filePath(QStringLiteral("GLX.fdb"))
                 << QStringLiteral("--data") << dir_.filePath(QStringLiteral("data"));
        }
        return RunGlxctl(args);
    }

    QTemporaryDir dir_;
};

TEST_F(GlxctlEngine, DrivesASmallFleet) {
    FakeClock clock;
    SimFleet fleet(clock, 2);
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
    CommandRun run = Glxctl({"config", "--set-comms-port", QString::number(fleet.Port())});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"pc", "add", QString::fromStdString(fleet.Address(0)),
                  QString::fromStdString(fleet.Address(1))});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"scheme", "create", "Office", "--description", "Office hours", "--task",
                  "shutdown@18:30/15"});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"scheme", "assign", "Office", "--days", "1-5", "--pc",
                  QString::fromStdString(fleet.Address(0)), "--pc",
                  QString::fromStdString(fleet.Address(1))});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"poll"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("0 job(s) running or queued"), std::string::npos) << run.out;

    // The poll ends with the list of PCs and what became of each.
    for (int i = 0; i < 2; ++i) {
        IniDocument week;
        ASSERT_TRUE(week.LoadFromFile(fleet.WeekFile(i)));
        EXPECT_EQ(week.ReadString("5", "Name", ""), "Office");
        EXPECT_FALSE(week.SectionExists("6"));
        const auto line = run.out.find(fleet.Address(i));
        ASSERT_NE(line, std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Ready", line), std::string::npos) << run.out;
    }
    run = Glxctl({"pc", "list"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(fleet.Address(1)), std::string::npos) << run.out;
    IniDocument client_ini;
    ASSERT_TRUE(client_ini.LoadFromFile(dir_.filePath("data/GLXCli.ini").toStdString()));
    EXPECT_FALSE(client_ini.ReadString("Settings", "Allowed Consoles", "").empty());
}

TEST_F(GlxctlEngine, GroupsAndMoves) {
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    ASSERT_EQ(Glxctl({"pc", "add", "127.0.66.2", "127.0.66.3"}).code, 0);
    CommandRun run = Glxctl({"group", "add", "Lab"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Added group Lab"), std::string::npos) << run.out;
    EXPECT_NE(Glxctl({"group", "add", "lab"}).out.find("Known group"), std::string::npos);
    run = Glxctl({"group", "move", "Lab", "--pc", "127.0.66.3"});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Glxctl({"group", "list"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Ungrouped Computers  (1 PC(s))"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Lab  (1 PC(s))"), std::string::npos) << run.out;
    run = Glxctl({"group", "move", "Nowhere", "--pc", "127.0.66.2"});
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find("no group named Nowhere"), std::string::npos) << run.err;
}

// Mistakes end with a message and a non-zero exit code.
struct MistakeCase {
    const char* name;
    QStringList args;
    const char* message;
};

class GlxctlMistakes : public GlxctlEngine, public ::testing::WithParamInterface<MistakeCase> {};

TEST_P(GlxctlMistakes, AreReported) {
    ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
    const CommandRun run = Glxctl(GetParam().args);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlxctlMistakes,
    ::testing::Values(
        MistakeCase{"unknown_scheme", {"scheme", "assign", "Nope", "--pc", "x"}, "no scheme"},
        MistakeCase{
            "bad_days", {"scheme", "assign", "Office", "--days", "0-9", "--pc", "x"}, "days are"},
        MistakeCase{"bad_task", {"scheme", "create", "S", "--task", "dance@25:00"}, "a task is"},
        MistakeCase{"unknown_pc", {"wake", "ghost"}, "no PC named ghost"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GlxctlHelp, EverySubcommandHasHelp) {
    for (const char* command :
         {"config", "pc add", "pc list", "pc remove-client", "scheme create", "scheme list",
          "scheme assign", "poll", "wake", "group add", "group list", "group move"}) {
        QProcess process;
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
