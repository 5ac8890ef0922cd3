// The store against a Firebird server over TCP on 127.0.0.1: the shared private server of the
// CTest fixture, and servers of their own for the tests that stop and restart one.
#include "console/data/computer_list.h"
#include "console/data/data_module.h"
#include "console/data/event_spool.h"
#include "console/data/groups.h"
#include "console/data/report_queries.h"
#include "console/data/schema.h"
#include "shared/model/testing/fake_clock.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace glx {
namespace {

// Gives the file's trimmed UTF-8 text, or an empty string when the file cannot be opened, so a
// missing port file reads as port 0.
QString ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Runs the Firebird helper script through bash with a command and a server folder; the result is
// true only if the script exits normally with code 0 within 60 seconds.
bool RunScript(const QString& command, const QString& dir) {
    QProcess script;
    script.start(QStringLiteral("bash"), {QStringLiteral(GLX_TEST_FIREBIRD_SCRIPT), command, dir});
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

// Connection parameters for a server whose script folder is dir, and a database file in folder.
TConnectionParams ServerParams(const QString& dir, const QString& folder) {
    TConnectionParams params;
    params.hostName = QStringLiteral("127.0.0.1");
    // The port and password come from files in the server's script folder, while the database file
    // sits in the test's own folder.
    params.port = ReadFile(dir + QStringLiteral("/port")).toInt();
    params.user = QStringLiteral("SYSDBA");
    params.password = ReadFile(dir + QStringLiteral("/password"));
    params.databaseFile = folder + QStringLiteral("/GLX.fdb");
    return params;
}

// A server of the test's own, stopped when the test ends.
class OwnServer {
public:
    // started_ is false if the temporary folder could not be made or the start script failed,
    // which is why tests check Started() first.
    OwnServer() { started_ = dir_.isValid() && RunScript(QStringLiteral("start"), dir_.path()); }
    // Runs the stop script even when the test already stopped the server or the start failed.
    ~OwnServer() { RunScript(QStringLiteral("stop"), dir_.path()); }
    bool Started() const { return started_; }
    bool Stop() { return RunScript(QStringLiteral("stop"), dir_.path()); }
    bool Restart() { return RunScript(QStringLiteral("restart"), dir_.path()); }
    QString Dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    bool started_ = false;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        params_ = ServerParams(QStringLiteral(GLX_TEST_FIREBIRD_SERVER_DIR), folder_.path());
        // A port of 0 means the port file was missing or unreadable.
        ASSERT_GT(params_.port, 0) << "the private server of the test fixture is not running";
    }

    // A version-1 store made through the server and brought to the current version.
    void CreateCurrent(const TConnectionParams& params) {
        QString error;
        // A version-1 store is made first, so UpgradeSchema has every step to run.
        ASSERT_TRUE(CreateVersion1Database(params, &error)) << error.toStdString();
        TFirebirdDataModule module(params);
        ASSERT_TRUE(module.Connect()) << module.LastError().toStdString();
        ASSERT_TRUE(module.UpgradeSchema()) << module.LastError().toStdString();
    }

    QTemporaryDir folder_;
    TConnectionParams params_;
    // A fixed clock, so the computer settings see the same time on every run.
    FakeClock clock_{EncodeDateTime(2024, 3, 5, 14, 30, 15)};
    TComputerSettings context_{clock_};
};

// The events of one poll.
class OneEvent : public IEventsSource {
public:
    // Ignores since and gives the same single shutdown, 22:00 on 4 March to 06:00 on 5 March, with
    // reply OK on every call.
    bool GetEvents(std::string& reply, std::string& block, TDateTime /*since*/) override {
        TActionLogStreamWriter writer;
        writer.AppendRecord({kActionShutdown, EncodeDateTime(2024, 3, 4, 22, 0, 0),
                             EncodeDateTime(2024, 3, 5, 6, 0, 0)});
        reply = "OK";
        block = writer.Stream();
        return true;
    }
};

TEST_F(ServerTest, StoreIsUpgradedAndUsedOverTcp) {
    QString error;
    ASSERT_TRUE(CreateVersion1Database(params_, &error)) << error.toStdString();
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect()) << module.LastError().toStdString();
    std::vector<int> passed;
    // The callback records each version as UpgradeSchema reaches it, so the list shows every step
    // from version 1 to the current one, in order.
    module.SetOnVersionRecorded([&](int version) { passed.push_back(version); });
    ASSERT_TRUE(module.UpgradeSchema()) << module.LastError().toStdString();
    EXPECT_EQ(passed,
              (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23, 24, 25}));

    TFirebirdGroupList groups(params_);
    ASSERT_TRUE(groups.Load()) << groups.LastError().toStdString();
    TFirebirdComputerList list(context_, params_);
    TComputer* pc = list.AddComputer(QStringLiteral("PC01"), QStringLiteral("10.0.0.1"),
                                     groups.DefaultGroupID());
    ASSERT_NE(pc->ID(), -1) << list.LastError().toStdString();
    OneEvent client;
    ASSERT_TRUE(pc->CollectEvents(client)) << pc->StatusText().toStdString();
    // The last event time is the event's sleep time of 22:00, not its wake time.
    EXPECT_EQ(pc->LastEventTime(), EncodeDateTime(2024, 3, 4, 22, 0, 0));

    TTimeQueryBrowser hours;
    hours.Connect(params_);
    hours.Run();
    ASSERT_FALSE(hours.Eof());
    EXPECT_EQ(hours.Computer(), QStringLiteral("PC01"));
    // The 8-hour shutdown is 8/24 of a day.
    EXPECT_NEAR(hours.Dur(), 8.0 / 24.0, 1e-6);
}

