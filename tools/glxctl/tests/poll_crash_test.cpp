// A console killed with SIGKILL while a poll stores what the clients handed over, then polled
// again: every action the clients logged ends up in the store exactly once.
#include "console/data/firebird_environment.h"
#include "console/engine/tests/sim_fleet.h"
#include "shared/model/action_log.h"
#include "shared/model/testing/fake_clock.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace glx::testing {
namespace {

constexpr int kPcs = 8;
constexpr int kWorkers = 3;
constexpr int kActionsPerPc = 3;

// (PC name, action code, sleep time as stored: whole seconds) -> how many times.
using EventCounts = std::map<std::tuple<std::string, int, std::string>, int>;

std::string SecondText(TDateTime when) {
    return FormatDateTimeText(when);
}

class PollCrash : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString Store() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }
    std::filesystem::path Spool() const {
        return dir_.filePath("GLX-unstored-events").toStdString();
    }

    CommandRun Glxctl(QStringList args) {
        args << QStringLiteral("--store") << Store() << QStringLiteral("--data") << Data();
        return RunGlxctl(args);
    }

    // The rows of PWREVENTS, read by an attachment of the test's own.
    EventCounts StoredEvents() {
        EventCounts counts;
        QString why;
        EXPECT_TRUE(FirebirdEnvironment::Prepare(&why)) << why.toStdString();
        const QString name = QStringLiteral("poll-crash-check");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
            db.setDatabaseName(Store());
            db.setUserName(QStringLiteral("SYSDBA"));
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(QStringLiteral(
                "SELECT C.COMPUTER, E.ACTIONTYPE, E.SLEEPDATETIME FROM PWREVENTS E JOIN "
                "COMPUTERS C ON C.ID = E.COMPUTERID")))
                << query.lastError().text().toStdString();
            while (query.next()) {
                const QDateTime sleep = query.value(2).toDateTime();
                const TDateTime when = EncodeDateTime(sleep.date().year(), sleep.date().month(),
                                                      sleep.date().day(), sleep.time().hour(),
                                                      sleep.time().minute(), sleep.time().second());
                ++counts[{query.value(0).toString().trimmed().toStdString(), query.value(1).toInt(),
                          SecondText(when)}];
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return counts;
    }

    // The sleep times (as stored) in each spool file of events kept beside the store.
    std::vector<std::set<std::string>> SpoolFiles() const {
        std::vector<std::set<std::string>> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Spool(), ec)) {
            if (entry.path().extension() != ".events") {
                continue;
            }
            // A line naming the PC, then the events as an action log.
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
            const std::size_t line_end = bytes.find('\n');
            EXPECT_NE(line_end, std::string::npos) << entry.path();
            TActionLogReader reader;
            reader.LoadFromStream(
                std::string_view(bytes).substr(line_end == std::string::npos ? 0 : line_end + 1));
            EXPECT_TRUE(reader.IsValid()) << entry.path();
            std::set<std::string> times;
            for (const TPOAction& action : reader.Actions()) {
                times.insert(SecondText(action.StartTime));
            }
            files.push_back(times);
        }
        return files;
    }

    QTemporaryDir dir_;
};

TEST_P(PollCrash, NoHandedOverEventIsLostOrStoredTwice) {
    const std::string point = GetParam();
    FakeClock clock;
    SimFleet fleet(clock, kPcs);
    ASSERT_EQ(RunGlxctl({"store", "create", Store()}).code, 0);
    ASSERT_EQ(RunGlxctl({"store", "upgrade", Store()}).code, 0);
    ASSERT_EQ(Glxctl({"config", "--set-comms-port", QString::number(fleet.Port())}).code, 0);
    QStringList add{"pc", "add"};
    QStringList assign{"scheme", "assign", "Office"};
    for (int i = 0; i < kPcs; ++i) {
        add << QString::fromStdString(fleet.Address(i));
        assign << "--pc" << QString::fromStdString(fleet.Address(i));
    }
    ASSERT_EQ(Glxctl(add).code, 0);
    ASSERT_EQ(Glxctl({"scheme", "create", "Office", "--task", "shutdown@18:30"}).code, 0);
    ASSERT_EQ(Glxctl(assign).code, 0);
    {
        std::ofstream tune(Data().toStdString() + "/TuneApp.ini");
        tune << "[General]\r\nMax Threads=" << kWorkers << "\r\n";
    }

    // What the clients hold: every PC a few actions, a minute apart.
    EventCounts logged;
    for (int k = 0; k < kActionsPerPc; ++k) {
        for (int i = 0; i < kPcs; ++i) {
            ASSERT_TRUE(fleet.Service(i).ActionLog().LogAction(kActionShutdown));
            ++logged[{fleet.Address(i), kActionShutdown, SecondText(clock.Now())}];
            clock.Advance(std::chrono::seconds(3));
        }
        clock.Advance(std::chrono::minutes(1));
    }

    // The first poll stops at the point under test; once every worker waits there (or at the
    // next point it reaches), the console is killed.
    QProcess console;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GLX_TEST_STORE_HOLD"),
                       QString::fromStdString(point) + QStringLiteral(":2"));
    console.setProcessEnvironment(environment);
    console.start(QStringLiteral(GLXCTL_PATH), {"poll", "--store", Store(), "--data", Data()});
    ASSERT_TRUE(console.waitForStarted(20000));
    std::string err;
    const auto held = [&] {
        std::size_t lines = 0;
        for (std::size_t at = err.find("store hold "); at != std::string::npos;
             at = err.find("store hold ", at + 1)) {
            ++lines;
        }
        return lines;
    };
    for (int i = 0; i < 1200 && held() < kWorkers && console.state() == QProcess::Running; ++i) {
        console.waitForReadyRead(100);
        err += console.readAllStandardError().toStdString();
    }
    ASSERT_EQ(held(), static_cast<std::size_t>(kWorkers)) << err;
    ASSERT_EQ(err.find("store hold " + point), 0u) << err;
    ::kill(static_cast<pid_t>(console.processId()), SIGKILL);
    ASSERT_TRUE(console.waitForFinished(30000));

    // The kill came in the window under test: a PC's events kept beside the store and not
    // stored yet ("kept"), or stored already ("stored"). Every sleep time is a PC's own.
    std::set<std::string> stored_times;
    for (const auto& [event, count] : StoredEvents()) {
        EXPECT_EQ(count, 1) << std::get<0>(event) << " " << std::get<2>(event);
        stored_times.insert(std::get<2>(event));
    }
    bool window_seen = false;
    for (const std::set<std::string>& kept : SpoolFiles()) {
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(kActionsPerPc));
        std::size_t in_store = 0;
        for (const std::string& time : kept) {
            in_store += stored_times.count(time);
        }
        window_seen = window_seen || in_store == (point == "kept" ? 0u : kept.size());
    }
    EXPECT_TRUE(window_seen) << err;

    // The next poll stores what was kept (and only what is not stored yet), and collects the
    // rest from the clients.
    const CommandRun second = Glxctl({"poll"});
    ASSERT_EQ(second.code, 0) << second.out << second.err;
    EXPECT_EQ(StoredEvents(), logged) << second.out;
    EXPECT_TRUE(SpoolFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(KilledWhile, PollCrash, ::testing::Values("kept", "stored"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param) == "kept" ? "EventsKeptNotStored"
                                                                       : "EventsStoredStillKept";
                         });

} // namespace
} // namespace glx::testing
