#include "console/data/connection.h"

#include "console/data/firebird_environment.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

namespace glx {

bool TConnectionParams::FileIsLocal() const {
    const QString host = hostName.trimmed();
    if (host.isEmpty() || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (host == QLatin1String("::1")) {
        return true;
    }
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.front() != QLatin1String("127")) {
        return false;
    }
    for (const QString& part : parts) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok || number < 0 || number > 255) {
            return false;
        }
    }
    return true;
}

QString TConnectionParams::ConnectString() const {
    if (IsEmbedded()) {
        return databaseFile;
    }
    return hostName.trimmed() + QLatin1Char('/') + QString::number(port) + QLatin1Char(':') +
           databaseFile;
}

QVariant TimestampValue(TDateTime value) {
    if (!IsValidDateTime(value)) {
        return QVariant(QMetaType(QMetaType::QDateTime));
    }
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    // The wall-clock fields travel unchanged in a UTC-spec value: no daylight-saving gap can move
    // them.
    return QDateTime(QDate(date.year, date.month, date.day),
                     QTime(time.hour, time.minute, time.second), QTimeZone::utc());
}

TDateTime DateTimeFromValue(const QVariant& value) {
    if (value.isNull() || !value.canConvert<QDateTime>()) {
        return 0;
    }
    // The driver hands back local wall-clock fields; date() and time() keep them even for a
    // moment that falls into a daylight-saving gap.
    const QDateTime moment = value.toDateTime();
    const QDate date = moment.date();
    const QTime time = moment.time();
    if (!date.isValid() || !time.isValid()) {
        return 0;
    }
    return TryEncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                             time.second(), time.msec())
        .value_or(0);
}

QString ErrorMessage(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) {
        text = error.driverText().trimmed();
    }
    return text;
}

bool IsConnectionLost(const QSqlError& error) {
    return error.nativeErrorCode() == QLatin1String("-902");
}

bool ExecStatement(QSqlQuery& query, const SqlStatement& statement) {
    if (!query.prepare(statement.text)) {
        return false;
    }
    for (const QVariant& value : statement.binds) {
        query.addBindValue(value);
    }
    return query.exec();
}

DbConnection::DbConnection(TConnectionParams params)
    : params_(std::move(params)),
      name_(QStringLiteral("glx-") + QUuid::createUuid().toString(QUuid::Id128)) {}

DbConnection::~DbConnection() {
    if (db_.isValid()) {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
}

void DbConnection::SetParams(const TConnectionParams& params) {
    Close();
    params_ = params;
}

bool DbConnection::Open() {
    lost_ = false;
    if (db_.isValid() && db_.isOpen()) {
        return true;
    }
    QString environment_error;
    if (!FirebirdEnvironment::Prepare(&environment_error)) {
        return Fail(environment_error);
    }
    if (!db_.isValid()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name_);
        if (!db_.isValid()) {
            return Fail(QStringLiteral("The Firebird driver of Qt (QIBASE) is not available"));
        }
    }
    db_.setDatabaseName(params_.databaseFile);
    db_.setHostName(params_.IsEmbedded() ? QString() : params_.hostName.trimmed());
    db_.setPort(params_.IsEmbedded() ? -1 : params_.port);
    db_.setUserName(params_.user);
    db_.setPassword(params_.password);
    db_.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    if (!db_.open()) {
        return Fail(db_.lastError());
    }
    return true;
}

void DbConnection::Close() {
    if (db_.isValid()) {
        db_.close();
    }
}

bool DbConnection::IsOpen() const {
    return db_.isValid() && db_.isOpen();
}

bool DbConnection::Fail(const QSqlError& error) {
    last_error_ = ErrorMessage(error);
    lost_ = lost_ || IsConnectionLost(error);
    return false;
}

bool DbConnection::Fail(const QString& message) {
    last_error_ = message;
    return false;
}

bool DbConnection::TryTransaction(const std::function<bool(QSqlDatabase&)>& work) {
    if (!Open()) {
        return false;
    }
    if (!db_.transaction()) {
        return Fail(db_.lastError());
    }
    if (!work(db_)) {
        db_.rollback();
        return false;
    }
    if (!db_.commit()) {
        Fail(db_.lastError());
        db_.rollback();
        return false;
    }
    return true;
}

bool DbConnection::InTransaction(const std::function<bool(QSqlDatabase&)>& work) {
    if (TryTransaction(work)) {
        return true;
    }
    if (!lost_) {
        return false;
    }
    Close();
    return TryTransaction(work);
}

} // namespace glx
