/*
 * Implements the task-type helpers, the single timed task and its owning list. Each task setter
 * marks the task modified only when the value really changes, and SetTaskTime and SetOffset keep
 * the time of day and the minute offset in step, with SetOffset refusing anything outside a day.
 * The list makes tasks through the virtual NewTask, so a subclass's kind of task is what Add,
 * Assign and LoadFromIni create. AppendToStrings writes the "Task <n> <field>" keys that
 * LoadFromIni reads back, numbered from 0 without gaps.
 */
#include "shared/model/scheme_task.h"

#include "shared/model/action_log.h"

#include <algorithm>

namespace glx {

TaskTimeError::TaskTimeError(std::int32_t offset)
    : std::runtime_error("task time offset " + std::to_string(offset) +
                         " is outside 0 to 1439 minutes"),
      offset_(offset) {}

std::string TaskTypeText(int type) {
    switch (type) {
    case kTaskShutdown:
        return "Shutdown";
    case kTaskHibernate:
        return "Hibernate";
    case kTaskStandby:
        return "Suspend";
    case kTaskWake:
        return "Wake event";
    default:
        return "Unknown (" + std::to_string(type) + ")";
    }
}

std::optional<std::uint8_t> TaskActionCode(std::uint8_t type) {
    switch (type) {
    case kTaskShutdown:
        return kActionShutdown;
    case kTaskHibernate:
        return kActionHibernated;
    case kTaskStandby:
        return kActionSuspended;
    default:
        return std::nullopt;
    }
}

namespace {

// Assigns and raises the flag only on a real difference, so setting the current value leaves an
// earlier Modified state untouched.
template <typename T, typename V>
void Change(T& field, V&& value, bool& modified) {
    if (field != value) {
        field = std::forward<V>(value);
        modified = true;
    }
}

} // namespace

void TSchemeTask::SetSchemeID(std::int32_t value) {
    Change(scheme_id_, value, modified_);
}
void TSchemeTask::SetTaskID(std::int32_t value) {
    Change(task_id_, value, modified_);
}
void TSchemeTask::SetTaskType(std::uint8_t value) {
    Change(task_type_, value, modified_);
}
void TSchemeTask::SetIdle(std::int32_t value) {
    Change(idle_, value, modified_);
}
void TSchemeTask::SetRepeat(bool value) {
    Change(repeat_, value, modified_);
}

void TSchemeTask::SetTaskInfo(std::string_view value) {
    if (task_info_ != value) {
        task_info_ = std::string(value);
        modified_ = true;
    }
}

void TSchemeTask::SetTaskTime(TDateTime value) {
    if (task_time_ == value) {
        return;
    }
    // Seconds are dropped from the offset: 13:45:30 gives 13 * 60 + 45 = 825.
    const TimeParts time = DecodeTime(value);
    task_time_ = value;
    offset_ = time.hour * 60 + time.minute;
    modified_ = true;
}

// The equality test comes before the range check, and the throw comes before any field is written,
// so a rejected value changes nothing.
void TSchemeTask::SetOffset(std::int32_t value) {
    if (offset_ == value) {
        return;
    }
    if (value < 0 || value >= kMinutesPerDay) {
        throw TaskTimeError(value);
    }
    offset_ = value;
    // For example, 1435 becomes hour 23, minute 55, second 0.
    task_time_ = EncodeTime(value / 60, value % 60, 0);
    modified_ = true;
}

// Only hour and minute are compared, so every second of the task's minute counts as due.
bool TSchemeTask::IsDueAt(TDateTime moment) const {
    const TimeParts now = DecodeTime(moment);
    const TimeParts task = DecodeTime(task_time_);
    return now.hour == task.hour && now.minute == task.minute;
}

std::unique_ptr<TSchemeTask> TSchemeTasks::NewTask() {
    return std::make_unique<TSchemeTask>();
}

void TSchemeTasks::DeleteTask(TSchemeTask* task) {
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [task](const auto& item) { return item.get() == task; });
    if (found == items_.end()) {
        return;
    }
    // The ID is read before the erase, which frees the task; -1 marks a task never stored, which
    // has nothing to delete in a store.
    if (task->TaskID() != -1) {
        DeletedIDs.push_back(task->TaskID());
    }
    items_.erase(found);
}

void TSchemeTasks::LoadForScheme(std::int32_t scheme_id) {
    SchemeID = scheme_id;
    Clear();
}

