/*
 * Tests the shared attachment behind DbConnection. The fixture adds a SHARED_ROWS table and builds
 * `shared_`, connection parameters that carry one DbSharedAttachment. Each test runs work through
 * connections or posted work on those parameters. Two tests hold the first caller inside its
 * transaction until every other thread has made its connection, so the rest tend to be served as
 * one group. Each test then checks each caller's own result, error and exception, and reads the
 * kept rows back through the fixture's own parameters.
 */
#include "console/data/tests/store_fixture.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace glx::testing {
namespace {

// Adds SHARED_ROWS to a version-1 store and a second set of parameters that route connections
// through one shared attachment.
class SharedAttachmentTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        CreateVersion1();
        Exec(QStringLiteral("CREATE TABLE SHARED_ROWS (ID INTEGER NOT NULL)"));
        // Copied before the attachment is set, so `params_` stays without it and the fixture's
        // helpers (Exec, Rows, StoredIds) read through a connection of their own.
        shared_ = params_;
        shared_.shared = std::make_shared<DbSharedAttachment>(params_);
    }

    // Duplicate IDs collapse in the set, so a row stored twice would read the same as once.
    std::set<int> StoredIds() {
        std::set<int> ids;
        for (const QVariantList& row : Rows(QStringLiteral("SELECT ID FROM SHARED_ROWS"))) {
            ids.insert(row.at(0).toInt());
        }
        return ids;
    }

    TConnectionParams shared_;
};

// What one caller's work does after inserting its row.
enum class Outcome { Commit, Refuse, Throw };

// Callers that wait together share one transaction: each caller's work is kept or undone alone,
// and each caller sees its own result, error and exception.
TEST_F(SharedAttachmentTest, CallersWaitingTogetherKeepOrLoseOnlyTheirOwnWork) {
    // Twelve callers: seven commit (indexes 0, 2, 4, 6, 7, 9, 10), three refuse (1, 5, 11) and two
    // throw (3, 8). Caller 0 commits, so the caller that holds the group open also keeps its own
    // row.
    const std::vector<Outcome> outcomes{Outcome::Commit, Outcome::Refuse, Outcome::Commit,
                                        Outcome::Throw,  Outcome::Commit, Outcome::Refuse,
                                        Outcome::Commit, Outcome::Commit, Outcome::Throw,
                                        Outcome::Commit, Outcome::Commit, Outcome::Refuse};
    const int count = static_cast<int>(outcomes.size());
    // The first caller's work holds the attachment until every other caller is about to queue,
    // so that most of them are served as one group.
    std::mutex mutex;
    std::condition_variable all_ready;
    // Counts the callers other than 0 that have made their connection; guarded by `mutex`.
    int ready = 0;
    // -1 marks a call whose InTransaction never returned a value, which is what a throwing caller
    // must show.
    std::vector<int> results(outcomes.size(), -1);
    std::vector<QString> errors(outcomes.size());
    // int rather than bool: std::vector<bool> packs its elements into shared bits, so threads
    // writing different elements would race.
    std::vector<int> thrown(outcomes.size(), 0);
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&, i] {
            DbConnection connection(shared_);
            // Caller 0 does not count itself; it waits for the other count - 1 callers.
            if (i != 0) {
                std::lock_guard lock(mutex);
                ++ready;
                all_ready.notify_all();
            }
            try {
                results[i] = connection.InTransaction([&](QSqlDatabase& db) {
                    if (i == 0) {
                        std::unique_lock lock(mutex);
                        // The predicate covers notifications sent before caller 0 starts waiting.
                        // The 10-second limit lets the test go on if a caller never signals, and
                        // then the grouping is simply not guaranteed.
                        all_ready.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return ready == count - 1; });
                    }
                    QSqlQuery query(db);
                    if (!ExecStatement(query, {QStringLiteral("INSERT INTO SHARED_ROWS (ID) "
                                                              "VALUES (?)"),
                                               {i}})) {
                        // A failed insert is reported as this caller's own error, like a refusal.
                        return connection.Fail(query.lastError());
                    }
                    switch (outcomes[i]) {
                    case Outcome::Refuse:
                        return connection.Fail(QStringLiteral("refused %1").arg(i));
                    case Outcome::Throw:
                        // Leaves the work by an exception; the test expects it to come out of this
                        // caller's InTransaction and its row to be undone.
                        throw std::runtime_error("thrown");
                    case Outcome::Commit:
                        break;
                    }
                    return true;
                });
            } catch (const std::runtime_error&) {
                thrown[i] = 1;
            }
            // Read even after a throw, so every caller's error text is collected.
            errors[i] = connection.LastError();
        });
    }
    // Joining every thread before reading the result vectors makes their writes visible here.
    for (auto& caller : callers) {
        caller.join();
    }
    std::set<int> expected;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        switch (outcomes[i]) {
        case Outcome::Commit:
            expected.insert(i);
            // A committed caller's `true` is stored as 1 in the int result.
            EXPECT_EQ(results[i], 1);
            EXPECT_TRUE(errors[i].isEmpty()) << errors[i].toStdString();
            break;
        case Outcome::Refuse:
            EXPECT_EQ(results[i], 0);
            EXPECT_EQ(errors[i], QStringLiteral("refused %1").arg(i));
            break;
        case Outcome::Throw:
            EXPECT_EQ(thrown[i], 1);
            // The assignment to `results[i]` never ran, so the -1 from the start remains.
            EXPECT_EQ(results[i], -1);
            break;
        }
    }
    // Only the seven committing callers' IDs may be stored; refused and thrown work must leave no
    // row.
    EXPECT_EQ(StoredIds(), expected);
}

