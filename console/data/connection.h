#pragma once

#include "shared/model/datetime.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace glx {

class DbSharedAttachment;

// Where the console's database is and with which account it is opened. Every store object takes
// a copy of the master connection's parameters and opens its own attachment with them, unless the
// parameters carry a shared attachment.
struct TConnectionParams {
    // Empty: the database file is opened in-process (embedded). Otherwise the Firebird server to
    // talk to.
    QString hostName;
    int port = 3050;
    QString databaseFile; // full path of the database file (on the server's machine)
    QString user = QStringLiteral("Sysdba");
    QString password = QStringLiteral("quilstone"); // never logged or shown
    // When set, the transactions of every store object made with these parameters run on this
    // attachment's thread instead of on an attachment of their own.
    std::shared_ptr<DbSharedAttachment> shared;

    bool IsEmbedded() const { return hostName.trimmed().isEmpty(); }
    // True when the file can be checked on this machine: embedded, or a server on a loopback
    // address or named "localhost".
    bool FileIsLocal() const;
    // What the client library is given: the path alone, or "host/port:path".
    QString ConnectString() const;
};

// A store failure passed on to the caller (the scheme editor and the report windows show it).
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One SQL statement with its values, which are always bound as parameters ("?" in the text).
struct SqlStatement {
    QString text;
    QVariantList binds;
};

// A date-time as a bound timestamp value: the wall-clock fields of the day count, truncated to
// whole seconds (the stored form keeps seconds only), or NULL when asked for.
QVariant TimestampValue(TDateTime value);
// A timestamp column back as a day count; NULL and unreadable values give 0.
TDateTime DateTimeFromValue(const QVariant& value);

// The message of a database error: the server's text, or the driver's when the server gave none.
QString ErrorMessage(const QSqlError& error);
// True for the errors that mean the attachment is gone (the server was restarted or the network
// dropped, SQL code -902): the connection must be closed and opened again.
bool IsConnectionLost(const QSqlError& error);

// Prepares and executes a statement on a query, binding its values in order.
bool ExecStatement(QSqlQuery& query, const SqlStatement& statement);

// The statements prepared during one transaction of an attachment, one query per statement text,
// kept until the transaction ends. Preparing costs an embedded attachment more than running a
// short statement, and the callers that share a transaction mostly run the same few statements.
// The driver ties a prepared statement to the transaction it first ran in, so none outlives it.
class KeptStatements {
public:
    // Keeps statements for `db` from now on; `db` must be in a transaction.
    explicit KeptStatements(const QSqlDatabase& db);
    // Drops the statements; before the transaction ends.
    ~KeptStatements();
    KeptStatements(const KeptStatements&) = delete;
    KeptStatements& operator=(const KeptStatements&) = delete;

    // The statements kept for `db`, or null when none are.
    static KeptStatements* Of(const QSqlDatabase& db);
    // The kept query for `text`. A new text is prepared on `own`, whose prepared statement then
    // moves into the kept query (`own` is left unprepared); null, with the error on `own`, when
    // it does not prepare.
    QSqlQuery* Prepared(QSqlQuery& own, const QString& text);

private:
    QSqlDatabase db_;
    std::map<QString, QSqlQuery> queries_;
};

// A query whose statements run on the queries kept for the transaction in hand when the attachment
// keeps statements (the shared attachment does, for the transaction its waiting callers share), and
// on a query of its own otherwise. A kept query serves every KeptQuery that runs its text in the
// transaction, so one must be done with before another runs the same text.
class KeptQuery {
public:
    explicit KeptQuery(const QSqlDatabase& db);
    KeptQuery(const KeptQuery&) = delete;
    KeptQuery& operator=(const KeptQuery&) = delete;

    void SetForwardOnly(bool forward_only) { forward_only_ = forward_only; }
    // Prepares the text, binds the values in order and executes, as ExecStatement does.
    bool Exec(const SqlStatement& statement);
    // Prepares the text for binding and executing through the query.
    bool Prepare(const QString& text);

