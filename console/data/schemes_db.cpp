/*
 * Loads and saves power schemes and their tasks in the SCHEMES and SCHEMETASKS tables, and keeps
 * each scheme's visible-warnings switch in an INI file beside them. Each statement binds its
 * values through placeholders and runs through RunOrThrow or its own DbConnection transaction.
 * Loading goes from TPowerSchemesDB::LoadAll down to a TSchemeTasksDB per scheme. Saving copies a
 * scheme's tasks into a TSchemeTasksDB, writes the scheme row, then the tasks, and hands the
 * stored IDs back to the scheme's own list. Load errors end up in LastError; save and delete
 * errors are thrown as StoreError.
 */
#include "console/data/schemes_db.h"

#include "console/data/translate.h"
#include "shared/model/ini_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

namespace glx {

namespace {

// Converts through the local 8-bit file-name encoding, so a non-ASCII folder name reaches
// std::filesystem in the platform's narrow form.
std::filesystem::path NativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Truncates to 32 bits, so a column read as -1 comes back as 4294967295.
std::uint32_t Unsigned(const QVariant& value) {
    return static_cast<std::uint32_t>(value.toLongLong());
}

// An idle action is written as its low byte, sign-extended, read as an unsigned number.
qint64 IdleActionColumn(std::uint32_t action) {
    // Example: action 0x1FF keeps byte 0xFF, which is -1 as int8 and is stored as 4294967295;
    // action 3 is stored as 3.
    return static_cast<qint64>(static_cast<std::uint32_t>(
        static_cast<std::int32_t>(static_cast<std::int8_t>(action & 0xFFu))));
}

// Runs one statement in its own transaction and gives back the query's first value when asked;
// a failure throws StoreError with the store's message.
QVariant RunOrThrow(const TConnectionParams& params, const SqlStatement& statement,
                    bool want_value = false) {
    // Each call opens its own connection, so every call is its own transaction and the caller's
    // calls are not grouped.
    DbConnection connection(params);
    QVariant value;
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!ExecStatement(query, statement)) {
            return connection.Fail(query.lastError());
        }
        if (want_value) {
            // Only for statements with RETURNING; a query that yields no row counts as a failure,
            // not as an empty value.
            if (!query.next()) {
                return connection.Fail(QStringLiteral("The store returned no value"));
            }
            value = query.value(0);
        }
        return true;
    });
    // When InTransaction reports failure, the connection's LastError becomes the StoreError
    // message.
    if (!ok) {
        throw StoreError(connection.LastError());
    }
    return value;
}

} // namespace

VisibleWarningsFile::VisibleWarningsFile(const QString& data_folder)
    : path_(QDir(data_folder).filePath(QLatin1String(kFileName))) {}

// Any stored value other than exactly "1" reads as "0", for example "yes" or "2".
std::string VisibleWarningsFile::Read(const std::string& scheme_name) const {
    IniDocument ini;
    ini.LoadFromFile(NativePath(path_));
    return ini.ReadString(kSection, scheme_name, "0") == "1" ? "1" : "0";
}

void VisibleWarningsFile::Write(const std::string& scheme_name, bool show) {
    IniDocument ini;
    // The existing file is loaded first so the switches of other schemes survive the save.
    if (QFileInfo::exists(path_)) {
        ini.LoadFromFile(NativePath(path_));
    }
    ini.WriteString(kSection, scheme_name, show ? "1" : "0");
    // The data folder is created if needed, so the first save works before the folder exists.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    ini.SaveToFile(NativePath(path_));
}

// ---------------------------------------------------------------------------------------------

