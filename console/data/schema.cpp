/*
 * Holds the SQL of each schema step of the store, and creates a new version-1 database. The
 * builders return lists of statements for the caller to run: Version1Statements for a fresh file,
 * separate builders for the week, event-table and upper-name steps, and PlainStepStatements for
 * the steps needing only SQL, keyed by the version being left. CreateVersion1Database makes the
 * empty file through the Firebird client library, using a parameter buffer. It then opens the file
 * through DbConnection and runs the version-1 statements in one transaction. When those statements
 * fail, it drops the file again.
 */
#include "console/data/schema.h"

#include "console/data/firebird_environment.h"

#include <QFileInfo>
#include <array>
#include <ibase.h>
#include <string>

namespace glx {

namespace schema {

namespace {

// A trigger that fills a key column from its generator when the insert leaves it null or 0.
QString KeyTrigger(const char* trigger, const char* table, const char* column,
                   const char* generator) {
    // A multi-argument arg replaces every occurrence of each mark. KeyTrigger("COMPUTERS_BI",
    // "COMPUTERS", "ID", "COMPUTERS_ID_GEN") therefore gives IF ((NEW.ID IS NULL) OR (NEW.ID = 0))
    // THEN NEW.ID = GEN_ID(COMPUTERS_ID_GEN, 1). An insert that gives a nonzero ID keeps it. The
    // generator must exist before the trigger is created.
    return QStringLiteral("CREATE TRIGGER %1 FOR %2 ACTIVE BEFORE INSERT POSITION 0 AS\n"
                          "BEGIN\n"
                          "  IF ((NEW.%3 IS NULL) OR (NEW.%3 = 0)) THEN\n"
                          "    NEW.%3 = GEN_ID(%4, 1);\n"
                          "END")
        .arg(QLatin1String(trigger), QLatin1String(table), QLatin1String(column),
             QLatin1String(generator));
}

// The verb is CREATE for a new store and ALTER when a later step adds tables to the existing
// procedure. The tables are deleted in the order given. For example, {"COMPUTERS", "SCHEMES"}
// gives two DELETE lines between BEGIN and END.
QString DeleteAllProcedure(const char* verb, const QStringList& tables) {
    QString body;
    for (const QString& table : tables) {
        body += QStringLiteral("  DELETE FROM %1;\n").arg(table);
    }
    return QStringLiteral("%1 PROCEDURE DELETE_ALL AS\nBEGIN\n%2END")
        .arg(QLatin1String(verb), body);
}

// The three views of version 21. GROUPTOTALS counts COMPUTERS.ID, so an empty group counts 0.
QStringList SavingsViews() {
    // Template of the two per-PC savings views: %1 is the view name, %2 the sum column and %3
    // extra join conditions. The group includes both times and the action type, so a row adds up
    // only the events of one PC that have the same type, sleep and wake.
    const QString saved = QStringLiteral(
        "CREATE VIEW %1 (ID, GROUPID, ACTIONTYPE, SLEEPDATETIME, WAKEDATETIME, %2) AS\n"
        "SELECT COMPUTERS.ID, COMPUTERS.GROUPID, PWREVENTS.ACTIONTYPE, PWREVENTS.SLEEPDATETIME,\n"
        "       PWREVENTS.WAKEDATETIME, SUM(PWREVENTS.WAKEDATETIME - PWREVENTS.SLEEPDATETIME)\n"
        "FROM COMPUTERS\n"
        "INNER JOIN PWREVENTS ON (PWREVENTS.COMPUTERID = COMPUTERS.ID) AND (PWREVENTS.COMPLETED = "
        "1)%3\n"
        "GROUP BY COMPUTERS.ID, COMPUTERS.GROUPID, PWREVENTS.ACTIONTYPE, PWREVENTS.SLEEPDATETIME,\n"
        "         PWREVENTS.WAKEDATETIME");
    // The total view fills %3 with an empty string, so it keeps every completed event. The
    // power-task view adds the action-type condition to the join.
    return {
        QStringLiteral("CREATE VIEW GROUPTOTALS (GROUPID, GROUPNAME, TOTALPCS) AS\n"
                       "SELECT GROUPS.GROUPID, GROUPS.GROUPNAME, COUNT(COMPUTERS.ID)\n"
                       "FROM GROUPS\n"
                       "LEFT JOIN COMPUTERS ON (COMPUTERS.GROUPID = GROUPS.GROUPID)\n"
                       "GROUP BY GROUPS.GROUPNAME, GROUPS.GROUPID\n"
                       "ORDER BY GROUPS.GROUPNAME, GROUPS.GROUPID"),
        saved.arg(QStringLiteral("COMPUTERSTOTALSAVED"), QStringLiteral("TOTALSAVED"), QString()),
        saved.arg(QStringLiteral("COMPUTERSPOWERTASKSAVED"), QStringLiteral("POWERTASKSSAVED"),
                  QStringLiteral("\n  AND (PWREVENTS.ACTIONTYPE IN (0, 1, 2, 8, 9))")),
    };
}

} // namespace

// Generators come before the triggers that call them, and DELETE_ALL comes after the tables it
// empties. Both tables start empty and get their keys from the triggers.
QStringList Version1Statements() {
    return {
        QStringLiteral("CREATE TABLE COMPUTERS (\n"
                       "  ID BIGINT NOT NULL,\n"
                       "  COMPUTER VARCHAR(100),\n"
                       "  IPADDRESS VARCHAR(64),\n"
                       "  MACADDRESS VARCHAR(64),\n"
                       "  DISCOVERED TIMESTAMP,\n"
                       "  CONNECTED TIMESTAMP,\n"
                       "  LASTSCHEMENAME VARCHAR(255),\n"
                       "  LASTSCHEMEDESC VARCHAR(255),\n"
                       "  APPLYSCHEMEID BIGINT DEFAULT -1,\n"
                       "  UPDATEREQD INTEGER DEFAULT 0,\n"
                       "  EXECSTATE BIGINT DEFAULT 0,\n"
                       "  SUPPORTSSUSPEND INTEGER DEFAULT 1,\n"
                       "  CONSTRAINT PK_COMPUTERS PRIMARY KEY (ID))"),
        QStringLiteral("CREATE TABLE SCHEMES (\n"
                       "  ID BIGINT NOT NULL,\n"
                       "  SCHEMENAME VARCHAR(255),\n"
                       "  SCHEMEDESC VARCHAR(255),\n"
                       "  VIDEOAC BIGINT DEFAULT 0,\n"
                       "  VIDEODC BIGINT DEFAULT 0,\n"
                       "  DRIVEAC BIGINT DEFAULT 0,\n"
                       "  DRIVEDC BIGINT DEFAULT 0,\n"
                       "  IDLEACTIONAC BIGINT DEFAULT 0,\n"
                       "  IDLEACTIONDC BIGINT DEFAULT 0,\n"
                       "  IDLEOUTAC BIGINT DEFAULT 0,\n"
                       "  IDLEOUTDC BIGINT DEFAULT 0,\n"
                       "  HIBERNATEOUTAC BIGINT DEFAULT 0,\n"
                       "  HIBERNATEOUTDC BIGINT DEFAULT 0,\n"
                       "  REVISION BIGINT DEFAULT 0,\n"
                       "  IDLEACTIONFLAGSAC BIGINT DEFAULT 0,\n"
                       "  IDLEACTIONFLAGSDC BIGINT DEFAULT 0,\n"
                       "  AUTOSUSPEND BIGINT DEFAULT 0,\n"
                       "  USERIDLE BIGINT DEFAULT 0,\n"
                       "  SUSPENDAFTER BIGINT DEFAULT 0,\n"
                       "  CONSTRAINT PK_SCHEMES PRIMARY KEY (ID))"),
        QStringLiteral("CREATE GENERATOR COMPUTERS_ID_GEN"),
        QStringLiteral("CREATE GENERATOR SCHEMES_ID_GEN"),
        KeyTrigger("COMPUTERS_BI", "COMPUTERS", "ID", "COMPUTERS_ID_GEN"),
        KeyTrigger("SCHEMES_BI", "SCHEMES", "ID", "SCHEMES_ID_GEN"),
        DeleteAllProcedure("CREATE", {QStringLiteral("COMPUTERS"), QStringLiteral("SCHEMES")}),
    };
}

// The column name is quoted, so it is taken as an identifier exactly as written.
QString CreateSysIntStatement() {
    return QStringLiteral("CREATE TABLE SYSINT (\"VERSION\" SMALLINT);");
}

// The existing PCs take the defaults: AUTOWAKE 0, WEEKDAYS 1, an empty WAKETIME, and -1 in each
// day column.
QStringList AddWeekColumnsStatements() {
    // The day columns are added with a default so that a table holding rows accepts NOT NULL;
    // the second transaction fills them and drops the default again.
    QString days;
    // Each pass appends ",\n  ADD DAYnSCHEMEID …" for n from 1 to 7. The leading comma joins the
    // first pass onto the WAKETIME line, and the semicolon closes the statement after day 7.
    for (int day = 1; day <= 7; ++day) {
        days += QStringLiteral(",\n  ADD DAY%1SCHEMEID BIGINT DEFAULT -1 NOT NULL").arg(day);
    }
    return {
        QStringLiteral("ALTER TABLE COMPUTERS\n"
                       "  ADD AUTOWAKE SMALLINT DEFAULT 0 NOT NULL,\n"
                       "  ADD WEEKDAYS SMALLINT DEFAULT 1 NOT NULL,\n"
                       "  ADD WAKETIME CHAR(10) DEFAULT '' NOT NULL") +
            days + QLatin1Char(';'),
        QStringLiteral("ALTER TABLE SCHEMES ADD SUSPENDONCE SMALLINT DEFAULT 1 NOT NULL;"),
    };
}

// Must run after the columns of AddWeekColumnsStatements are committed. Every day of a PC takes
// its one applied scheme, and a null becomes -1.
QStringList FillWeekColumnsStatements() {
    QString set;
    QString drop;
    for (int day = 1; day <= 7; ++day) {
        // The separator is empty for day 1 and ", " after it. The result is "Day1SchemeID =
        // COALESCE(ApplySchemeID, -1), Day2SchemeID = …", up to day 7.
        set += QStringLiteral("%1Day%2SchemeID = COALESCE(ApplySchemeID, -1)")
                   .arg(day == 1 ? QString() : QStringLiteral(", "))
                   .arg(day);
        // This builds "ALTER DAY1SCHEMEID DROP DEFAULT, ALTER DAY2SCHEMEID DROP DEFAULT, …", a
        // single ALTER TABLE with seven actions.
        drop += QStringLiteral("%1ALTER DAY%2SCHEMEID DROP DEFAULT")
                    .arg(day == 1 ? QString() : QStringLiteral(", "))
                    .arg(day);
    }
    return {QStringLiteral("UPDATE Computers SET ") + set,
            QStringLiteral("ALTER TABLE COMPUTERS ") + drop};
}

// Both tables reference COMPUTERS with ON DELETE CASCADE, so removing a PC removes its events and
// jobs. The constraints are added after both tables exist.
QStringList CreateEventTablesStatements() {
    return {
        QStringLiteral("CREATE TABLE PWREVENTS (\n"
                       "  COMPUTERID BIGINT NOT NULL,\n"
                       "  ACTIONTYPE INTEGER,\n"
                       "  SLEEPDATETIME TIMESTAMP,\n"
                       "  WAKEDATETIME TIMESTAMP,\n"
                       "  DURATION TIMESTAMP,\n"
                       "  COMPLETED SMALLINT)"),
        QStringLiteral("CREATE TABLE PCJOBS (\n"
                       "  COMPUTERID BIGINT NOT NULL,\n"
                       "  JOBTYPE INTEGER,\n"
                       "  JOBFREQ INTEGER)"),
        QStringLiteral("ALTER TABLE PWREVENTS ADD CONSTRAINT FK_PWREVENTS_COMPUTERS FOREIGN KEY "
                       "(COMPUTERID) REFERENCES COMPUTERS (ID) ON DELETE CASCADE"),
        QStringLiteral("ALTER TABLE PCJOBS ADD CONSTRAINT FK_PCJOBS_COMPUTERS FOREIGN KEY "
                       "(COMPUTERID) REFERENCES COMPUTERS (ID) ON DELETE CASCADE"),
    };
}

// The trigger sits at position 1, so it runs after the key trigger at position 0 on insert. It
// keeps COMPUTER_UPPER equal to the upper-cased name on every insert and update, and the index
// makes case-insensitive lookups by name use it.
QStringList ComputerUpperStatements() {
    return {
        QStringLiteral("ALTER TABLE COMPUTERS ALTER COLUMN COMPUTER TYPE VARCHAR(100), "
                       "ADD COMPUTER_UPPER VARCHAR(100);"),
        QStringLiteral("CREATE INDEX IDX_COMPUTER_UPPER ON COMPUTERS(COMPUTER_UPPER);"),
        QStringLiteral("CREATE TRIGGER COMPUTERS_BIU FOR COMPUTERS ACTIVE BEFORE INSERT OR UPDATE "
                       "POSITION 1 AS\n"
                       "BEGIN\n"
                       "  NEW.COMPUTER_UPPER = UPPER (NEW.COMPUTER);\n"
                       "END"),
    };
}

// The no-op update fires COMPUTERS_BIU on every existing row, which fills COMPUTER_UPPER. It must
// run after ComputerUpperStatements is committed.
QString FillComputerUpperStatement() {
    return QStringLiteral("UPDATE COMPUTERS SET COMPUTER=COMPUTER");
}

// The descending order on (COMPUTERID, SLEEPDATETIME) puts each PC's latest sleep first in the
// index.
QString CreateLastEventIndexStatement() {
    return QStringLiteral("CREATE DESCENDING INDEX %1 ON PWREVENTS (COMPUTERID, SLEEPDATETIME)")
        .arg(QLatin1String(kLastEventIndex));
}

// Versions without a case here, such as 4 or 12 to 19, give an empty list.
QStringList PlainStepStatements(int from_version) {
    switch (from_version) {
    case 3:
        // Several actions are joined by commas in one ALTER TABLE. ALTER COLUMN … TO renames the
        // column and keeps its data.
        return {QStringLiteral("ALTER TABLE SCHEMES ADD AUTOSHUTDOWN SMALLINT DEFAULT 0 NOT NULL, "
                               "ALTER COLUMN SUSPENDONCE TO ONCEONLY, "
                               "ALTER COLUMN SUSPENDAFTER TO OVERRIDEAFTER;")};
    case 5:
        return {
            QStringLiteral("ALTER TABLE SCHEMES ADD AUTOHIBERNATE SMALLINT DEFAULT 0 NOT NULL;")};
    case 6:
        // The generator is created before the table and the trigger that use it. DELETE_ALL is
        // redefined so that it also empties SchemeTasks.
        return {
            QStringLiteral("CREATE GENERATOR SCHEMETASKS_SCHEMETASKID_GEN;"),
            QStringLiteral("CREATE TABLE SCHEMETASKS (\n"
                           "  SCHEMETASKID BIGINT NOT NULL,\n"
                           "  SCHEMEID BIGINT,\n"
                           "  TASKTYPE INTEGER,\n"
                           "  TASKTIME TIMESTAMP,\n"
                           "  TASKTIMEOFFSET BIGINT,\n"
                           "  USERIDLE BIGINT,\n"
                           "  TASKINFO CHAR(255));"),
            QStringLiteral("ALTER TABLE SCHEMETASKS ADD CONSTRAINT PK_SCHEMETASKS_SCHEMETASKID "
                           "PRIMARY KEY (SCHEMETASKID);"),
            DeleteAllProcedure("ALTER", {QStringLiteral("Computers"), QStringLiteral("Schemes"),
                                         QStringLiteral("SchemeTasks")}),
            KeyTrigger("SCHEMETASKS_SET_SCHEMETASKID", "SCHEMETASKS", "SCHEMETASKID",
                       "SCHEMETASKS_SCHEMETASKID_GEN"),
        };
    case 7:
        // There is no NOT NULL here, so existing tasks get the default through the column
        // definition only.
        return {QStringLiteral("ALTER TABLE SCHEMETASKS ADD REPEATTASK SMALLINT DEFAULT 0;")};
    case 8:
        return {QStringLiteral("ALTER TABLE SCHEMES ADD SETWPS SMALLINT DEFAULT 0;")};
    case 9:
        // The existing PCs get GROUPID -1. DELETE_ALL is extended to Groups, and the generator
        // comes before the trigger that calls it.
        return {
            QStringLiteral("CREATE GENERATOR GROUPS_GROUPID_GEN;"),
            QStringLiteral("CREATE TABLE GROUPS (\n"
                           "  GROUPID BIGINT NOT NULL,\n"
                           "  GROUPNAME CHAR(255));"),
            QStringLiteral("ALTER TABLE GROUPS ADD CONSTRAINT PK_GROUPS_GROUPID PRIMARY KEY "
                           "(GROUPID);"),
            QStringLiteral("ALTER TABLE COMPUTERS ADD GROUPID BIGINT DEFAULT -1 NOT NULL;"),
            DeleteAllProcedure("ALTER", {QStringLiteral("Computers"), QStringLiteral("Schemes"),
                                         QStringLiteral("SchemeTasks"), QStringLiteral("Groups")}),
            KeyTrigger("GROUPS_SET_GROUPID", "GROUPS", "GROUPID", "GROUPS_GROUPID_GEN"),
        };
    case 10:
        // The existing PCs are added with ISINSTALLED 0.
        return {QStringLiteral("ALTER TABLE COMPUTERS ADD ISINSTALLED BIGINT DEFAULT 0 NOT NULL;")};
    case 11:
        // The WOL columns start at 0 or null for every existing PC, until a wake-up is sent.
        return {QStringLiteral("ALTER TABLE COMPUTERS\n"
                               "  ADD SUBNETMASK CHAR(20) DEFAULT '' NOT NULL,\n"
                               "  ADD WOL_INVOKED SMALLINT DEFAULT 0 NOT NULL,\n"
                               "  ADD WOL_INVOKETIME TIMESTAMP,\n"
                               "  ADD WOL_RESPONSETIME TIMESTAMP;")};
    case 20:
        return SavingsViews();
    case 21:
        // The existing schemes get an empty POWERPLANID.
        return {QStringLiteral("ALTER TABLE SCHEMES ADD POWERPLANID VARCHAR(40) CHARACTER SET "
                               "NONE DEFAULT '' NOT NULL COLLATE NONE;")};
    case 22:
        // What the watch after a wake-up saw: WOL_OUTCOME 0 not watched, 1 woke, 2 did not
        // wake; WOL_WAKESECONDS how long it took or how long the console watched in vain.
        return {QStringLiteral("ALTER TABLE COMPUTERS\n"
                               "  ADD WOL_OUTCOME SMALLINT DEFAULT 0 NOT NULL,\n"
                               "  ADD WOL_WAKESECONDS INTEGER;")};
    case 23:
        // The poll leases of engines that share the store: which engine polls a PC, and until
        // when (milliseconds since 1970). Nothing else reads or changes this table, so a
        // store at this version serves consoles that poll alone as before.
        return {QStringLiteral("CREATE TABLE POLLLEASES (\n"
                               "  COMPUTERID BIGINT NOT NULL,\n"
                               "  OWNER VARCHAR(160) NOT NULL,\n"
                               "  EXPIRESAT BIGINT NOT NULL,\n"
                               "  CLAIMED SMALLINT DEFAULT 0 NOT NULL,\n"
                               "  CONSTRAINT PK_POLLLEASES PRIMARY KEY (COMPUTERID),\n"
                               "  CONSTRAINT FK_POLLLEASES_COMPUTERS FOREIGN KEY (COMPUTERID) "
                               "REFERENCES COMPUTERS (ID) ON DELETE CASCADE)")};
    // The list is run in order, so the leases are emptied before CLAIMEDBY is added. No row then
    // needs the default as a claim.
    case 24:
        // Lease times by the store server's clock, and which engines live: POLLENGINES has a row
        // per engine, alive until its leases run out; CLAIMEDBY names the engine that asked a
        // lease back. The leases of version 24 were stamped by the engines' own clocks: they
        // go (the engines of that version are stopped for the upgrade), and the engines take
        // their shares afresh.
        return {QStringLiteral("DELETE FROM POLLLEASES"),
                QStringLiteral("ALTER TABLE POLLLEASES ADD CLAIMEDBY VARCHAR(160) DEFAULT '' NOT "
                               "NULL"),
                QStringLiteral("CREATE TABLE POLLENGINES (\n"
                               "  ENGINEID VARCHAR(160) NOT NULL,\n"
                               "  SHARD VARCHAR(20) DEFAULT '' NOT NULL,\n"
                               "  ALIVEUNTIL BIGINT NOT NULL,\n"
                               "  CONSTRAINT PK_POLLENGINES PRIMARY KEY (ENGINEID))")};
    default:
        return {};
    }
}

} // namespace schema

namespace {

// A database parameter buffer for creating or attaching with the client library.
class ParameterBuffer {
public:
    // The buffer starts with the version byte. Each item follows as a tag, a one-byte length and
    // the data.
    ParameterBuffer() { bytes_.push_back(static_cast<char>(isc_dpb_version1)); }

