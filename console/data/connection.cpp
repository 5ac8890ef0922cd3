#include "console/data/connection.h"

#include "console/data/firebird_environment.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <exception>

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

namespace {
// The driver property through which a KeptQuery finds the statements kept for its attachment.
constexpr char kKeptStatementsProperty[] = "glxKeptStatements";
} // namespace

KeptStatements::KeptStatements(const QSqlDatabase& db) : db_(db) {
    db_.driver()->setProperty(kKeptStatementsProperty,
                              QVariant::fromValue(static_cast<void*>(this)));
}

KeptStatements::~KeptStatements() {
    queries_.clear();
    db_.driver()->setProperty(kKeptStatementsProperty, QVariant());
}

KeptStatements* KeptStatements::Of(const QSqlDatabase& db) {
    const QSqlDriver* driver = db.driver();
    if (driver == nullptr) {
        return nullptr;
    }
    return static_cast<KeptStatements*>(driver->property(kKeptStatementsProperty).value<void*>());
}

QSqlQuery* KeptStatements::Prepared(QSqlQuery& own, const QString& text) {
    const auto kept = queries_.find(text);
    if (kept != queries_.end()) {
        return &kept->second;
    }
    if (!own.prepare(text)) {
        return nullptr;
    }
    QSqlQuery prepared(db_);
    prepared.swap(own);
    return &queries_.emplace(text, std::move(prepared)).first->second;
}

KeptQuery::KeptQuery(const QSqlDatabase& db)
    : own_(db), current_(&own_), kept_(KeptStatements::Of(db)) {}

bool KeptQuery::Prepare(const QString& text) {
    current_ = &own_;
    if (kept_ != nullptr) {
        QSqlQuery* prepared = kept_->Prepared(own_, text);
        if (prepared == nullptr) {
            return false;
        }
        current_ = prepared;
    } else if (!own_.prepare(text)) {
        return false;
    }
    current_->setForwardOnly(forward_only_);
    return true;
}

bool KeptQuery::Exec(const SqlStatement& statement) {
    if (!Prepare(statement.text)) {
        return false;
    }
    for (qsizetype i = 0; i < statement.binds.size(); ++i) {
        current_->bindValue(static_cast<int>(i), statement.binds[i]);
    }
    return current_->exec();
}

// The connection's name is made when it is first opened: the many that only carry a caller's
// failures to a shared attachment never need one.
DbConnection::DbConnection(TConnectionParams params) : params_(std::move(params)) {}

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
        if (name_.isEmpty()) {
            name_ = QStringLiteral("glx-") + QUuid::createUuid().toString(QUuid::Id128);
        }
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
    if (params_.shared && !params_.shared->OnOwnThread()) {
        return params_.shared->Run(*this, work);
    }
    if (TryTransaction(work)) {
        return true;
    }
    if (!lost_) {
        return false;
    }
    Close();
    return TryTransaction(work);
}

// --- DbSharedAttachment ---

struct DbSharedAttachment::Job {
    DbConnection* caller = nullptr; // records the failures, as its own transaction would
    const std::function<bool(QSqlDatabase&)>* work = nullptr;
    bool result = false;
    std::exception_ptr error; // thrown by the work: thrown again to the caller
    bool done = false;
    // A posted job owns its work and its caller, and is told through `posted_done`.
    std::unique_ptr<DbConnection> own_caller;
    std::function<bool(QSqlDatabase&)> own_work;
    Done posted_done;
};

DbSharedAttachment::DbSharedAttachment(TConnectionParams params) : params_(std::move(params)) {
    params_.shared.reset();
    thread_ = std::thread([this] { Serve(); });
}

DbSharedAttachment::~DbSharedAttachment() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The last holder let go on the attachment's own thread, in the middle of a group: the
        // serving loop must not touch this object again once the group's work returns.
        if (destroyed_ != nullptr) {
            *destroyed_ = true;
        }
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool DbSharedAttachment::OnOwnThread() const {
    return thread_.get_id() == std::this_thread::get_id();
}

bool DbSharedAttachment::Run(DbConnection& caller, const std::function<bool(QSqlDatabase&)>& work) {
    Job entry;
    entry.caller = &caller;
    entry.work = &work;
    std::unique_lock lock(mutex_);
    jobs_.push_back(&entry);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&entry] { return entry.done; });
    if (entry.error) {
        std::rethrow_exception(entry.error);
    }
    return entry.result;
}