void TSchemeTaskDB::Save() {
    // An unchanged task writes nothing, even when it has never been stored.
    if (!Modified()) {
        return;
    }
    // Built once and shared by both statements; the order must match both column lists, with the
    // update adding TaskID as the eighth value.
    const QVariantList values{SchemeID(),
                              static_cast<int>(TaskType()),
                              TimestampValue(TaskTime()),
                              Offset(),
                              Idle(),
                              Text(TaskInfo()),
                              Repeat() ? 1 : 0};
    // A TaskID of -1 marks a task with no row yet.
    if (TaskID() == -1) {
        const QVariant id = RunOrThrow(
            params_,
            {QStringLiteral(
                 "INSERT INTO SCHEMETASKS (SCHEMEID, TASKTYPE, TASKTIME, TASKTIMEOFFSET, "
                 "USERIDLE, TASKINFO, REPEATTASK) VALUES (?, ?, ?, ?, ?, ?, ?) "
                 "RETURNING SCHEMETASKID"),
             {values[0], values[1], values[2], values[3], values[4], values[5], values[6]}},
            true);
        // The ID is set only after the insert has committed; a failure throws first and leaves the
        // ID at -1.
        SetTaskID(static_cast<std::int32_t>(id.toLongLong()));
    } else {
        RunOrThrow(params_, {QStringLiteral("UPDATE SCHEMETASKS SET SchemeID=?, TaskType=?, "
                                            "TaskTime=?, TaskTimeOffset=?, UserIdle=?, TaskInfo=?, "
                                            "RepeatTask=? WHERE SCHEMETASKID=?"),
                             {values[0], values[1], values[2], values[3], values[4], values[5],
                              values[6], TaskID()}});
    }
    // Reached only when no exception was thrown, so a failed save stays modified and is tried
    // again next time.
    SetModified(false);
}

void TSchemeTaskDB::Delete() {
    // A task that was never stored has no row, so only its Modified flag is cleared.
    if (TaskID() != -1) {
        RunOrThrow(params_,
                   {QStringLiteral("DELETE FROM SCHEMETASKS WHERE SCHEMETASKID=?"), {TaskID()}});
    }
    SetModified(false);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TSchemeTask> TSchemeTasksDB::NewTask() {
    return std::make_unique<TSchemeTaskDB>(params_);
}

void TSchemeTasksDB::DeleteTask(TSchemeTask* task) {
    // A null task, or one that was never stored, goes straight to the base class without any
    // statement.
    if (task != nullptr && task->TaskID() != -1) {
        task->Delete();
    }
    TSchemeTasks::DeleteTask(task);
}

void TSchemeTasksDB::LoadForScheme(std::int32_t scheme_id) {
    // SchemeID is set before any query, so it holds the requested scheme even when loading fails.
    SchemeID = scheme_id;
    Clear();
    last_error_.clear();
    DbConnection connection(params_);
    QString failure;
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        // Cleared again inside the callback so the list holds only the rows this run of the
        // callback read.
        Clear();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, {QStringLiteral("SELECT * FROM SCHEMETASKS WHERE SCHEMEID=? "
                                                  "ORDER BY TASKTIMEOFFSET"),
                                   {scheme_id}})) {
            return connection.Fail(query.lastError());
        }
        // Every row gets a task from Add before its fields are read, so a row that fails halfway
        // has to be removed again in the catch.
        while (query.next()) {
            const QSqlRecord row = query.record();
            TSchemeTask* task = Add();
            try {
                task->SetTaskID(static_cast<std::int32_t>(
                    row.value(QStringLiteral("SCHEMETASKID")).toLongLong()));
                task->SetSchemeID(
                    static_cast<std::int32_t>(row.value(QStringLiteral("SCHEMEID")).toLongLong()));
                task->SetTaskType(
                    static_cast<std::uint8_t>(row.value(QStringLiteral("TASKTYPE")).toInt()));
                task->SetTaskTime(TimeOf(DateTimeFromValue(row.value(QStringLiteral("TASKTIME")))));
                task->SetOffset(static_cast<std::int32_t>(
                    row.value(QStringLiteral("TASKTIMEOFFSET")).toLongLong()));
                // TASKINFO is a CHAR column: its blank padding is not part of the text.
                QString info = row.value(QStringLiteral("TASKINFO")).toString();
                // Example: "abc   " becomes "abc"; leading blanks stay.
                while (info.endsWith(QLatin1Char(' '))) {
                    info.chop(1);
                }
                task->SetTaskInfo(info.toStdString());
                task->SetIdle(
                    static_cast<std::int32_t>(row.value(QStringLiteral("USERIDLE")).toLongLong()));
                task->SetRepeat(row.value(QStringLiteral("REPEATTASK")).toInt() != 0);
            } catch (const TaskTimeError& error) {
                task->SetTaskID(-1); // not a deletion: the row stays in the store
                // Removes the half-filled task from the list, and the loop ends: rows after the
                // bad one are not read.
                TSchemeTasks::DeleteTask(task);
                failure = QString::fromUtf8(error.what());
                // Returning true lets the transaction end normally while failure carries the
                // message out.
                return true; // the tasks before it stay
            }
            // Cleared last, so a freshly loaded task is not written back unless it changes
            // afterwards.
            task->SetModified(false);
        }
        return true;
    });
    if (!ok) {
        failure = connection.LastError();
    }
    // failure is filled either by a caught TaskTimeError or by a failed transaction; both are
    // reported with the same prefix.
    if (!failure.isEmpty()) {
        last_error_ = Tr("Cannot access Tasks table (%1)").arg(failure);
    }
}

