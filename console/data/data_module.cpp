/*
 * Opens the console's Firebird store through one DbConnection and brings its schema up to the
 * current version. Connect checks that a local file exists before opening it. GetVersion reads
 * SYSINT only after TableExists and FieldExists confirm it; both of those go through ReadCount
 * against the system catalogue. UpgradeSchema calls GetVersion in a loop and dispatches on the
 * version it gets. Each step writes the next version with RecordVersion inside the same
 * transaction as its statements, and the version callback fires only after the commit. Failures
 * leave their text in last_error_, which callers read after a false or zero result.
 */
#include "console/data/data_module.h"

#include "console/data/schema.h"
#include "console/data/storage_settings.h"
#include "console/data/translate.h"

#include <QFileInfo>
#include <QSqlQuery>

namespace glx {

namespace {

// %1 takes the driver's message for the failing statement, or the connection's last error when no
// statement message was caught.
const QString kUpgradeFailed = QStringLiteral("Failed upgrading tables: %1");

} // namespace

TFirebirdDataModule::TFirebirdDataModule(TConnectionParams params)
    : connection_(std::move(params)) {}

std::unique_ptr<TFirebirdDataModule>
TFirebirdDataModule::DataModuleCreate(const QString& program_folder) {
    return std::make_unique<TFirebirdDataModule>(StorageSettings::Read(program_folder));
}

// Closing first makes a repeated call reopen from scratch. The existence check applies only to
// local files; a missing remote database shows up as a failed Open instead.
bool TFirebirdDataModule::Connect() {
    connection_.Close();
    const TConnectionParams& params = connection_.Params();
    if (params.FileIsLocal() && !QFileInfo::exists(params.databaseFile)) {
        last_error_ = Tr("Cannot find storage file: %1").arg(params.databaseFile);
        return false;
    }
    if (!connection_.Open()) {
        last_error_ = connection_.LastError().isEmpty()
                          ? Tr("Cannot connect to database")
                          : Tr("Cannot connect to database (%1)").arg(connection_.LastError());
        return false;
    }
    return true;
}

void TFirebirdDataModule::Disconnect() {
    connection_.Close();
}

// True only when the transaction succeeded and exactly one row came back. The first column of that
// row becomes the count. With zero rows the result is false and count stays 0. With several rows
// it is also false, though count holds the first row's value.
bool TFirebirdDataModule::ReadCount(const SqlStatement& statement, int* count) {
    *count = 0;
    int rows = 0;
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, statement)) {
            return connection_.Fail(query.lastError());
        }
        // Reset each time the callback runs, so the count reflects only the run whose result
        // InTransaction returns.
        rows = 0;
        while (query.next()) {
            if (++rows == 1) {
                *count = query.value(0).toInt();
            }
        }
        return true;
    });
    return ok && rows == 1;
}

// Unquoted Firebird identifiers are stored in upper case, hence toUpper. The NULL view-source test
// excludes views, and the count must be exactly 1.
bool TFirebirdDataModule::TableExists(const QString& name) {
    int count = 0;
    return ReadCount({QStringLiteral("SELECT COUNT(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                     "(RDB$RELATION_NAME = ?) AND RDB$VIEW_SOURCE IS NULL"),
                      {name.toUpper()}},
                     &count) &&
           count == 1;
}

// The WHERE test on the type table's column turns that LEFT JOIN into a match. A column counts as
// present only when exactly one row joins.
bool TFirebirdDataModule::FieldExists(const QString& table, const QString& field) {
    int count = 0;
    return ReadCount(
               {QStringLiteral("SELECT COUNT(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
                               "LEFT JOIN RDB$FIELDS F ON (F.RDB$FIELD_NAME = "
                               "RF.RDB$FIELD_SOURCE) LEFT JOIN RDB$TYPES T ON (T.RDB$TYPE = "
                               "F.RDB$FIELD_TYPE) WHERE RF.RDB$RELATION_NAME = ? AND "
                               "T.RDB$FIELD_NAME = 'RDB$FIELD_TYPE' AND RF.RDB$FIELD_NAME = ?"),
                {table.toUpper(), field.toUpper()}},
               &count) &&
           count == 1;
}

// Every failure path returns 0 with last_error_ set. UpgradeSchema treats 0 like version 1 and
// begins by creating SYSINT.
int TFirebirdDataModule::GetVersion() {
    if (!TableExists(QStringLiteral("SYSINT"))) {
        last_error_ = Tr("System Table missing from Database");
        return 0;
    }
    if (!FieldExists(QStringLiteral("SYSINT"), QStringLiteral("VERSION"))) {
        last_error_ = Tr("System Table missing Version Field");
        return 0;
    }
    int rows = 0;
    int version = 0;
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // FIRST 1 limits the result to one row, so rows ends as 0 for an empty table and 1
        // otherwise.
        if (!query.exec(QStringLiteral("SELECT FIRST 1 VERSION FROM SYSINT"))) {
            return connection_.Fail(query.lastError());
        }
        rows = 0;
        while (query.next()) {
            ++rows;
            version = query.value(0).toInt();
        }
        return true;
    });
    if (!ok) {
        last_error_ = connection_.LastError();
        return 0;
    }
    // This is reached by an empty SYSINT: the table was made but no version was written yet.
    if (rows != 1) {
        last_error_ = Tr("Unable to determine DB version");
        return 0;
    }
    return version;
}