    // The length is a single byte, so values over 255 bytes are refused and nothing is appended.
    bool AddText(int tag, const QByteArray& value) {
        if (value.size() > 255) {
            return false;
        }
        bytes_.push_back(static_cast<char>(tag));
        bytes_.push_back(static_cast<char>(value.size()));
        bytes_.append(value.constData(), static_cast<std::size_t>(value.size()));
        return true;
    }
    // A number is written as four bytes, low byte first: 8192 (0x2000) becomes 00 20 00 00.
    void AddNumber(int tag, std::uint32_t value) {
        bytes_.push_back(static_cast<char>(tag));
        bytes_.push_back(4);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    const char* Data() const { return bytes_.data(); }
    // The size is narrowed to short for the client calls. Each item is limited to 255 bytes.
    short Size() const { return static_cast<short>(bytes_.size()); }

private:
    std::string bytes_;
};

// fb_interpret advances the vector by one message per call and returns 0 at the end. The messages
// are joined with " - ".
QString StatusText(const ISC_STATUS* status) {
    QString text;
    const ISC_STATUS* vector = status;
    std::array<char, 1024> buffer{};
    while (fb_interpret(buffer.data(), static_cast<unsigned>(buffer.size()), &vector) > 0) {
        if (!text.isEmpty()) {
            text += QStringLiteral(" - ");
        }
        text += QString::fromLocal8Bit(buffer.data());
    }
    return text;
}

// Removes a database that could not be completed.
void DropDatabase(const QByteArray& target, const ParameterBuffer& dpb) {
    // Attaches with the plain attach buffer, not the create one, and then drops the file. If the
    // drop fails, the handle stays nonzero and is detached.
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    if (isc_attach_database(status, 0, target.constData(), &handle, dpb.Size(), dpb.Data()) == 0) {
        isc_drop_database(status, &handle);
        if (handle != 0) {
            isc_detach_database(status, &handle);
        }
    }
}

} // namespace

// Returns true only when the file was created and all the version-1 statements committed. On
// failure, the message goes to *error when error is not null.
bool CreateVersion1Database(const TConnectionParams& params, QString* error) {
    auto fail = [error](const QString& message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    if (params.databaseFile.trimmed().isEmpty()) {
        return fail(QStringLiteral("No database file given"));
    }
    // Existence is checked only for a local file. A remote file's path cannot be looked up here.
    if (params.FileIsLocal() && QFileInfo::exists(params.databaseFile)) {
        return fail(QStringLiteral("The file %1 already exists").arg(params.databaseFile));
    }
    QString environment_error;
    // The client library environment is prepared before any isc_ call.
    if (!FirebirdEnvironment::Prepare(&environment_error)) {
        return fail(environment_error);
    }
    ParameterBuffer dpb;
    // The user name and password are measured in UTF-8 bytes, so the 255-byte limit applies to
    // that encoding.
    if (!dpb.AddText(isc_dpb_user_name, params.user.toUtf8()) ||
        !dpb.AddText(isc_dpb_password, params.password.toUtf8())) {
        return fail(QStringLiteral("The user name or password is too long"));
    }
    // The connection character set goes into the base buffer, so the create and the drop both
    // attach with UTF8. This short value always fits.
    dpb.AddText(isc_dpb_lc_ctype, "UTF8");
    // Only the create buffer gets the database charset, SQL dialect 3 and an 8192-byte page size,
    // because these are set when the file is made.
    ParameterBuffer create = dpb;
    create.AddText(isc_dpb_set_db_charset, "UTF8");
    create.AddNumber(isc_dpb_sql_dialect, 3);
    create.AddNumber(isc_dpb_page_size, 8192);

    // The location is passed to the client library as an argument, never inside SQL text.
    const QByteArray target = params.ConnectString().toUtf8();
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    // On failure the message carries the library's status text. There is no handle to detach.
    if (isc_create_database(status, 0, target.constData(), &handle, create.Size(), create.Data(),
                            0) != 0) {
        return fail(QStringLiteral("Cannot create the database (%1)").arg(StatusText(status)));
    }
    // The raw handle is detached before DbConnection opens its own attachment.
    isc_detach_database(status, &handle);

    QString failure;
    {
        // The inner scope ends the DbConnection before DropDatabase attaches to remove the file.
        DbConnection connection(params);
        const bool created = connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            // The first statement that fails ends the loop. Fail records its error for LastError.
            for (const QString& statement : schema::Version1Statements()) {
                if (!query.exec(statement)) {
                    return connection.Fail(query.lastError());
                }
            }
            return true;
        });
        if (!created) {
            failure = connection.LastError();
        }
    }
    // A nonempty failure text means the tables were not created. The file is then dropped, so a
    // retry does not stop at the existence check.
    if (!failure.isEmpty()) {
        DropDatabase(target, dpb);
        return fail(QStringLiteral("Cannot create the version-1 tables (%1)").arg(failure));
    }
    return true;
}

} // namespace glx