void TSchemeTasksDB::Save() {
    // Rows of removed tasks go first, before any task is inserted or updated. A flush failure does
    // not throw; it only sets last_error_.
    FlushDeleted();
    for (std::size_t i = 0; i < Count(); ++i) {
        TSchemeTask* task = Items(i);
        if (task->Modified()) {
            // A failing task throws StoreError from here, and the tasks after it are not saved.
            task->Save();
        }
    }
}

void TSchemeTasksDB::FlushDeleted() {
    if (DeletedIDs.empty()) {
        return;
    }
    DbConnection connection(params_);
    // Firebird takes at most 1500 values in one IN list.
    constexpr std::size_t kChunk = 1000;
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        for (std::size_t start = 0; start < DeletedIDs.size(); start += kChunk) {
            const std::size_t end = std::min(DeletedIDs.size(), start + kChunk);
            QStringList marks;
            QVariantList ids;
            for (std::size_t i = start; i < end; ++i) {
                marks.append(QStringLiteral("?"));
                ids.append(DeletedIDs[i]);
            }
            if (!ExecStatement(query, {QStringLiteral("DELETE FROM SCHEMETASKS WHERE SCHEMETASKID "
                                                      "IN (") +
                                           marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                                       ids})) {
                return connection.Fail(query.lastError());
            }
        }
        return true;
    });
    if (ok) {
        // The IDs are dropped only after every chunk succeeded; on failure they stay for the next
        // flush.
        DeletedIDs.clear();
    } else {
        last_error_ = Tr("Cannot delete from  Tasks table (%1)").arg(connection.LastError());
    }
}

// ---------------------------------------------------------------------------------------------

TPowerSchemesDB::TPowerSchemesDB(TConnectionParams params, const QString& data_folder)
    : TPowerSchemes(nullptr), params_(std::move(params)), warnings_(data_folder) {}