TEST_F(ServerTest, WrongPasswordIsRefusedWithoutShowingIt) {
    CreateCurrent(params_);
    TConnectionParams wrong = params_;
    wrong.password = QStringLiteral("NotThePassword42");
    TFirebirdDataModule module(wrong);
    EXPECT_FALSE(module.Connect());
    EXPECT_TRUE(module.LastError().startsWith(QStringLiteral("Cannot connect to database (")))
        << module.LastError().toStdString();
    // Neither the wrong password nor the right one may appear in the error text.
    EXPECT_FALSE(module.LastError().contains(wrong.password));
    EXPECT_FALSE(module.LastError().contains(params_.password));
}

TEST_F(ServerTest, MissingFileOnTheServerStopsStart) {
    // No store is created here, so the database file does not exist on the server.
    TFirebirdDataModule module(params_);
    EXPECT_FALSE(module.Connect());
    EXPECT_EQ(module.LastError(),
              QStringLiteral("Cannot find storage file: ") + params_.databaseFile);
}

TEST_F(ServerTest, ConnectionsComeBackAfterTheServerRestarts) {
    OwnServer server;
    ASSERT_TRUE(server.Started());
    const TConnectionParams params = ServerParams(server.Dir(), folder_.path());
    CreateCurrent(params);

    // The module, group list and report query are all opened before the stop, so the test can show
    // that the same objects work again after the restart.
    TFirebirdDataModule module(params);
    ASSERT_TRUE(module.Connect());
    ASSERT_EQ(module.GetVersion(), schema::kCurrentVersion);
    TFirebirdGroupList groups(params);
    ASSERT_TRUE(groups.Load());
    TTimeQueryBrowser hours;
    hours.Connect(params);
    hours.Run();

    // Down: every call fails with a message and nothing crashes.
    ASSERT_TRUE(server.Stop());
    // With the server down, GetVersion gives 0 and leaves a message instead of throwing.
    EXPECT_EQ(module.GetVersion(), 0);
    EXPECT_FALSE(module.LastError().isEmpty());
    EXPECT_FALSE(groups.Load());
    EXPECT_TRUE(groups.LastError().startsWith(QStringLiteral("Cannot access groups table (")));
    // Of these objects, only the report query reports the failure by throwing StoreError.
    EXPECT_THROW(hours.Run(), StoreError);
    TFirebirdDataModule fresh(params);
    EXPECT_FALSE(fresh.Connect());
    EXPECT_TRUE(fresh.LastError().startsWith(QStringLiteral("Cannot connect to database (")))
        << fresh.LastError().toStdString();

    // Back: the attachments that the restart broke are opened again.
    ASSERT_TRUE(server.Restart());
    // There is no explicit reconnect: each object opens its broken attachment again on its next
    // call.
    EXPECT_EQ(module.GetVersion(), schema::kCurrentVersion) << module.LastError().toStdString();
    EXPECT_TRUE(groups.Load()) << groups.LastError().toStdString();
    EXPECT_NO_THROW(hours.Run());
}