// Runs inside the caller's transaction, so the version commits or rolls back together with the
// step's statements. failure receives the readable message. The return is Fail's result, which the
// callback hands back to InTransaction.
bool TFirebirdDataModule::RecordVersion(QSqlDatabase& db, int version, QString* failure) {
    QSqlQuery query(db);
    if (!ExecStatement(query, {QStringLiteral("UPDATE SYSINT SET VERSION = ?"), {version}})) {
        *failure =
            Tr("Unable to set the version information: %1").arg(ErrorMessage(query.lastError()));
        return connection_.Fail(query.lastError());
    }
    // No affected rows means SYSINT holds no row yet. For example, right after SYSINT is created
    // the UPDATE changes nothing, and the INSERT adds the row holding 2.
    if (query.numRowsAffected() == 0 &&
        !ExecStatement(query,
                       {QStringLiteral("INSERT INTO SYSINT (VERSION) VALUES (?)"), {version}})) {
        *failure =
            Tr("Unable to set the version information: %1").arg(ErrorMessage(query.lastError()));
        return connection_.Fail(query.lastError());
    }
    return true;
}

// The callback is optional and is skipped when none is set.
void TFirebirdDataModule::VersionRecorded(int version) {
    if (on_version_recorded_) {
        on_version_recorded_(version);
    }
}

// A record_version of 0 or less runs the statements without touching SYSINT. An empty statement
// list with a positive version only records the version. On failure the message is the failing
// statement's text formatted into failure_format when one was caught. Otherwise it is
// failure_format filled with the connection's last error, for example after a failed commit.
bool TFirebirdDataModule::RunStepTransaction(const QStringList& statements, int record_version,
                                             const QString& failure_format) {
    QString failure;
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        // Cleared per run so that a message from an earlier run cannot outlive a later success.
        failure.clear();
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                failure = failure_format.arg(ErrorMessage(query.lastError()));
                return connection_.Fail(query.lastError());
            }
        }
        return record_version <= 0 || RecordVersion(db, record_version, &failure);
    });
    if (!ok) {
        last_error_ = failure.isEmpty() ? failure_format.arg(connection_.LastError()) : failure;
        return false;
    }
    if (record_version > 0) {
        VersionRecorded(record_version);
    }
    return true;
}

// 0 or 1 to 2: the version table. It cannot take a row in the transaction that creates it, so
// the version is recorded in a second one.
bool TFirebirdDataModule::StepCreateSysInt() {
    if (!RunStepTransaction({schema::CreateSysIntStatement()}, 0,
                            Tr("Failed creating SysInt table: %1"))) {
        return false;
    }
    return RunStepTransaction({}, 2, kUpgradeFailed);
}

// 2 to 3: the wake columns, the seven day columns and SUSPENDONCE; then every PC's day columns
// take its single scheme. The columns come with a default so that Firebird accepts NOT NULL on a
// table that holds rows; the second transaction fills them, drops the default again and records
// the version, so a failure there leaves version 2 and the next start finishes the step.
bool TFirebirdDataModule::StepWeekColumns() {
    // When DAY1SCHEMEID already exists, an earlier start added the columns but failed in the fill
    // transaction. Skipping the additions then lets the step resume with the fill.
    if (!FieldExists(QStringLiteral("COMPUTERS"), QStringLiteral("DAY1SCHEMEID")) &&
        !RunStepTransaction(schema::AddWeekColumnsStatements(), 0, kUpgradeFailed)) {
        return false;
    }
    return RunStepTransaction(schema::FillWeekColumnsStatements(), 3, kUpgradeFailed);
}

// 4 to 5: the event and job tables with their foreign keys to COMPUTERS, in one transaction, so a
// failure leaves no table without its key behind.
bool TFirebirdDataModule::StepEventTables() {
    return RunStepTransaction(schema::CreateEventTablesStatements(), 5, kUpgradeFailed);
}

// 12 to 13: the upper-case name column, its index and trigger; then every row is touched so the
// trigger fills the column (a failure of that update is ignored), and the version is recorded.
bool TFirebirdDataModule::StepComputerUpper() {
    if (!FieldExists(QStringLiteral("COMPUTERS"), QStringLiteral("COMPUTER_UPPER")) &&
        !RunStepTransaction(schema::ComputerUpperStatements(), 0, kUpgradeFailed)) {
        return false;
    }
    // The version record shares this transaction with the fill. A failed fill therefore rolls the
    // version back too, and the second transaction records 13 on its own.
    if (RunStepTransaction({schema::FillComputerUpperStatement()}, 13, kUpgradeFailed)) {
        return true;
    }
    return RunStepTransaction({}, 13, kUpgradeFailed);
}