// Returns false only when failure is set; schemes added before the error stay in the list.
bool TPowerSchemesDB::LoadAll() {
    Clear();
    last_error_.clear();
    DbConnection connection(params_);
    QString failure;
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        Clear();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // Columns are read by name below, so their order in the table does not matter.
        if (!query.exec(QStringLiteral("Select * FROM Schemes"))) {
            return connection.Fail(query.lastError());
        }
        while (query.next()) {
            const QSqlRecord row = query.record();
            auto value = [&row](const char* column) { return row.value(QLatin1String(column)); };
            std::unique_ptr<TPowerScheme> scheme = NewScheme();
            scheme->SetID(static_cast<std::int32_t>(value("ID").toLongLong()));
            scheme->SetName(value("SCHEMENAME").toString().toStdString());
            scheme->SetDescription(value("SCHEMEDESC").toString().toStdString());
            scheme->SetSetWPS(value("SETWPS").toInt() == 1);
            scheme->SetVideoTimeoutAC(Unsigned(value("VIDEOAC")));
            scheme->SetVideoTimeoutDC(Unsigned(value("VIDEODC")));
            scheme->SetSpinDownTimeoutAC(Unsigned(value("DRIVEAC")));
            scheme->SetSpinDownTimeoutDC(Unsigned(value("DRIVEDC")));
            scheme->SetIdleActionAC(Unsigned(value("IDLEACTIONAC")));
            scheme->SetIdleActionDC(Unsigned(value("IDLEACTIONDC")));
            scheme->SetIdleTimeoutAC(Unsigned(value("IDLEOUTAC")));
            scheme->SetIdleTimeoutDC(Unsigned(value("IDLEOUTDC")));
            scheme->SetHibernateTimeoutAC(Unsigned(value("HIBERNATEOUTAC")));
            scheme->SetHibernateTimeoutDC(Unsigned(value("HIBERNATEOUTDC")));
            scheme->SetRevision(static_cast<std::int32_t>(value("REVISION").toLongLong()));
            scheme->SetIdleActionFlagsAC(Unsigned(value("IDLEACTIONFLAGSAC")));
            scheme->SetIdleActionFlagsDC(Unsigned(value("IDLEACTIONFLAGSDC")));
            const QString plan = value("POWERPLANID").toString().trimmed();
            // A blank or empty POWERPLANID loads as kBalancedPowerPlan, so a loaded scheme always
            // has a plan ID.
            scheme->SetPowerPlanID(plan.isEmpty() ? std::string(kBalancedPowerPlan)
                                                  : plan.toStdString());
            // The switch comes from the INI file by scheme name, not from the store, so renaming a
            // scheme loses its stored switch.
            scheme->SetShowVisibleWarnings(warnings_.Read(scheme->Name()));
            // Cleared after every setter has run, so a loaded scheme starts unmodified.
            scheme->SetModified(false);
            // Each scheme's tasks are read through their own connection while this query is still
            // open.
            TSchemeTasksDB tasks(params_);
            tasks.LoadForScheme(scheme->ID());
            if (!tasks.LastError().isEmpty()) {
                // A task failure drops the current scheme, which is not added, and stops the loop.
                failure = tasks.LastError();
                return true; // the schemes loaded before stay
            }
            // The loaded tasks are copied into the scheme's own list through Assign; the local
            // list then goes out of scope.
            scheme->Tasks().Assign(&tasks);
            Add(std::move(scheme));
        }
        return true;
    });
    if (!ok) {
        failure = connection.LastError();
    }
    if (!failure.isEmpty()) {
        last_error_ = Tr("Cannot access schemes table (%1)").arg(failure);
        return false;
    }
    return true;
}