    // The query the last statement went to (results, errors, bound values).
    QSqlQuery* operator->() { return current_; }

private:
    QSqlQuery own_;
    QSqlQuery* current_;
    KeptStatements* kept_;
    bool forward_only_ = false;
};

// One database attachment owned by one object and used on one thread: a named Qt SQL connection
// that is removed again when the object goes. Transactions are always explicit.
class DbConnection {
public:
    explicit DbConnection(TConnectionParams params);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    const TConnectionParams& Params() const { return params_; }
    void SetParams(const TConnectionParams& params);

    // Opens the attachment when it is not open. False with LastError set on failure.
    bool Open();
    void Close();
    bool IsOpen() const;
    QSqlDatabase& Database() { return db_; }

    // Runs work inside one transaction: start, work, commit; on failure the transaction is rolled
    // back and LastError holds the message. When the attachment turns out to be lost, it is
    // reopened and the work runs once more. The work reports failure by returning false after
    // calling Fail().
    bool InTransaction(const std::function<bool(QSqlDatabase&)>& work);
    // Records the failure of a statement for InTransaction and the caller.
    bool Fail(const QSqlError& error);
    bool Fail(const QString& message);

    const QString& LastError() const { return last_error_; }
    bool LastFailureLostConnection() const { return lost_; }

private:
    friend class DbSharedAttachment;
    bool TryTransaction(const std::function<bool(QSqlDatabase&)>& work);

    TConnectionParams params_;
    QString name_;
    QSqlDatabase db_;
    QString last_error_;
    bool lost_ = false;
};

// One attachment that stays open on a thread of its own and runs the transactions of the store
// objects whose parameters carry it, one at a time. An embedded attachment costs tens of
// milliseconds to open and close, so short-lived workers that each save a PC or two share this one
// instead of opening their own. A Qt SQL connection is used only by the thread that made it, so the
// work is handed to that thread and the caller waits for it.
class DbSharedAttachment {
public:
    // `params` must not carry a shared attachment themselves.
    explicit DbSharedAttachment(TConnectionParams params);
    // Closes the attachment and ends the thread; nobody may be waiting on it.
    ~DbSharedAttachment();
    DbSharedAttachment(const DbSharedAttachment&) = delete;
    DbSharedAttachment& operator=(const DbSharedAttachment&) = delete;

    // Runs the work in a transaction on the attachment's thread and waits for it; failures are
    // recorded on `caller`. The work of callers that wait at the same time shares one
    // transaction, each undone alone (a savepoint) when it fails.
    bool Run(DbConnection& caller, const std::function<bool(QSqlDatabase&)>& work);
    // Queues the work for the next transaction and returns at once. `done` runs on the
    // attachment's thread once that transaction has been committed (true) or the work or the
    // commit failed (false, with the message); work and done keep no reference to the caller.
    using Done = std::function<void(bool ok, const QString& error)>;
    void Post(std::function<bool(QSqlDatabase&)> work, Done done);
    // Waits until everything queued before the call has been committed or has failed.
    void Flush();
    // True on the attachment's own thread (its callers then use attachments of their own).
    bool OnOwnThread() const;

private:
    struct Job;
    static constexpr std::size_t kMaxGroup = 128;
    static constexpr std::chrono::milliseconds kLinger{200};
    // Posted work waiting beyond this makes Post wait, so a store slower than the network holds
    // the workers back instead of growing the queue without bound.
    static constexpr std::size_t kMaxPosted = 4096;
    void Serve();
    // One transaction for the group; false when the attachment was lost on the way.
    bool RunGroup(DbConnection& connection, const std::vector<Job*>& group);

    TConnectionParams params_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job*> jobs_;
    std::size_t posted_ = 0;  // posted jobs not done yet
    std::size_t waiting_ = 0; // queued jobs whose caller waits for them
    bool stopping_ = false;
    bool* destroyed_ = nullptr; // the serving loop's flag, set by a destructor on its thread
    std::thread thread_;
};

} // namespace glx
