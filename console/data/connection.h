#pragma once

#include "shared/model/datetime.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <stdexcept>

namespace glx {

// Where the console's database is and with which account it is opened. Every store object takes
// a copy of the master connection's parameters and opens its own attachment with them.
struct TConnectionParams {
    // Empty: the database file is opened in-process (embedded). Otherwise the Firebird server to
    // talk to.
    QString hostName;
    int port = 3050;
    QString databaseFile; // full path of the database file (on the server's machine)
    QString user = QStringLiteral("Sysdba");
    QString password = QStringLiteral("quilstone"); // never logged or shown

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
    bool TryTransaction(const std::function<bool(QSqlDatabase&)>& work);

    TConnectionParams params_;
    QString name_;
    QSqlDatabase db_;
    QString last_error_;
    bool lost_ = false;
};

} // namespace glx