// Posted work returns at once and is told its outcome after its transaction: refused work is
// undone alone, the rest is committed, and a waiting caller behind them (Flush) sees all of it.
TEST_F(SharedAttachmentTest, PostedWorkIsToldItsOutcomeAfterTheCommit) {
    struct Told {
        std::mutex mutex;
        std::map<int, QString> outcomes; // id -> "" committed, else the error
    };
    // Each callback holds a share of this, so the map lives as long as any callback that still
    // needs it.
    auto told = std::make_shared<Told>();
    for (int id = 1; id <= 6; ++id) {
        shared_.shared->Post(
            [id](QSqlDatabase& db) {
                QSqlQuery query(db);
                // The insert runs first, then IDs divisible by 3 report failure. For example, ID 3
                // inserts its row, then returns false, and that row must be undone.
                return ExecStatement(query, {QStringLiteral("INSERT INTO SHARED_ROWS (ID) "
                                                            "VALUES (?)"),
                                             {id}}) &&
                       id % 3 != 0;
            },
            [told, id](bool ok, const QString& error) {
                std::lock_guard lock(told->mutex);
                // The prefix is not checked; the test only looks at whether the text is empty.
                told->outcomes[id] = ok ? QString() : QStringLiteral("failed: ") + error;
            });
    }
    // The test expects every callback to have run by the time Flush returns, since it counts six
    // outcomes right after.
    shared_.shared->Flush();
    std::lock_guard lock(told->mutex);
    ASSERT_EQ(told->outcomes.size(), 6u);
    for (const auto& [id, outcome] : told->outcomes) {
        // ID 3 gives 3 % 3 == 0, so its outcome must be a non-empty error; ID 4 gives 1, so it
        // must be empty.
        EXPECT_EQ(outcome.isEmpty(), id % 3 != 0) << id;
    }
    EXPECT_EQ(StoredIds(), (std::set<int>{1, 2, 4, 5}));
}

// A statement that fails inside one caller's work leaves the others' work and the attachment
// usable.
TEST_F(SharedAttachmentTest, AFailedStatementIsReportedAndTheNextCallerGoesOn) {
    DbConnection first(shared_);
    EXPECT_FALSE(first.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // `||` calls Fail only when the insert into the missing table fails, which is expected
        // here.
        return query.exec(QStringLiteral("INSERT INTO NO_SUCH_TABLE VALUES (1)")) ||
               first.Fail(query.lastError());
    }));
    EXPECT_FALSE(first.LastError().isEmpty());
    // A new connection on the same attachment must still work after the failed statement.
    DbConnection second(shared_);
    EXPECT_TRUE(second.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("INSERT INTO SHARED_ROWS (ID) VALUES (7)")) ||
               second.Fail(query.lastError());
    })) << second.LastError().toStdString();
    EXPECT_EQ(StoredIds(), std::set<int>{7});
}

// Inserts the row `id` and reads it back by its id, through kept queries.
bool InsertAndReadBack(DbConnection& connection, QSqlDatabase& db, int id) {
    // The insert and select each use their own kept query, with this caller's ID as the bound
    // value.
    KeptQuery insert(db);
    if (!insert.Exec({QStringLiteral("INSERT INTO SHARED_ROWS (ID) VALUES (?)"), {id}})) {
        return connection.Fail(insert->lastError());
    }
    KeptQuery select(db);
    select.SetForwardOnly(true);
    if (!select.Exec({QStringLiteral("SELECT ID FROM SHARED_ROWS WHERE ID = ?"), {id}})) {
        return connection.Fail(select->lastError());
    }
    // Requires exactly one row carrying this ID: a first row, the right value, and no second row.
    if (!select->next() || select->value(0).toInt() != id || select->next()) {
        return connection.Fail(QStringLiteral("row %1 not read back").arg(id));
    }
    return true;
}

// Kept statements serve one transaction's callers with each caller's own values, and a later
// transaction prepares them again instead of using the ended one's.
TEST_F(SharedAttachmentTest, KeptStatementsServeEachCallerAndEachTransaction) {
    // Three transactions run one after another, before any grouping, so the grouped transaction
    // below comes after earlier ones that have ended.
    for (int id = 1; id <= 3; ++id) {
        DbConnection connection(shared_);
        EXPECT_TRUE(connection.InTransaction([&](QSqlDatabase& db) {
            return InsertAndReadBack(connection, db, id);
        })) << connection.LastError().toStdString();
    }
    const int count = 8;
    // Caller 5 inserts and reads back its row, then refuses, so ID 15 must not be stored.
    const int refused = 5;
    std::mutex mutex;
    std::condition_variable all_ready;
    int ready = 0;
    std::vector<int> results(count, -1);
    std::vector<QString> errors(count);
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&, i] {
            DbConnection connection(shared_);
            if (i != 0) {
                std::lock_guard lock(mutex);
                ++ready;
                all_ready.notify_all();
            }
            results[i] = connection.InTransaction([&](QSqlDatabase& db) {
                if (i == 0) {
                    std::unique_lock lock(mutex);
                    all_ready.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return ready == count - 1; });
                }
                // IDs 10 + i keep the grouped callers' rows apart from 1 to 3.
                if (!InsertAndReadBack(connection, db, 10 + i)) {
                    return false;
                }
                // Fail is reached only for the refused caller; every other caller returns true.
                return i != refused || connection.Fail(QStringLiteral("refused"));
            });
            errors[i] = connection.LastError();
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    // Expected rows are 1 to 3 plus 10 to 17 except 15.
    std::set<int> expected{1, 2, 3};
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], i == refused ? 0 : 1) << errors[i].toStdString();
        if (i != refused) {
            expected.insert(10 + i);
        }
    }
    EXPECT_EQ(StoredIds(), expected);
}

} // namespace
} // namespace glx::testing