void TPowerSchemesDB::SaveScheme(TPowerScheme& scheme) {
    // The file is written before any statement runs, so the switch is saved even when the store
    // later throws.
    warnings_.Write(scheme.Name(), scheme.VisibleWarningsOn());
    TSchemeTasksDB tasks(params_);
    // The copy is a TSchemeTasksDB, so its Save and FlushDeleted work against the store.
    tasks.Assign(&scheme.Tasks());

    // Whatever was stored of the tasks is handed back to the scheme's own list, also when a later
    // statement fails, so nothing is inserted twice by the next save.
    struct HandBack {
        TSchemeTasksDB& copies;
        TSchemeTasks& own;
        // Runs on a normal return and while an exception unwinds. It pairs tasks by position up to
        // the shorter list and copies each ID, scheme ID and Modified flag.
        ~HandBack() {
            for (std::size_t i = 0; i < own.Count() && i < copies.Count(); ++i) {
                TSchemeTask* mine = own.Items(i);
                const TSchemeTask* stored = copies.Items(i);
                mine->SetTaskID(stored->TaskID());
                mine->SetSchemeID(stored->SchemeID());
                mine->SetModified(stored->Modified());
            }
            own.SchemeID = copies.SchemeID;
            own.DeletedIDs = copies.DeletedIDs;
        }
    } hand_back{tasks, scheme.Tasks()};

    // The order must match both column lists; the six trailing settings are always written as 0.
    const QVariantList settings{
        Text(scheme.Name()),
        Text(scheme.Description()),
        scheme.SetWPS() ? 1 : 0,
        static_cast<qint64>(scheme.VideoTimeoutAC()),
        static_cast<qint64>(scheme.VideoTimeoutDC()),
        static_cast<qint64>(scheme.SpinDownTimeoutAC()),
        static_cast<qint64>(scheme.SpinDownTimeoutDC()),
        IdleActionColumn(scheme.IdleActionAC()),
        IdleActionColumn(scheme.IdleActionDC()),
        static_cast<qint64>(scheme.IdleTimeoutAC()),
        static_cast<qint64>(scheme.IdleTimeoutDC()),
        static_cast<qint64>(scheme.HibernateTimeoutAC()),
        static_cast<qint64>(scheme.HibernateTimeoutDC()),
        static_cast<qint64>(scheme.IdleActionFlagsAC()),
        static_cast<qint64>(scheme.IdleActionFlagsDC()),
        0, // AutoSuspend
        0, // AutoShutdown
        0, // AutoHibernate
        0, // OnceOnly
        0, // OverrideAfter
        0, // UserIdle
        Text(scheme.PowerPlanID()),
    };
    if (scheme.ID() == -1) {
        // Revision starts at 0 for a new scheme; the Revision of a stored scheme is counted up
        // below.
        scheme.SetRevision(0);
        const QVariant id = RunOrThrow(
            params_,
            {QStringLiteral(
                 "INSERT INTO Schemes (SchemeName, SchemeDesc, SetWPS, VideoAC, VideoDC, "
                 "DriveAC, DriveDC, IdleActionAC, IdleActionDC, IdleOutAC, IdleOutDC, "
                 "HibernateOutAC, HibernateOutDC, IdleActionFlagsAC, IdleActionFlagsDC, "
                 "AutoSuspend, AutoShutdown, AutoHibernate, OnceOnly, OverrideAfter, "
                 "UserIdle, PowerPlanID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                 "?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING ID"),
             settings},
            true);
        scheme.SetID(static_cast<std::int32_t>(id.toLongLong()));
        // Tasks get the new scheme ID before they are saved, so their inserts carry it.
        tasks.SetSchemeIDForAll(scheme.ID());
        // The scheme insert and the task saves are separate transactions; a task failure leaves
        // the new scheme row stored.
        tasks.Save();
    } else {
        scheme.SetRevision(scheme.Revision() + 1);
        QVariantList binds = settings;
        // The ID is the 23rd value and matches the WHERE placeholder.
        binds.append(scheme.ID());
        RunOrThrow(params_,
                   {QStringLiteral("UPDATE Schemes SET SchemeName=?, SchemeDesc=?, SetWPS = ?, "
                                   "VideoAC = ?, VideoDC = ?, DriveAC = ?, DriveDC = ?, "
                                   "IdleActionAC = ?, IdleActionDC = ?, IdleOutAC = ?, IdleOutDC = "
                                   "?, HibernateOutAC = ?, HibernateOutDC = ?, IdleActionFlagsAC = "
                                   "?, IdleActionFlagsDC =?, AutoSuspend = ?, AutoShutdown= ?, "
                                   "AutoHibernate = ?, OnceOnly = ?, OverrideAfter = ?, UserIdle = "
                                   "?, PowerPlanID = ? WHERE (ID=?)"),
                    binds});
        tasks.Save();
    }
    // Task save errors throw directly; this catches the non-throwing FlushDeleted failure recorded
    // in LastError.
    if (!tasks.LastError().isEmpty()) {
        throw StoreError(tasks.LastError());
    }
}

bool TPowerSchemesDB::SaveAll() {
    for (std::size_t i = 0; i < Count(); ++i) {
        // The first StoreError ends the loop, so schemes after the failing one are not written.
        SaveScheme(*Items(i));
    }
    // Always true; failures arrive only as exceptions.
    return true;
}

void TPowerSchemesDB::DeleteScheme(std::int32_t scheme_id) {
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // The && makes the scheme row's delete run only after its tasks were deleted; either
        // failure goes to Fail.
        return (ExecStatement(query, {QStringLiteral("DELETE FROM SCHEMETASKS WHERE SCHEMEID=?"),
                                      {scheme_id}}) &&
                ExecStatement(query,
                              {QStringLiteral("DELETE FROM SCHEMES WHERE ID=?"), {scheme_id}})) ||
               connection.Fail(query.lastError());
    });
    if (!ok) {
        throw StoreError(connection.LastError());
    }
}

} // namespace glx