void DbSharedAttachment::Post(std::function<bool(QSqlDatabase&)> work, Done done) {
    auto entry = std::make_unique<Job>();
    entry->own_caller = std::make_unique<DbConnection>(params_);
    entry->caller = entry->own_caller.get();
    entry->own_work = std::move(work);
    entry->work = &entry->own_work;
    entry->posted_done = done ? std::move(done) : [](bool, const QString&) {};
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return posted_ < kMaxPosted || stopping_; });
    ++posted_;
    jobs_.push_back(entry.release());
    // The serving thread needs waking only for the first job (it may be idle) and for a full
    // group (it may be gathering); in between, waking it for every job cost a switch per PC.
    if (jobs_.size() == 1 || jobs_.size() >= kMaxGroup) {
        changed_.notify_all();
    }
}

void DbSharedAttachment::Flush() {
    if (OnOwnThread()) {
        return;
    }
    DbConnection caller(params_);
    Run(caller, [](QSqlDatabase&) { return true; });
}

bool DbSharedAttachment::RunGroup(DbConnection& connection, const std::vector<Job*>& group) {
    bool lost = false;
    auto fail_all = [&](const auto& error) {
        for (Job* job : group) {
            job->caller->Fail(error);
            job->result = false;
            lost = lost || job->caller->lost_;
        }
    };
    for (Job* job : group) {
        job->caller->lost_ = false;
        job->result = false;
        job->error = nullptr;
    }
    if (!connection.Open()) {
        fail_all(connection.LastError());
        return !connection.LastFailureLostConnection();
    }
    QSqlDatabase& db = connection.Database();
    if (!db.transaction()) {
        fail_all(db.lastError());
        return !lost;
    }
    {
        // The statements the jobs have in common are prepared once for the whole group.
        KeptStatements kept(db);
        KeptQuery savepoint(db);
        for (Job* job : group) {
            // Each job's work is undone alone when it fails, as its own transaction would be.
            if (!savepoint.Exec({QStringLiteral("SAVEPOINT GLX_JOB"), {}})) {
                job->caller->Fail(savepoint->lastError());
                lost = lost || job->caller->lost_;
                continue;
            }
            bool ok = false;
            try {
                ok = (*job->work)(db);
            } catch (...) {
                job->error = std::current_exception();
            }
            lost = lost || job->caller->lost_;
            if (lost) {
                break;
            }
            savepoint.Exec({ok ? QStringLiteral("RELEASE SAVEPOINT GLX_JOB")
                               : QStringLiteral("ROLLBACK TO SAVEPOINT GLX_JOB"),
                            {}});
            job->result = ok;
        }
    }
    if (lost) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        for (Job* job : group) {
            if (job->result) {
                job->caller->Fail(error);
                job->result = false;
            }
        }
        return !IsConnectionLost(error);
    }
    return true;
}

void DbSharedAttachment::Serve() {
    // Made, used and closed on this thread only.
    DbConnection connection(params_);
    bool destroyed = false; // set by the destructor when it runs on this thread
    std::unique_lock lock(mutex_);
    destroyed_ = &destroyed;
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return; // stopping, and nobody waits
        }
        // Work that nobody waits for lets more join it for a moment: fewer commits, and so fewer
        // rounds of forced page writes. A caller that waits ends the moment.
        const auto nobody_waits = [this] { return waiting_ == 0; };
        if (!stopping_ && jobs_.size() < kMaxGroup && nobody_waits()) {
            changed_.wait_for(lock, kLinger, [&] {
                return stopping_ || jobs_.size() >= kMaxGroup || !nobody_waits();
            });
        }
        // Everything waiting goes into one transaction: one commit, and so one round of page
        // writes, for many callers.
        std::vector<Job*> group;
        while (!jobs_.empty() && group.size() < kMaxGroup) {
            group.push_back(jobs_.front());
            jobs_.pop_front();
            if (!group.back()->posted_done) {
                --waiting_;
            }
        }
        lock.unlock();
        if (!RunGroup(connection, group) && !destroyed) {
            // The attachment was lost (the server restarted): open it again and run the whole
            // group once more, as a single transaction would be.
            connection.Close();
            if (connection.Open()) {
                RunGroup(connection, group);
            }
        }
        if (destroyed) {
            lock.release(); // its mutex is gone with the object
            return;
        }
        // Posted jobs are told here, after the commit and outside the lock; a waiting caller
        // learns its result from its entry.
        std::vector<std::unique_ptr<Job>> posted;
        for (Job* job : group) {
            if (job->posted_done) {
                posted.emplace_back(job);
                if (job->error) {
                    job->result = false;
                    job->caller->Fail(QStringLiteral("unexpected failure"));
                }
                job->posted_done(job->result, job->result ? QString() : job->caller->LastError());
            }
        }
        lock.lock();
        posted_ -= posted.size();
        for (Job* job : group) {
            job->done = true;
        }
        changed_.notify_all();
        lock.unlock();
        posted.clear();
        lock.lock();
    }
}

} // namespace glx