TEST_F(ServerTest, AttachmentBrokenByARestartIsReopened) {
    OwnServer server;
    ASSERT_TRUE(server.Started());
    const TConnectionParams params = ServerParams(server.Dir(), folder_.path());
    CreateCurrent(params);
    TFirebirdDataModule module(params);
    ASSERT_TRUE(module.Connect());
    ASSERT_EQ(module.GetVersion(), schema::kCurrentVersion);
    // A restart with no calls in between, so the first call after it meets an attachment the
    // server has already dropped.
    ASSERT_TRUE(server.Restart());
    EXPECT_EQ(module.GetVersion(), schema::kCurrentVersion) << module.LastError().toStdString();
    EXPECT_TRUE(module.TableExists(QStringLiteral("COMPUTERS")));
}

// Engine A kept events for a PC and never came back; the other engines of the store take its
// folder over: each event is stored once, whichever engine imports and however often.
TEST_F(ServerTest, KeptEventsOfAnEngineThatNeverReturnsAreStoredOnceByAnother) {
    CreateCurrent(params_);
    TFirebirdComputerList engine_a(context_, params_);
    TComputer* kept_by_a = engine_a.AddComputer(QStringLiteral("PC01"), QString(), -1);
    ASSERT_NE(kept_by_a->ID(), -1) << engine_a.LastError().toStdString();
    const std::filesystem::path folder_a = folder_.filePath(QStringLiteral("a-kept")).toStdString();
    TEventSpool spool_a(folder_a);
    ASSERT_TRUE(spool_a.Open(true, nullptr));
    const TDateTime base = EncodeDateTime(2024, 3, 1, 9, 0, 0);
    std::vector<TPOAction> kept;
    for (int i = 0; i < 50; ++i) {
        // Fifty suspends 0.01 day (14.4 min) apart, each 0.005 day (7.2 min) long, so no two
        // overlap.
        kept.push_back({kActionSuspended, base + i * 0.01, base + i * 0.01 + 0.005});
    }
    // An empty string from Write means the events were written.
    ASSERT_EQ(spool_a.Write({kept_by_a->ID(), kept_by_a->ComputerName()}, kept), "");
    // The spool file's bytes are kept, so the file can be put back after an import removes it.
    const std::string image = [&] {
        std::ifstream in(spool_a.FileOf(kept_by_a->ID()), std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();

    // Counts PWREVENTS over a connection of its own; -1 means the count could not be read.
    auto rows = [&] {
        DbConnection connection(params_);
        int count = -1;
        EXPECT_TRUE(connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM PWREVENTS")) || !query.next()) {
                return false;
            }
            count = query.value(0).toInt();
            return true;
        }));
        return count;
    };
    // Engines B and C of the same store; each imports the folder (B twice, the file put back in
    // between as an import stopped before the removal would leave it).
    TComputerSettings context_b(clock_);
    TComputerSettings context_c(clock_);
    TFirebirdComputerList engine_b(context_b, params_);
    TFirebirdComputerList engine_c(context_c, params_);
    ASSERT_TRUE(engine_b.LoadAll()) << engine_b.LastError().toStdString();
    ASSERT_TRUE(engine_c.LoadAll()) << engine_c.LastError().toStdString();
    // B imports twice and C once; before each import the spool file is restored if the previous
    // import removed it.
    for (TFirebirdComputerList* engine : {&engine_b, &engine_b, &engine_c}) {
        if (!std::filesystem::exists(spool_a.FileOf(kept_by_a->ID()))) {
            std::ofstream(spool_a.FileOf(kept_by_a->ID()), std::ios::binary) << image;
        }
        TComputer* pc = engine->FindByName(QStringLiteral("PC01"));
        ASSERT_NE(pc, nullptr);
        QString message;
        ASSERT_TRUE(pc->ImportKeptEvents(spool_a, message)) << message.toStdString();
        // A successful import removes the file, and the row count stays at 50 however often the
        // same events are imported.
        EXPECT_FALSE(std::filesystem::exists(spool_a.FileOf(kept_by_a->ID())));
        EXPECT_EQ(rows(), 50);
    }
}

} // namespace
} // namespace glx
