/*
 * Pins the behaviour of TSchemeTask and TSchemeTasks through their public calls. The tests cover
 * the sectioned text form the list writes and reads back through IniDocument, and the defaults and
 * range checks applied on load. They also cover how task time and minute offset track each other,
 * change marking, the due-minute test, deletion bookkeeping, copying through an overridable
 * NewTask, and the type texts and action codes. Each test builds its own lists, so the tests share
 * no state.
 */
#include "shared/model/scheme_task.h"

#include <gtest/gtest.h>
#include <ostream>

namespace glx {
namespace {

// Adds the task through tasks.Add(), so in a CountingTasks list this task is also counted by
// NewTask (see AssignCopiesThroughNewTask).
TSchemeTask* AddTask(TSchemeTasks& tasks, std::int32_t id, std::uint8_t type, std::int32_t offset,
                     std::int32_t idle, bool repeat, std::string_view info = {}) {
    TSchemeTask* task = tasks.Add();
    task->SetTaskID(id);
    task->SetTaskType(type);
    task->SetOffset(offset);
    task->SetIdle(idle);
    task->SetRepeat(repeat);
    task->SetTaskInfo(info);
    return task;
}

TEST(SchemeTasks, TextFormIsByteExactAndReadsBack) {
    TSchemeTasks tasks;
    tasks.SchemeID = 12;
    AddTask(tasks, 5, kTaskShutdown, 1290, 15, true);
    AddTask(tasks, -1, kTaskHibernate, 0, 0, false, "note = x");
    std::vector<std::string> lines;
    // Each task writes seven keys under "Task <index>" in a fixed order: TaskID, SchemeID,
    // TaskType, Offset, Idle, TaskInfo, Repeat. The index is the list position, not the TaskID.
    // SchemeID comes from the list, so it is 12 for both tasks, and a value holding " = " survives
    // whole.
    tasks.AppendToStrings(lines, "3 Tasks");
    const std::vector<std::string> expected = {
        "[3 Tasks]",          "Task 0 TaskID=5",          "Task 0 SchemeID=12", "Task 0 TaskType=0",
        "Task 0 Offset=1290", "Task 0 Idle=15",           "Task 0 TaskInfo=",   "Task 0 Repeat=1",
        "Task 1 TaskID=-1",   "Task 1 SchemeID=12",       "Task 1 TaskType=1",  "Task 1 Offset=0",
        "Task 1 Idle=0",      "Task 1 TaskInfo=note = x", "Task 1 Repeat=0",
    };
    EXPECT_EQ(lines, expected);

    IniDocument ini;
    ini.LoadFromLines(lines);
    TSchemeTasks loaded;
    // The section name is given in lower case here and is still found, so the lookup ignores
    // letter case; writing the loaded list again must give the same lines.
    loaded.LoadFromIni(ini, "3 tasks");
    std::vector<std::string> again;
    loaded.AppendToStrings(again, "3 Tasks");
    EXPECT_EQ(again, expected);

    std::vector<std::string> empty;
    // An empty list still writes its section header, with no task lines after it.
    TSchemeTasks().AppendToStrings(empty, "7 Tasks");
    EXPECT_EQ(empty, std::vector<std::string>{"[7 Tasks]"});
}

TEST(SchemeTasks, NumberingGapEndsTheList) {
    IniDocument ini;
    // Task 2 is missing, so loading stops after Task 1 and Task 3 is never read: two tasks, not
    // three.
    ini.LoadFromLines({"[1 Tasks]", "Task 0 TaskID=1", "Task 1 TaskID=2", "Task 3 TaskID=4"});
    TSchemeTasks tasks;
    tasks.LoadFromIni(ini, "1 Tasks");
    EXPECT_EQ(tasks.Count(), 2u);
}

TEST(SchemeTasks, MissingKeysTakeTheirDefaults) {
    IniDocument ini;
    // Task 0 names only its TaskID, so every other field takes its load default; these differ from
    // a fresh TSchemeTask's (Shutdown, offset 0, idle 0, see SettersMarkModifiedOnlyOnChange).
    ini.LoadFromLines({"[1 Tasks]", "Task 0 TaskID=7", "Task 1 TaskID=8", "Task 1 Offset=late",
                       "Task 1 TaskType=256"});
    TSchemeTasks tasks;
    tasks.LoadFromIni(ini, "1 Tasks");
    ASSERT_EQ(tasks.Count(), 2u);
    const TSchemeTask& task = *tasks.Items(0);
    EXPECT_EQ(task.TaskID(), 7);
    EXPECT_EQ(task.SchemeID(), -1);
    EXPECT_EQ(task.TaskType(), kTaskHibernate);
    // 1435 minutes is 23 * 60 + 55, matching the 23:55 checked next.
    EXPECT_EQ(task.Offset(), 1435);
    EXPECT_EQ(FormatTaskTime(task.TaskTime()), "23:55");
    EXPECT_EQ(task.Idle(), 5);
    EXPECT_EQ(task.TaskInfo(), "");
    EXPECT_FALSE(task.Repeat());
    EXPECT_EQ(tasks.Items(1)->Offset(), 1435);  // not a number: the default
    EXPECT_EQ(tasks.Items(1)->TaskType(), 255); // beyond a byte: an unknown type, not 0
    // Asking for an item past the end gives nullptr rather than failing.
    EXPECT_EQ(tasks.Items(2), nullptr);

    tasks.LoadFromIni(ini, "2 Tasks"); // missing section: empty list
    EXPECT_EQ(tasks.Count(), 0u);
}

TEST(SchemeTasks, OffsetOutsideTheDayFailsTheLoadAndKeepsNoTask) {
    for (const char* offset : {"1440", "-1", "99999"}) {
        // A good task first, then the bad one: neither is kept, nor the half-set bad task.
        IniDocument ini;
        // Each bad offset lies outside 0 to 1439: 1440 is a whole day, -1 is below the range, and
        // 99999 is far past it.
        ini.LoadFromLines({"[1 Tasks]", "Task 0 TaskID=1", "Task 0 Offset=600", "Task 1 TaskID=2",
                           std::string("Task 1 Offset=") + offset});
        TSchemeTasks tasks;
        // A task already in the list before the load must also be gone after the throw.
        tasks.Add()->SetOffset(60); // what was there before the load goes too
        EXPECT_THROW(tasks.LoadFromIni(ini, "1 Tasks"), TaskTimeError) << offset;
        EXPECT_EQ(tasks.Count(), 0u) << offset;
    }
    TSchemeTask task;
    task.SetOffset(600);
    try {
        // The range is checked before storing, so the throwing call leaves the earlier 600 in
        // place.
        task.SetOffset(1440);
        FAIL() << "no error";
    } catch (const TaskTimeError& error) {
        EXPECT_EQ(error.Offset(), 1440);
        EXPECT_STREQ(error.what(), "task time offset 1440 is outside 0 to 1439 minutes");
    }
    EXPECT_EQ(task.Offset(), 600); // unchanged
}

TEST(SchemeTask, TaskTimeAndOffsetStayInStep) {
    TSchemeTask task;
    task.SetTaskTime(EncodeTime(7, 45, 30));
    // 7:45:30 gives 7 * 60 + 45 = 465 minutes; the seconds are dropped from the offset but kept in
    // TaskTime.
    EXPECT_EQ(task.Offset(), 465);
    EXPECT_DOUBLE_EQ(task.TaskTime(), EncodeTime(7, 45, 30));
    EXPECT_TRUE(task.Modified());

    TSchemeTask other;
    other.SetOffset(465);
    // Setting the offset gives a time on the whole minute, with zero seconds.
    EXPECT_DOUBLE_EQ(other.TaskTime(), EncodeTime(7, 45, 0));
    other.SetTaskTime(EncodeDateTime(2024, 3, 5, 23, 59, 59)); // the date part is ignored
    EXPECT_EQ(other.Offset(), 1439);
}

TEST(SchemeTask, SettersMarkModifiedOnlyOnChange) {
    TSchemeTask task;
    // Each value set equals what a fresh task already holds, so none counts as a change.
    task.SetTaskID(-1);
    task.SetSchemeID(-1);
    task.SetTaskType(kTaskShutdown);
    task.SetOffset(0);
    task.SetIdle(0);
    task.SetRepeat(false);
    task.SetTaskInfo("");
    EXPECT_FALSE(task.Modified());
    task.SetIdle(10);
    EXPECT_TRUE(task.Modified());
}

// One row of the due table: a clock time with milliseconds and whether the task is due then;
// operator<< gives gtest a readable value for failure messages.
struct DueCase {
    int hour, minute, second, ms;
    bool due;
    friend std::ostream& operator<<(std::ostream& out, const DueCase& c) {
        return out << c.hour << '_' << c.minute << '_' << c.second << '_' << c.ms;
    }
};

class TaskDue : public testing::TestWithParam<DueCase> {};

TEST_P(TaskDue, WithinTheTaskMinute) {
    TSchemeTask task;
    // 22:30 is 1350 minutes; on the date passed the task is due from 22:30:00.000 through
    // 22:30:59.999, not a millisecond earlier and not at 22:31.
    task.SetOffset(22 * 60 + 30);
    const DueCase& c = GetParam();
    EXPECT_EQ(task.IsDueAt(EncodeDateTime(2024, 3, 5, c.hour, c.minute, c.second, c.ms)), c.due);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskDue,
    testing::Values(DueCase{22, 30, 0, 0, true}, DueCase{22, 30, 59, 999, true},
                    DueCase{22, 29, 59, 0, false}, DueCase{22, 29, 59, 999, false},
                    DueCase{22, 31, 0, 0, false}, DueCase{10, 30, 0, 0, false}));

TEST(SchemeTasks, DeleteRecordsOnlyStoredIDs) {
    TSchemeTasks tasks;
    // TaskID -1 marks a task not yet stored, so deleting it records nothing, while deleting the
    // task with ID 42 records 42.
    TSchemeTask* unsaved = AddTask(tasks, -1, kTaskShutdown, 60, 0, false);
    TSchemeTask* saved = AddTask(tasks, 42, kTaskShutdown, 120, 0, false);
    tasks.DeleteTask(unsaved);
    EXPECT_TRUE(tasks.DeletedIDs.empty());
    TSchemeTask stranger;
    stranger.SetTaskID(99);
    tasks.DeleteTask(&stranger); // not in the list: ignored
    tasks.DeleteTask(saved);
    EXPECT_EQ(tasks.DeletedIDs, std::vector<std::int32_t>{42});
    EXPECT_EQ(tasks.Count(), 0u);
    AddTask(tasks, 1, kTaskWake, 300, 0, false);
    // Clear drops the tasks without adding their IDs to DeletedIDs and keeps the IDs already
    // recorded.
    tasks.Clear();
    EXPECT_EQ(tasks.DeletedIDs, std::vector<std::int32_t>{42});
}

// A list that makes its own kind of task, as the console's store does.
class CountingTasks : public TSchemeTasks {
public:
    // Counts each task the list makes, then lets the base class make it.
    std::unique_ptr<TSchemeTask> NewTask() override {
        ++made;
        return TSchemeTasks::NewTask();
    }
    int made = 0;
};

TEST(SchemeTasks, AssignCopiesThroughNewTask) {
    TSchemeTasks source;
    source.SchemeID = 3;
    AddTask(source, 5, kTaskStandby, 1290, 15, true, "info");
    source.Items(0)->SetTaskTime(EncodeTime(21, 30, 20));
    source.Items(0)->SetModified(false);
    source.DeletedIDs = {8, 9};

    CountingTasks copy;
    AddTask(copy, 1, kTaskWake, 1, 0, false);
    copy.Assign(&source);
    // Two tasks were made: one by AddTask through Add() and one by Assign for the copied task. The
    // task copy held before is replaced, not kept.
    EXPECT_EQ(copy.made, 2);
    ASSERT_EQ(copy.Count(), 1u);
    const TSchemeTask& task = *copy.Items(0);
    EXPECT_EQ(task.TaskID(), 5);
    EXPECT_EQ(task.SchemeID(), 3);
    EXPECT_EQ(task.TaskType(), kTaskStandby);
    EXPECT_EQ(task.Offset(), 1290);
    EXPECT_DOUBLE_EQ(task.TaskTime(), EncodeTime(21, 30, 20));
    EXPECT_EQ(task.TaskInfo(), "info");
    EXPECT_EQ(task.Idle(), 15);
    EXPECT_TRUE(task.Repeat());
    EXPECT_FALSE(task.Modified());
    EXPECT_EQ(copy.DeletedIDs, (std::vector<std::int32_t>{8, 9}));

    // Assigning from nullptr leaves the list as it was.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Count(), 1u);

    copy.SetSchemeIDForAll(77);
    EXPECT_EQ(copy.SchemeID, 77);
    EXPECT_EQ(copy.Items(0)->SchemeID(), 77);
    // LoadForScheme takes the new SchemeID and leaves the list empty here, as the assertions show.
    copy.LoadForScheme(5);
    EXPECT_EQ(copy.SchemeID, 5);
    EXPECT_EQ(copy.Count(), 0u);
}

TEST(SchemeTasks, TypeTextsAndActionCodes) {
    EXPECT_EQ(TaskTypeText(kTaskShutdown), "Shutdown");
    // kTaskStandby is shown as "Suspend"; a type with no name gives its number in the text.
    EXPECT_EQ(TaskTypeText(kTaskStandby), "Suspend");
    EXPECT_EQ(TaskTypeText(kTaskWake), "Wake event");
    EXPECT_EQ(TaskTypeText(9), "Unknown (9)");
    EXPECT_EQ(TaskActionCode(kTaskShutdown), std::optional<std::uint8_t>(0));
    EXPECT_EQ(TaskActionCode(kTaskHibernate), std::optional<std::uint8_t>(8));
    EXPECT_EQ(TaskActionCode(kTaskStandby), std::optional<std::uint8_t>(1));
    // A wake event has no action code, so the optional is empty.
    EXPECT_EQ(TaskActionCode(kTaskWake), std::nullopt);
}

} // namespace
} // namespace glx
