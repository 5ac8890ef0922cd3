#pragma once

#include "console/data/connection.h"
#include "shared/model/power_scheme.h"
#include "shared/model/scheme_task.h"

#include <QString>

namespace glx {

// The visible-warnings switches of the schemes: GLXschemeVSW.INI in the console's data folder,
// section "schemeVSWstatus", one key per scheme name holding "1" or "0" (missing reads as "0").
class VisibleWarningsFile {
public:
    static constexpr const char* kFileName = "GLXschemeVSW.INI";
    static constexpr const char* kSection = "schemeVSWstatus";

    explicit VisibleWarningsFile(const QString& data_folder);
    // "1" or "0".
    std::string Read(const std::string& scheme_name) const;
    // Writes the switch, creating the file when it does not exist.
    void Write(const std::string& scheme_name, bool show);
    const QString& Path() const { return path_; }

private:
    QString path_;
};

// A task that inserts, updates and deletes its own SCHEMETASKS row. Save and Delete throw
// StoreError when the store refuses.
class TSchemeTaskDB : public TSchemeTask {
public:
    explicit TSchemeTaskDB(TConnectionParams params) : params_(std::move(params)) {}

    // Only when modified: inserts (the new TaskID comes back from the insert) or updates the row.
    void Save() override;
    // Deletes the row of a stored task; clears Modified in any case.
    void Delete() override;

private:
    TConnectionParams params_;
};

// The tasks of one scheme in the store.
class TSchemeTasksDB : public TSchemeTasks {
public:
    explicit TSchemeTasksDB(TConnectionParams params) : params_(std::move(params)) {}

    std::unique_ptr<TSchemeTask> NewTask() override;
    // A stored task deletes its row at once; then it is removed and its ID kept in DeletedIDs.
    void DeleteTask(TSchemeTask* task) override;
    // Reads the scheme's tasks in offset order. On an error LastError says why and the tasks read
    // so far stay.
    void LoadForScheme(std::int32_t scheme_id) override;
    // FlushDeleted, then Save on every modified task (StoreError passes on).
    void Save() override;
    // Deletes the rows of DeletedIDs and empties it; on an error LastError says why and the IDs
    // stay.
    void FlushDeleted() override;

    const QString& LastError() const { return last_error_; }

private:
    TConnectionParams params_;
    QString last_error_;
};

// The console's power schemes, loaded from and saved to the store, with the visible-warnings
// switches kept in the data folder's file.
class TPowerSchemesDB : public TPowerSchemes {
public:
    TPowerSchemesDB(TConnectionParams params, const QString& data_folder);

    // Replaces the list by the stored schemes with their tasks. False with LastError "Cannot
    // access schemes table (%s)"; the schemes loaded before the error stay.
    bool LoadAll();
    // Writes every scheme in list order with its tasks; a new scheme gets its ID from the insert,
    // a stored one has its Revision counted up. Afterwards the schemes' own tasks carry their
    // stored IDs, so saving again does not insert them twice. Store failures throw StoreError.
    bool SaveAll();
    // Deletes the scheme's tasks and the scheme in one transaction; the list is not touched.
    // Store failures throw StoreError.
    void DeleteScheme(std::int32_t scheme_id);

    const QString& LastError() const { return last_error_; }
    const VisibleWarningsFile& VisibleWarnings() const { return warnings_; }

private:
    void SaveScheme(TPowerScheme& scheme);

    TConnectionParams params_;
    VisibleWarningsFile warnings_;
    QString last_error_;
};

} // namespace glx