TSchemeTask* TSchemeTasks::Add() {
    auto task = NewTask();
    // A fresh task already has SchemeID -1, so while the list's SchemeID is also -1 the task stays
    // unmodified.
    task->SetSchemeID(SchemeID);
    items_.push_back(std::move(task));
    return items_.back().get();
}

void TSchemeTasks::Assign(const TSchemeTasks* source) {
    // Without the self check, Clear would free the very tasks about to be copied.
    if (source == nullptr || source == this) {
        return;
    }
    Clear();
    for (std::size_t i = 0; i < source->Count(); ++i) {
        const TSchemeTask& from = *source->Items(i);
        TSchemeTask* task = Add();
        task->SetTaskID(from.TaskID());
        task->SetSchemeID(from.SchemeID());
        task->SetTaskType(from.TaskType());
        task->SetTaskTime(from.TaskTime());
        // TaskTime has already set the same offset, so this call returns early and cannot throw
        // for a valid source.
        task->SetOffset(from.Offset());
        task->SetTaskInfo(from.TaskInfo());
        task->SetIdle(from.Idle());
        task->SetRepeat(from.Repeat());
        // Comes last so it overrides the modified flags the setters above raised.
        task->SetModified(from.Modified());
    }
    // DeletedIDs is copied after the tasks, because Clear does not empty it.
    DeletedIDs = source->DeletedIDs;
}

namespace {

// For example, n = 2 and " Offset=" give "Task 2 Offset=".
std::string TaskKey(std::size_t n, std::string_view suffix) {
    return "Task " + std::to_string(n) + std::string(suffix);
}

} // namespace

void TSchemeTasks::AppendToStrings(std::vector<std::string>& lines,
                                   std::string_view section) const {
    lines.push_back("[" + std::string(section) + "]");
    for (std::size_t n = 0; n < items_.size(); ++n) {
        const TSchemeTask& task = *items_[n];
        lines.push_back(TaskKey(n, " TaskID=") + std::to_string(task.TaskID()));
        lines.push_back(TaskKey(n, " SchemeID=") + std::to_string(task.SchemeID()));
        lines.push_back(TaskKey(n, " TaskType=") + std::to_string(task.TaskType()));
        lines.push_back(TaskKey(n, " Offset=") + std::to_string(task.Offset()));
        lines.push_back(TaskKey(n, " Idle=") + std::to_string(task.Idle()));
        lines.push_back(TaskKey(n, " TaskInfo=") + task.TaskInfo());
        lines.push_back(TaskKey(n, " Repeat=") + (task.Repeat() ? "1" : "0"));
    }
}

void TSchemeTasks::LoadFromIni(const IniDocument& ini, std::string_view section) {
    Clear();
    if (!ini.SectionExists(section)) {
        return;
    }
    try {
        // Reading stops at the first missing TaskID, so any task numbered after a gap is never
        // loaded.
        for (std::size_t n = 0; ini.ValueExists(section, TaskKey(n, " TaskID")); ++n) {
            TSchemeTask* task = Add();
            task->SetTaskID(ini.ReadInteger(section, TaskKey(n, " TaskID"), -1));
            task->SetSchemeID(ini.ReadInteger(section, TaskKey(n, " SchemeID"), -1));
            // A type outside one byte is kept as 255, an unknown type, rather than cut to its low
            // byte (which could turn 256 into a shutdown).
            const std::int32_t type =
                ini.ReadInteger(section, TaskKey(n, " TaskType"), kTaskHibernate);
            task->SetTaskType(type >= 0 && type <= 255 ? static_cast<std::uint8_t>(type) : 255);
            // Without an Offset key the task runs at minute 1435, which is 23:55. An out-of-range
            // value throws here.
            task->SetOffset(ini.ReadInteger(section, TaskKey(n, " Offset"), 1435));
            task->SetIdle(ini.ReadInteger(section, TaskKey(n, " Idle"), 5));
            task->SetTaskInfo(ini.ReadString(section, TaskKey(n, " TaskInfo"), ""));
            task->SetRepeat(ini.ReadBool(section, TaskKey(n, " Repeat"), false));
        }
    } catch (...) {
        // A failed load keeps no task: not the half-set one, and not the ones before it, since a
        // list that is only partly read is not the list that was meant.
        Clear();
        throw;
    }
}

void TSchemeTasks::SetSchemeIDForAll(std::int32_t scheme_id) {
    SchemeID = scheme_id;
    for (auto& task : items_) {
        // Each task goes through its setter, so only the tasks whose ID differs become modified.
        task->SetSchemeID(scheme_id);
    }
}

} // namespace glx
