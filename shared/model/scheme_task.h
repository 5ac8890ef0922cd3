#pragma once

#include "shared/model/datetime.h"
#include "shared/model/ini_document.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// Task types.
inline constexpr std::uint8_t kTaskShutdown = 0;
inline constexpr std::uint8_t kTaskHibernate = 1;
inline constexpr std::uint8_t kTaskStandby = 2;
inline constexpr std::uint8_t kTaskWake = 3;

// Minutes in a day: a task's Offset lies in 0..kMinutesPerDay-1.
inline constexpr std::int32_t kMinutesPerDay = 1440;

// Thrown when a task's Offset lies outside 0..1439 (it has no time of day). It aborts the load that
// set the offset (LoadFromIni, LoadFromIniSection, LoadFromDay, or a store's load).
class TaskTimeError : public std::runtime_error {
public:
    explicit TaskTimeError(std::int32_t offset);
    std::int32_t Offset() const { return offset_; }

private:
    std::int32_t offset_;
};

// How the client names a task type in its log: "Shutdown", "Hibernate", "Suspend", "Wake event",
// or "Unknown (<code>)".
std::string TaskTypeText(int type);
// The action-log code written before the client carries out a task of this type (0 for shutdown,
// 8 for hibernate, 1 for standby); nothing for a wake task or an unknown type.
std::optional<std::uint8_t> TaskActionCode(std::uint8_t type);

// One timed power task of a scheme: at a minute of the day shut down, hibernate or stand by (once
// the user has been idle long enough), or wake the PC. The console's store overrides Save/Delete.
class TSchemeTask {
public:
    TSchemeTask() = default;
    virtual ~TSchemeTask() = default;
    TSchemeTask(const TSchemeTask&) = delete;
    TSchemeTask& operator=(const TSchemeTask&) = delete;

    // Write and remove the task in a store; nothing here.
    virtual void Save() {}
    virtual void Delete() {}

    std::int32_t SchemeID() const { return scheme_id_; }
    std::int32_t TaskID() const { return task_id_; }
    bool Modified() const { return modified_; }
    std::uint8_t TaskType() const { return task_type_; }
    // Time of day as a day fraction; kept in step with Offset.
    TDateTime TaskTime() const { return task_time_; }
    const std::string& TaskInfo() const { return task_info_; }
    // Minutes after midnight, 0..1439.
    std::int32_t Offset() const { return offset_; }
    std::int32_t Idle() const { return idle_; }
    bool Repeat() const { return repeat_; }

    // Each setter marks the task modified when the value changes.
    void SetSchemeID(std::int32_t value);
    void SetTaskID(std::int32_t value);
    void SetModified(bool value) { modified_ = value; }
    void SetTaskType(std::uint8_t value);
    // Stores the time and sets Offset to its hours * 60 + minutes (seconds dropped).
    void SetTaskTime(TDateTime value);
    // Stores the offset and sets TaskTime to that minute, second 0. Throws TaskTimeError (and
    // changes nothing) for an offset outside 0..1439.
    void SetOffset(std::int32_t value);
    void SetTaskInfo(std::string_view value);
    void SetIdle(std::int32_t value);
    void SetRepeat(bool value);

    // True when the moment's time of day lies within the task's minute (seconds 0 to 59 included,
    // milliseconds ignored).
    bool IsDueAt(TDateTime moment) const;

private:
    std::int32_t scheme_id_ = -1;
    std::int32_t task_id_ = -1;
    bool modified_ = false;
    std::uint8_t task_type_ = kTaskShutdown;
    TDateTime task_time_ = 0;
    std::string task_info_;
    std::int32_t offset_ = 0;
    std::int32_t idle_ = 0;
    bool repeat_ = false;
};

// The ordered task list of a scheme; owns its tasks. The console's store subclass overrides the
// virtual operations to load from and write to the database.
class TSchemeTasks {
public:
    TSchemeTasks() = default;
    virtual ~TSchemeTasks() = default;
    TSchemeTasks(const TSchemeTasks&) = delete;
    TSchemeTasks& operator=(const TSchemeTasks&) = delete;

    // Makes a task of the kind this list holds.
    virtual std::unique_ptr<TSchemeTask> NewTask();
    // Records a stored task's ID in DeletedIDs, then removes and frees it; a task that is not in
    // the list is ignored.
    virtual void DeleteTask(TSchemeTask* task);
    // Here: sets SchemeID and empties the list.
    virtual void LoadForScheme(std::int32_t scheme_id);
    // Here: nothing.
    virtual void Save() {}
    virtual void FlushDeleted() {}

    // Makes a task through NewTask, gives it the list's SchemeID, appends it and returns it.
    TSchemeTask* Add();
    // Frees every task; DeletedIDs stays.
    void Clear() { items_.clear(); }
    std::size_t Count() const { return items_.size(); }
    // The task at i, or nullptr when i is out of range.
    TSchemeTask* Items(std::size_t i) const {
        return i < items_.size() ? items_[i].get() : nullptr;
    }

    // Replaces the tasks by copies of the source's (Modified as the source has it) and DeletedIDs
    // by the source's. A null source changes nothing.
    void Assign(const TSchemeTasks* source);
    // Appends the text form: "[<section>]" and seven lines per task.
    void AppendToStrings(std::vector<std::string>& lines, std::string_view section) const;
    // Reads the text form: tasks numbered from 0 until the first missing " TaskID"; missing keys
    // take their defaults. Throws TaskTimeError for an offset outside 0..1439, leaving the list
    // empty.
    void LoadFromIni(const IniDocument& ini, std::string_view section);
    // Sets the list's SchemeID and every task's.
    void SetSchemeIDForAll(std::int32_t scheme_id);

    std::vector<std::int32_t> DeletedIDs;
    std::int32_t SchemeID = -1;

private:
    std::vector<std::unique_ptr<TSchemeTask>> items_;
};

} // namespace glx
