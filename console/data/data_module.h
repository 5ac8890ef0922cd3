#pragma once

#include "console/data/connection.h"

#include <QString>
#include <functional>
#include <memory>

namespace glx {

// The console's master connection: where the database is, with which account it is opened, the
// schema version kept in SYSINT, and the chain of upgrade steps that brings an older store to the
// current version. Other store objects copy its connection parameters and open their own.
class TFirebirdDataModule {
public:
    explicit TFirebirdDataModule(TConnectionParams params);

    // Reads Settings.ini [Storage] from the console's program folder and makes the module.
    static std::unique_ptr<TFirebirdDataModule> DataModuleCreate(const QString& program_folder);

    // (Re)opens the master connection. A local database file that does not exist gives
    // "Cannot find storage file: %s".
    bool Connect();
    void Disconnect();
    // The schema version, 0 when it cannot be read (LastError says why).
    int GetVersion();
    // Runs upgrade steps, each in its own transaction, until the version is the current one or a
    // step fails. At the current version it also makes sure of the lookup indexes.
    bool UpgradeSchema();
    // Whether a table (not a view) of that name exists.
    bool TableExists(const QString& name);
    // Whether the table has that column.
    bool FieldExists(const QString& table, const QString& field);
    // Creates the lookup index of the newest event of a PC when it is missing. The schema version
    // does not change. False (LastError set) when it could not be made.
    bool EnsureIndexes();

    // Connect, then the upgrade when the version is not the current one, then the indexes: what the
    // console does at start. False with LastError on failure.
    bool OpenStore();

    const QString& LastError() const { return last_error_; }
    const TConnectionParams& ConnectionParams() const { return connection_.Params(); }

    // Called with each version recorded by an upgrade step, after its commit.
    void SetOnVersionRecorded(std::function<void(int)> callback) {
        on_version_recorded_ = std::move(callback);
    }

private:
    // Runs statements and the version record in one transaction; the message of a failing
    // statement goes into failure_format ("Failed upgrading tables: %1" unless given).
    bool RunStepTransaction(const QStringList& statements, int record_version,
                            const QString& failure_format);
    bool RecordVersion(QSqlDatabase& db, int version, QString* failure);
    bool StepCreateSysInt();
    bool StepWeekColumns();
    bool StepEventTables();
    bool StepComputerUpper();
    bool StepDefaultGroup();
    bool ReadCount(const SqlStatement& statement, int* count);
    void VersionRecorded(int version);

    DbConnection connection_;
    QString last_error_;
    std::function<void(int)> on_version_recorded_;
};

} // namespace glx
