// glxctl as a process: "poll --loop" ends cleanly on SIGTERM and SIGINT, and "events import"
// stores the power events another engine kept, once.
#include "console/data/event_spool.h"
#include "console/data/firebird_environment.h"
#include "console/engine/tests/sim_fleet.h"
#include "shared/model/clock.h"
#include "shared/model/testing/fake_clock.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glx {
namespace {

namespace fs = std::filesystem;
using testing::SimFleet;

class GlxctlProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_EQ(RunGlxctl({"store", "create", Store()}).code, 0);
        ASSERT_EQ(RunGlxctl({"store", "upgrade", Store()}).code, 0);
    }

    QString Store() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }
    CommandRun Glxctl(QStringList args) {
        args << QStringLiteral("--store") << Store() << QStringLiteral("--data") << Data();
        return RunGlxctl(args);
    }

    // The first column of every row, read by an attachment of the test's own.
    QVariantList Column(const QString& text) {
        QVariantList values;
        QString why;
        EXPECT_TRUE(FirebirdEnvironment::Prepare(&why)) << why.toStdString();
        const QString name = QStringLiteral("glxctl-process-check");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
            db.setDatabaseName(Store());
            db.setUserName(QStringLiteral("SYSDBA"));
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(text)) << query.lastError().text().toStdString();
            while (query.next()) {
                values << query.value(0);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return values;
    }

    QTemporaryDir dir_;
};

// Each signal ends the loop as Ctrl-C was meant to: the poll's summary, the store closed by the
// program itself (exit code 0) and left whole for the next program. While it runs, no core file
// can be written.
TEST_F(GlxctlProcessTest, PollLoopEndsCleanlyOnSigtermAndSigint) {
    FakeClock clock;
    SimFleet fleet(clock, 1);
    const QString pc = QString::fromStdString(fleet.Address(0));
    ASSERT_EQ(Glxctl({"config", "--set-comms-port", QString::number(fleet.Port())}).code, 0);
    ASSERT_EQ(Glxctl({"pc", "add", pc}).code, 0);

    for (const int signal : {SIGTERM, SIGINT}) {
        QProcess poll;
        poll.start(QStringLiteral(GLXCTL_PATH),
                   {"poll", "--loop", "--store", Store(), "--data", Data()});
        ASSERT_TRUE(poll.waitForStarted(20000));
        std::string out;
        // Bounded: the first poll reaches the one PC within seconds.
        for (int i = 0; i < 300 && out.find("Polling every") == std::string::npos; ++i) {
            poll.waitForReadyRead(100);
            out += poll.readAllStandardOutput().toStdString();
        }
        ASSERT_NE(out.find("Polling every"), std::string::npos) << out;
        // A process that is not dumpable keeps its /proc files from other users than root.
        std::ifstream limits("/proc/" + std::to_string(poll.processId()) + "/limits");
        std::string line;
        bool core_off = !limits && ::geteuid() != 0;
        while (std::getline(limits, line)) {
            if (line.rfind("Max core file size", 0) == 0) {
                core_off = line.find(" 0 ") != std::string::npos;
            }
        }
        EXPECT_TRUE(core_off) << "core files are not switched off";
        // Let the first poll end its contacts ("poll 1: ..."), then stop.
        for (int i = 0; i < 600 && out.find("poll 1:") == std::string::npos; ++i) {
            poll.waitForReadyRead(100);
            out += poll.readAllStandardOutput().toStdString();
        }
        EXPECT_NE(out.find("poll 1:"), std::string::npos) << out;
        ::kill(static_cast<pid_t>(poll.processId()), signal);
        ASSERT_TRUE(poll.waitForFinished(30000)) << "signal " << signal << " did not end it";
        out += poll.readAllStandardOutput().toStdString();
        const std::string err = poll.readAllStandardError().toStdString();
        EXPECT_EQ(poll.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(poll.exitCode(), 0) << signal << ": " << err;
        EXPECT_NE(out.find("Summary: "), std::string::npos) << signal << ": " << out;
    }
    // The store is whole for the next program.
    const CommandRun list = Glxctl({"pc", "list"});
    EXPECT_EQ(list.code, 0) << list.err;
}

// Another engine of this store kept events and never came back: its files are stored once and
// removed; a file stored before (an import stopped before the removal) adds nothing; a forged file
// or a folder others can change is refused and left where it is.
TEST_F(GlxctlProcessTest, EventsKeptByAnotherEngineAreImportedOnce) {
    ASSERT_EQ(Glxctl({"pc", "add", "PC01", "PC02"}).code, 0);
    const QVariantList ids = Column(QStringLiteral("SELECT ID FROM COMPUTERS ORDER BY COMPUTER"));
    ASSERT_EQ(ids.size(), 2);
    const fs::path other = dir_.filePath(QStringLiteral("other-engine")).toStdString();
    TEventSpool spool(other);
    ASSERT_TRUE(spool.Open(true, nullptr));
    const TDateTime base = EncodeDateTime(2024, 1, 10, 8, 0, 0);
    const std::vector<TPOAction> first{{kActionSuspended, base, base + 0.1},
                                       {kActionShutdown, base + 0.2, 0}};
    const TKeptEventsOwner pc1{ids[0].toLongLong(), QStringLiteral("PC01")};
    const TKeptEventsOwner pc2{ids[1].toLongLong(), QStringLiteral("PC02")};
    ASSERT_EQ(spool.Write(pc1, first), "");
    ASSERT_EQ(spool.Write(pc2, {{kActionHibernated, base + 1, base + 1.5}}), "");
    const QString from = QString::fromStdString(other.string());
    const QString count = QStringLiteral("SELECT COUNT(*) FROM PWREVENTS");

    CommandRun run = Glxctl({"events", "import", "--from", from});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Column(count).value(0).toInt(), 3);
    EXPECT_FALSE(fs::exists(spool.FileOf(pc1.PcID)));
    EXPECT_FALSE(fs::exists(spool.FileOf(pc2.PcID)));

    struct Case {
        const char* name;
        std::function<void()> prepare;
        int code;
        const char* says;
        int rows;
    };
    const Case cases[] = {
        {"again, nothing left", [] {}, 0, "0 file(s)", 3},
        {"a file stored before", [&] { ASSERT_EQ(spool.Write(pc1, first), ""); }, 0,
         "Stored 2 kept", 3},
        {"a sleep that ends 300 days from now",
         [&] {
             const TDateTime now = SystemClock().Now();
             ASSERT_EQ(spool.Write(pc2, {{kActionSuspended, now - 1, now + 300}}), "");
         },
         1, "cannot be true", 3},
        {"a folder others can change", [&] { ASSERT_EQ(::chmod(other.c_str(), 0777), 0); }, 1,
         "chmod 700", 3},
    };
    for (const Case& c : cases) {
        c.prepare();
        run = Glxctl({"events", "import", "--from", from});
        EXPECT_EQ(run.code, c.code) << c.name << ": " << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos)
            << c.name << ": " << run.out << run.err;
        EXPECT_EQ(Column(count).value(0).toInt(), c.rows) << c.name;
    }
    // What was refused is still there for the administrator.
    EXPECT_TRUE(fs::exists(spool.FileOf(pc2.PcID)));
}

} // namespace
} // namespace glx