// 13 to 20: PCs without a group move into the default group, which is made when missing. Its
// identity comes back from the insert itself.
bool TFirebirdDataModule::StepDefaultGroup() {
    QString failure;
    // The name is translated, so the group looked up or created carries the current language's
    // wording.
    const QString group_name = Tr(schema::kDefaultGroupName);
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        failure.clear();
        QSqlQuery query(db);
        auto failed = [&]() {
            failure = kUpgradeFailed.arg(ErrorMessage(query.lastError()));
            return connection_.Fail(query.lastError());
        };
        if (!ExecStatement(query, {QStringLiteral("SELECT GROUPID FROM GROUPS WHERE GROUPNAME = ?"),
                                   {group_name}})) {
            return failed();
        }
        // Both branches below either set group_id or return through failed(), so -1 never reaches
        // the UPDATE.
        qlonglong group_id = -1;
        if (query.next()) {
            group_id = query.value(0).toLongLong();
        } else {
            if (!ExecStatement(query, {QStringLiteral("INSERT INTO GROUPS (GROUPNAME) VALUES (?) "
                                                      "RETURNING GROUPID"),
                                       {group_name}}) ||
                !query.next()) {
                return failed();
            }
            group_id = query.value(0).toLongLong();
        }
        // Releases the SELECT or INSERT result before the query object is reused for the UPDATE.
        query.finish();
        if (!ExecStatement(
                query,
                {QStringLiteral("UPDATE COMPUTERS SET GROUPID=? WHERE GROUPID= -1"), {group_id}})) {
            return failed();
        }
        return RecordVersion(db, 20, &failure);
    });
    if (!ok) {
        last_error_ = failure.isEmpty() ? kUpgradeFailed.arg(connection_.LastError()) : failure;
        return false;
    }
    VersionRecorded(20);
    return true;
}

// previous stops a step that reports success but leaves the version unchanged; without it the loop
// would never end. Worked example for version 4: StepEventTables records 5. The next pass reads 5,
// and the default case runs the plain statements for 5 and records 6. This repeats until
// kCurrentVersion.
bool TFirebirdDataModule::UpgradeSchema() {
    int previous = -1;
    for (;;) {
        const int version = GetVersion();
        if (version == schema::kCurrentVersion) {
            EnsureIndexes();
            return true;
        }
        // This also ends the loop when GetVersion fails twice in a row and returns 0 both times.
        if (version == previous) {
            last_error_ = Tr("Database version %1 did not change during its upgrade").arg(version);
            return false;
        }
        previous = version;
        bool ok = false;
        switch (version) {
        case 0:
        case 1:
            ok = StepCreateSysInt();
            break;
        case 2:
            ok = StepWeekColumns();
            break;
        case 4:
            ok = StepEventTables();
            break;
        case 12:
            ok = StepComputerUpper();
            break;
        case 13:
            ok = StepDefaultGroup();
            break;
        // Versions without a dedicated step take their statements from the schema. An empty list
        // means either a newer database or a version that no step handles.
        default: {
            const QStringList statements = schema::PlainStepStatements(version);
            if (statements.isEmpty()) {
                last_error_ =
                    version > schema::kCurrentVersion
                        ? Tr("Database version %1 is newer than this console supports (%2)")
                              .arg(version)
                              .arg(schema::kCurrentVersion)
                        : Tr("Database version %1 cannot be upgraded: no upgrade step handles it")
                              .arg(version);
                return false;
            }
            // Each plain step moves the version up by exactly one.
            const int next = version + 1;
            ok = RunStepTransaction(statements, next, kUpgradeFailed);
            break;
        }
        }
        if (!ok) {
            return false;
        }
    }
}

// When PWREVENTS is absent there is nothing to index, and that counts as success. A catalogue
// count above 0 means the index is already there. Otherwise the index is created with
// record_version 0, so SYSINT is left alone.
bool TFirebirdDataModule::EnsureIndexes() {
    if (!TableExists(QStringLiteral("PWREVENTS"))) {
        return true;
    }
    int count = 0;
    if (!ReadCount({QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?"),
                    {QLatin1String(schema::kLastEventIndex)}},
                   &count)) {
        last_error_ = connection_.LastError();
        return false;
    }
    if (count > 0) {
        return true;
    }
    return RunStepTransaction({schema::CreateLastEventIndexStatement()}, 0,
                              QStringLiteral("Cannot create the event index: %1"));
}

bool TFirebirdDataModule::OpenStore() {
    if (!Connect()) {
        return false;
    }
    // UpgradeSchema runs only when the version differs. A false from EnsureIndexes below leaves
    // LastError set, but OpenStore still returns true.
    if (GetVersion() != schema::kCurrentVersion && !UpgradeSchema()) {
        return false;
    }
    EnsureIndexes();
    return true;
}

} // namespace glx
