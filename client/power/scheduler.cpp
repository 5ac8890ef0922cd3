// The daily power-task scheduler: today's tasks, the passes every 17.5 seconds, the selection of
// the next task for the warning program, and the change of day.
#include "client/power/client_power.h"
#include "client/service/client_service.h"
#include "shared/model/ini_document.h"
#include "shared/model/power_scheme.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace glx {

namespace {

constexpr const char* kDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// Day 1 is Monday and day 7 is Sunday; any other value gives "Unknown".
std::string DayName(int day) {
    return day >= 1 && day <= 7 ? kDayNames[day - 1] : "Unknown";
}

// Minutes since midnight, compared with a task's Offset: 22:30 gives 1350.
std::int32_t MinuteOfDay(TDateTime moment) {
    const TimeParts t = DecodeTime(moment);
    return t.hour * 60 + t.minute;
}

// The first five characters of a task's time of day ("22:30").
std::string TaskTimeText(const TSchemeTask& task) {
    // Matched against MostRecentTaskText to tell whether a task already fired, so only hours and
    // minutes count.
    return FormatTimeText(task.TaskTime()).substr(0, 5);
}

// A two-digit field of a time text at `pos`, 0 when it cannot be read.
int TimeField(const std::string& text, std::size_t pos) {
    // A field that runs past the end of the text or holds a non-digit reads as 0, not as an error.
    if (text.size() < pos + 2) {
        return 0;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + 2; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::int32_t Secs(const std::string& text) {
    // Secs("22:30:15") = 22*3600 + 30*60 + 15 = 81015. A missing seconds field, as in "22:30",
    // counts as 0.
    return TimeField(text, 0) * 3600 + TimeField(text, 3) * 60 + TimeField(text, 6);
}

// An integer text, or the fallback when it is not one.
std::int32_t IntegerOr(const std::string& text, std::int32_t fallback) {
    // More than nine characters is refused, so the value cannot overflow an int32. A lone "-" or
    // any non-digit also gives the fallback: "15" is 15, while "1a" or "" gives the fallback.
    if (text.empty() || text.size() > 9) {
        return fallback;
    }
    std::int32_t value = 0;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative) {
        i = 1;
    }
    if (i == text.size()) {
        return fallback;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return fallback;
        }
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Wake and any other unlisted type read as "Unknown"; this text becomes the status type.
std::string TypeText(std::uint8_t type) {
    switch (type) {
    case kTaskShutdown:
        return "ShutDown";
    case kTaskHibernate:
        return "Hibernate";
    case kTaskStandby:
        return "Sleep";
    default:
        return "Unknown";
    }
}

const char* Bool(bool value) {
    return value ? "True" : "False";
}

} // namespace

void TClientPower::Log(std::string_view text) {
    service_->DebugMsg(text);
}

void TClientPower::TaskLog(std::string_view text) {
    if (service_->TaskDebug()) {
        service_->DebugMsg(text);
    }
}

std::int32_t TClientPower::IdleSeconds() const {
    return service_->Idle.IdleSeconds;
}

TaskSelection TClientPower::Selection() const {
    std::lock_guard lock(status_mutex_);
    return selection_;
}

// Copies the status under the lock and fills in the midnight and adoption flags from the current
// selection, so a caller sees both as they were at the same moment.
NextTaskStatus TClientPower::NextTask() {
    std::lock_guard lock(status_mutex_);
    NextTaskStatus status = status_;
    status.post_midnight = selection_.PostMidNight;
    status.adopted_previous = selection_.AdoptedPrevious;
    return status;
}

// Reads the settings file on every call. DailyTimerTimer blanks this key at the change of day, so
// the first search of a day compares against "00:01".
std::string TClientPower::MostRecentTaskText() const {
    IniDocument ini;
    ini.LoadFromFile(service_->SettingsFile());
    std::string text = ini.ReadString("MostRecentTask", "This", "");
    return text.empty() ? "00:01" : text;
}

void TClientPower::ClearSelection() {
    selection_ = TaskSelection{};
}

// Callers hold status_mutex_. The -1 seconds marks that no task is pending, the same value
// GetSecondsToShutDown returns while the status is invalid.
void TClientPower::SetNoTaskStatus(std::string_view description) {
    status_.valid = false;
    status_.scheme_description = std::string(description);
    status_.time = "00:00";
    status_.idle_minutes = "0";
    status_.type = "Not applicable";
    status_.repeating = "False";
    status_.seconds_to_shutdown = -1;
}

// Rebuilds today's list from the week file and refreshes the status unless a warning connection is
// live. It enables the AutoOverrideTimer only when the day has tasks. A missing week file leaves
// the list empty and the timer as it was.
void TClientPower::LoadDailyTasks() {
    Log("Loading Daily Tasks");
    daily_tasks_.Clear();
    {
        // A task to retry is an index into the list being replaced: it must not pick a task of
        // the new list. The new list's own retry is chosen by the next selection.
        std::lock_guard lock(status_mutex_);
        selection_.Repeating = false;
        selection_.RepeatTaskIndex = -1;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(service_->WeekFile(), ec)) {
        try {
            IniDocument week;
            week.LoadFromFile(service_->WeekFile());
            const int day = service_->DayOfWeek;
            Log("Loading daily tasks for: " + DayName(day));
            TPowerScheme scheme(WindowsSchemes());
            try {
                scheme.LoadFromDay(day, week);
            } catch (const TaskTimeError& error) {
                // A task without a time of day makes the day's list unusable: no task of it runs.
                Log(std::string("Daily tasks not loaded: ") + error.what());
            }
            Log("Daily tasks loaded from scheme: '" + scheme.Name() + "'");
            daily_tasks_.Assign(&scheme.Tasks());
            {
                std::lock_guard lock(status_mutex_);
                status_.scheme_name = scheme.Name();
                status_.scheme_description = scheme.Description();
            }
            // While a warning connection is live, the selection and status are left alone here;
            // CheckDailyTasks makes the same check.
            if (service_->LiveWarningConnection) {
                Log("***** [1] ProcessVSW_ShutDownData - skipped because of live "
                    "VSWCommunication ...");
            } else {
                ProcessVSW_ShutDownData(scheme.Name(), scheme.Description(), daily_tasks_);
            }
            if (daily_tasks_.Count() == 0) {
                {
                    std::lock_guard lock(status_mutex_);
                    SetNoTaskStatus("but, No daily tasks for today.");
                }
                Log(" No daily tasks - Disabling Power Tasks");
                service_->Loop().SetEnabled(service_->AutoOverrideTimer(), false);
            } else {
                service_->Loop().SetEnabled(service_->AutoOverrideTimer(), true);
                Log("Daily tasks loaded - Enabling Power Tasks");
            }
        } catch (const std::exception&) {
            // A week file that cannot be read leaves no tasks for today.
        }
    }
    // Both warning flags are cleared on every load, whether or not the week file was found.
    service_->Warn30Sent = false;
    service_->Warn5Sent = false;
    Log("Completed Loading Daily Tasks");
}

// Runs one pass under SchemeLock. It fires every due task, or else retries the selected repeating
// task, then recomputes the next-task status. The AutoOverrideTimer is re-enabled at the end even
// when the list is empty.
void TClientPower::CheckDailyTasks() {
    const TDateTime started = service_->GetClock().Now();
    Log("##### AutoOverrideTimer: " + FormatDateTimeText(started));
    Log("***** [2] CheckDailyTasks:  STARTed: " + FormatDateTimeText(started));
    TaskLog(">>>>>>>>>>>>");
    TaskLog("Checking tasks");
    Log("***** [2] >>>>>>>>>>>>>>>>>>");
    Log("***** [2] Checking tasks ...");
    bool fired = false;
    {
        std::lock_guard scheme_lock(service_->SchemeLock);
        for (std::size_t i = 0; i < daily_tasks_.Count(); ++i) {
            // Once LoadPending is set, the pass stops so that new tasks can be loaded; the
            // remaining tasks wait for the next pass.
            if (service_->LoadPending) {
                TaskLog("   *** Signalled that something wants to load new tasks - Aborting ***");
                break;
            }
            // Each task is tried on its own, so an exception from one is logged and the loop moves
            // on to the next.
            try {
                const TSchemeTask& task = *daily_tasks_.Items(i);
                const TDateTime now = service_->GetClock().Now();
                Log("***** [2] Checking task: " + std::to_string(i + 1) +
                    "   Activates at: " + FormatTimeText(task.TaskTime()));
                TaskLog("   Checking task: " + std::to_string(i + 1));
                TaskLog("   Time now is: " + FormatTimeText(now));
                TaskLog("   Task activates at: " + FormatTimeText(task.TaskTime()));
                if (task.TaskType() == kTaskWake) {
                    Log("***** [2] Task is a wake event - skipping");
                    continue;
                }
                if (task.IsDueAt(now)) {
                    Log("***** [2] IS time for task !!!");
                    fired = true;
                    CheckAndProcessDailyTask(task);
                }
            } catch (const std::exception& e) {
                Log(std::string("   ***** [2] An error occurred: ") + e.what());
            }
        }
        const TaskSelection selection = Selection();
        // The retry runs only when no task was due in this pass, so the task does not act twice in
        // one pass. A null from Items skips it.
        if (!fired && selection.Repeating && selection.RepeatTaskIndex >= 0) {
            if (const TSchemeTask* task =
                    daily_tasks_.Items(static_cast<std::size_t>(selection.RepeatTaskIndex))) {
                Log("   ***** [2] Checking perform task once, but, late (fake repeat) ...");
                try {
                    CheckAndProcessDailyTask(*task);
                } catch (const std::exception& e) {
                    Log(std::string("   ***** [2] An error occurred: ") + e.what());
                }
            }
        }
        if (service_->LiveWarningConnection) {
            Log("***** [2] ProcessVSW_ShutDownData - skipped because of live VSWCommunication "
                "...");
        } else {
            std::string name;
            std::string description;
            {
                std::lock_guard lock(status_mutex_);
                name = status_.scheme_name;
                description = status_.scheme_description;
            }
            // Name and description are copied out first because ProcessVSW_ShutDownData takes
            // status_mutex_ itself, and std::mutex is not recursive.
            ProcessVSW_ShutDownData(name, description, daily_tasks_);
        }
        if (daily_tasks_.Count() == 0) {
            {
                std::lock_guard lock(status_mutex_);
                SetNoTaskStatus("but, No daily tasks for today.");
                ClearSelection();
            }
            Log("[2f] No daily tasks for today!!!");
        }
    }
    service_->Loop().SetEnabled(service_->AutoOverrideTimer(), true);
    Log("  ***** [2] Daily tasks loaded - Enabling Power Tasks");
    Log("***** [2] Task checking complete ...");
    Log("***** [2] >>>>>>>>>>>>>>>>>>>>>>>>>>");
}

// Acts only when IsIdleEnough accepts the task's Idle minutes. LastOverride is stamped and saved
// before the power task runs, and the idle timer is reset only for a hibernate.
void TClientPower::CheckAndProcessDailyTask(const TSchemeTask& task) {
    std::int32_t seconds = 0;
    // Widened to 64 bits before the multiplication, so 30 minutes is logged as 1800 seconds and a
    // large Idle value cannot overflow.
    const std::string required = std::to_string(static_cast<std::int64_t>(task.Idle()) * 60);
    if (!service_->IsIdleEnough(task.Idle(), seconds)) {
        Log("   ===PC is not idle enough or has just resumed");
        Log("     PC is " + std::to_string(seconds) + " seconds idle.");
        Log("     Task requires PC to be: " + required + " seconds idle");
        return;
    }
    service_->LastOverride = service_->GetClock().Now();
    service_->SaveSession();
    Log("   ===PC IS idle enough ...");
    Log("     Task requires PC to be: " + required + " seconds idle");
    const char* action = task.TaskType() == kTaskShutdown ? "   Power task: Shutting down after: "
                         : task.TaskType() == kTaskHibernate ? "   Power task: Hibernating after: "
                                                             : "   Power task: Suspending after: ";
    Log(action + std::to_string(task.Idle()) +
        " idle minutes - User has been idle for : " + std::to_string(seconds) + " seconds");
    Log("   ===about to ResetUserIdleTimer from: CheckAndProcessDailyTask");
    if (task.TaskType() == kTaskHibernate) {
        service_->ResetUserIdleTimer();
    }
    service_->PerformPowerTask(task.TaskType(), task.TaskTime());
}

// Checks the PC jobs on every tick, then goes on only when the weekday differs from the stored
// DayOfWeek.
void TClientPower::DailyTimerTimer() {
    CheckJobs();
    const TDateTime now = service_->GetClock().Now();
    const int today = DayOfTheWeek(now);
    if (today == service_->DayOfWeek) {
        return;
    }
    {
        // Blanking MostRecentTask makes MostRecentTaskText return "00:01", so the new day's
        // pre-midnight search treats every earlier task as unfired.
        IniDocument ini;
        ini.LoadFromFile(service_->SettingsFile());
        ini.WriteString("MostRecentTask", "This", "");
        ini.WriteString("MostRecentTask", "At", FormatDateTimeText(now));
        ini.SaveToFile(service_->SettingsFile());
    }
    service_->DayOfWeek = today;
    service_->LastOverride = 0;
    service_->SaveSession();
    Log("New day: " + DayName(today));
    {
        std::lock_guard lock(status_mutex_);
        // The selection is cleared under its own lock before SchemeLock is taken, so the two locks
        // are not held together here.
        ClearSelection();
    }
    std::lock_guard scheme_lock(service_->SchemeLock);
    // ApplyCorrectScheme runs under SchemeLock, the lock LoadDailyTasks requires of its caller.
    service_->ApplyCorrectScheme();
}

// Picks the next task by trying three finders in order: a repeating task at or before now, then
// the first task from now on (or an earlier unfired one), then the list's first task for after
// midnight. The first finder that succeeds sets the selection, and the status is filled in from
// its task.
void TClientPower::ProcessVSW_ShutDownData(const std::string& name, const std::string& description,
                                           const TSchemeTasks& tasks) {
    // The status lock stands for the busy flag: the warning channel's readers wait for it.
    std::lock_guard lock(status_mutex_);
    Log("***ProcessVSW_ShutDownData: Started");
    status_.valid = false;
    // An empty scheme name means no scheme for today: the status becomes invalid with the
    // description "Unknown".
    if (name.empty()) {
        status_.scheme_name = "None";
        SetNoTaskStatus("Unknown");
        ClearSelection();
        Log(" [1] No scheme for today - no daily tasks to load");
        Log("***ProcessVSW_ShutDownData: Finished");
        return;
    }
    status_.scheme_name = name;
    status_.scheme_description = description;
    Log(" [1] Scheme for today: " + name + " | " + description);
    Log(" [1] TaskCount=" + std::to_string(tasks.Count()));
    ClearSelection();
    if (tasks.Count() == 0) {
        SetNoTaskStatus(description);
        Log(" [1] No tasks set in the scheme for today - there are no tasks to load");
        Log("***ProcessVSW_ShutDownData: Finished");
        return;
    }
    std::int32_t index = -1;
    bool found = false;
    const struct {
        const char* what;
        bool (TClientPower::*find)(const TSchemeTasks&, std::int32_t&);
    } selectors[] = {{"repeating", &TClientPower::FindRepeatingTask},
                     {"pre-midnight", &TClientPower::FindPreMidnightTask},
                     {"post-midnight", &TClientPower::FindPostMidnightTask}};
    // selection_ was cleared just above, and the finder that succeeds rewrites it, so the flags
    // come from the winning finder only.
    for (const auto& selector : selectors) {
        Log(std::string(" [1] Checking for valid active ") + selector.what + " task ...");
        found = (this->*selector.find)(tasks, index);
        Log(std::string(" [1] Valid active ") + selector.what +
            " task: " + (found ? "FOUND ..." : "NOT FOUND!!!"));
        if (found) {
            break;
        }
    }
    const TSchemeTask* task = found ? tasks.Items(static_cast<std::size_t>(index)) : nullptr;
    if (task == nullptr) {
        SetNoTaskStatus(description);
        ClearSelection();
        Log(" [1] No shutdown tasks set in the scheme for today - there are no shutdown tasks to "
            "load");
        Log("***ProcessVSW_ShutDownData: Finished");
        return;
    }
    status_.type = TypeText(task->TaskType());
    // TRUE for a repeating task and for a pre-midnight search that adopted an earlier unfired
    // task.
    status_.repeating = selection_.Repeating ? "TRUE" : "FALSE";
    Log("   [1] Next Valid/Active task: " + status_.type);
    const std::string previous_time = status_.time;
    status_.time = FormatTimeText(task->TaskTime());
    status_.idle_minutes = std::to_string(task->Idle());
    Log("   [1] NSSD=" + status_.time + " after " + status_.idle_minutes + " idle minutes");
    const std::int32_t seconds = CalculateSecondsLeft(
        status_.time, status_.idle_minutes, status_.repeating == "TRUE", selection_.PostMidNight);
    status_.seconds_to_shutdown = seconds;
    Log("   [1] SecondsToShutDown=" + std::to_string(seconds));
    // Compared on hh:nn only. When the next task changes, Warn30Sent starts true if fewer than 300
    // seconds remain (120 gives true, 900 gives false), and Warn5Sent is cleared.
    if (previous_time.substr(0, 5) != status_.time.substr(0, 5)) {
        // Another task is next: its warnings are still to come.
        service_->Warn30Sent = seconds < 300;
        service_->Warn5Sent = false;
    }
    status_.valid = true;
    Log(std::string("     Repeating task      =") + Bool(selection_.Repeating));
    Log(std::string("     PreMidNight task    =") + Bool(selection_.PreMidNight));
    Log(std::string("     AdoptedPrevious task=") + Bool(selection_.AdoptedPrevious));
    Log(std::string("     PostMidNight task   =") + Bool(selection_.PostMidNight));
    Log(" [1] We have a current Valid/Active task ...");
    Log("***ProcessVSW_ShutDownData: Finished");
}

// Walks back from the end of the list, skipping wake tasks and tasks later than now. The first
// task left is the latest non-wake task at or before now, and it is selected only if it repeats.
// With tasks at 08:00 (repeating) and 12:00 (not repeating), at 13:00 the 12:00 task decides and
// nothing is found.
bool TClientPower::FindRepeatingTask(const TSchemeTasks& tasks, std::int32_t& index) {
    const std::int32_t now_min = MinuteOfDay(service_->GetClock().Now());
    for (std::size_t i = tasks.Count(); i-- > 0;) {
        const TSchemeTask& task = *tasks.Items(i);
        if (task.TaskType() == kTaskWake || task.Offset() > now_min) {
            continue;
        }
        // The latest task at or before now decides; an earlier repeating task does not count.
        if (!task.Repeat()) {
            return false;
        }
        index = static_cast<std::int32_t>(i);
        selection_ = TaskSelection{};
        selection_.Repeating = true;
        selection_.RepeatTaskIndex = index;
        return true;
    }
    return false;
}

// Finds the first non-wake task at or after now. If the task just before it is not a wake task and
// its hh:nn differs from MostRecentTask, that earlier task is adopted instead. With no task left
// today, the last task is adopted when its time has passed and it has not fired.
bool TClientPower::FindPreMidnightTask(const TSchemeTasks& tasks, std::int32_t& index) {
    const std::int32_t now_min = MinuteOfDay(service_->GetClock().Now());
    const std::string fired = MostRecentTaskText();
    bool result = false;
    bool adopted = false;
    // Adoption marks the task as repeating, so CheckDailyTasks retries it on later passes and
    // CalculateSecondsLeft treats it as due.
    const auto adopt = [&](std::size_t position) {
        index = static_cast<std::int32_t>(position);
        selection_.PreMidNight = true;
        selection_.PostMidNight = false;
        selection_.Repeating = true;
        selection_.RepeatTaskIndex = index;
        adopted = true;
    };
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < tasks.Count(); ++i) {
        const TSchemeTask& task = *tasks.Items(i);
        if (task.TaskType() != kTaskWake && task.Offset() >= now_min) {
            found = i;
            break;
        }
    }
    if (found) {
        index = static_cast<std::int32_t>(*found);
        selection_ = TaskSelection{};
        selection_.PreMidNight = true;
        result = true;
        // Take tasks at 12:00 and 18:00, now 15:00 and MostRecentTask "00:01". The 18:00 task is
        // found, but 12:00 differs from "00:01", so the selection points at 12:00.
        if (*found >= 1) {
            Log("  *** Looking for previous unfired task ...");
            const TSchemeTask& previous = *tasks.Items(*found - 1);
            if (previous.TaskType() == kTaskWake) {
                Log("  *** Previous task was a WAKE - Going with NEXT valid PreMidNight task ...");
            } else if (TaskTimeText(previous) != fired) {
                Log("  *** Adopting previous unfired task (" + TaskTimeText(previous) + ") gmra=(" +
                    fired + ") ...");
                adopt(*found - 1);
            } else {
                Log("  *** Previous task WAS fired earlier - Going with NEXT valid PreMidNight "
                    "task ...");
            }
        }
    } else if (tasks.Count() > 0) {
        const std::size_t last_index = tasks.Count() - 1;
        const TSchemeTask& last = *tasks.Items(last_index);
        if (last.TaskType() == kTaskWake) {
            Log("  *** LAST task is a WAKE ... we have nothing from PreMidNight checks ...");
        } else if (now_min >= last.Offset() && TaskTimeText(last) != fired) {
            Log("  *** Adopting this LAST unfired task (" + TaskTimeText(last) + ") gmra=(" +
                fired + ") ...");
            selection_ = TaskSelection{};
            // The selection is cleared first because adopt sets only its own flags.
            adopt(last_index);
            result = true;
        } else {
            Log("  *** We still have nothing from PreMidNight checks ...");
        }
    }
    // Failure leaves an empty selection; AdoptedPrevious is then written from adopted in both
    // cases.
    if (!result) {
        selection_ = TaskSelection{};
        adopted = false;
    }
    selection_.AdoptedPrevious = adopted;
    return result;
}

// Reached only when no task lies ahead today and the last task has fired or is a wake task. The
// list's first non-wake task is then taken as tomorrow's and marked PostMidNight.
bool TClientPower::FindPostMidnightTask(const TSchemeTasks& tasks, std::int32_t& index) {
    for (std::size_t i = 0; i < tasks.Count(); ++i) {
        if (tasks.Items(i)->TaskType() != kTaskWake) {
            index = static_cast<std::int32_t>(i);
            selection_ = TaskSelection{};
            selection_.PostMidNight = true;
            return true;
        }
    }
    selection_ = TaskSelection{};
    return false;
}

// Returns how long until the task may act: the larger of the seconds to its time of day and the
// idle seconds still missing. For a task at 22:30, now 22:00:00, 10 idle minutes and the PC idle
// 120 s: n = 1800, need = 600, and 1800 + 120 ≥ 600, so 1800 is returned.
std::int32_t TClientPower::CalculateSecondsLeft(std::string time, const std::string& idle,
                                                bool repeat, bool post_midnight) {
    Log("CalculateSecondsLeft: STARTed ...");
    Log("CalculateSecondsLeft: TimeOff=" + time + " IdleMins=" + idle);
    // hh:nn gains ":00", and any length other than eight falls back to 23:59:59, the end of today.
    if (time.size() == 5) {
        time += ":00";
    }
    if (time.size() != 8) {
        time = "23:59:59";
    }
    Log("(after possible mods) CalculateSecondsLeft: TimeOff=" + time + " IdleMins=" + idle);
    const std::int32_t now = Secs(FormatTimeText(service_->GetClock().Now()));
    const std::int32_t at = Secs(time);
    std::int32_t n = at - now;
    Log("CalculateSecondsLeft: FirstEvaluation=" + std::to_string(n));
    Log(std::string("CalculateSecondsLeft: Repeat=") + Bool(repeat));
    // A repeating task whose time has passed is due now. A post-midnight task whose time has
    // passed today counts as tomorrow's: now 23:00:00 (82800) and a task at 06:00 (21600) give
    // 86399 + 21600 - 82800 + 1 = 25200.
    if (!post_midnight && repeat && now >= at) {
        Log("CalculateSecondsLeft: RepeatTask is Active!!!");
        n = 0;
    } else if (post_midnight && now >= at) {
        n = Secs("23:59:59") + at - now + 1; // until that time tomorrow
        Log("CalculateSecondsLeft: PostMidnightAdjustment=" + std::to_string(n));
    }
    n = std::max(n, 0);
    // An idle text that is not an integer counts as 10 minutes.
    const std::int64_t need = static_cast<std::int64_t>(IntegerOr(idle, 10)) * 60;
    const std::int64_t idle_now = IdleSeconds();
    // If the seconds ahead plus the idle time so far already meet the demand, the time of day
    // decides; otherwise the missing idle seconds do. At 22:29:00 for a 22:30 task, with need 600
    // and idle 120, 60 + 120 < 600, so the result is 480.
    std::int64_t result = n + idle_now >= need ? n : need - idle_now;
    if (selection_.AdoptedPrevious && at >= now) {
        Log("CalculateSecondsLeft: AdoptedPrevious=TRUE ...");
        Log("CalculateSecondsLeft: SecondsLeft=" + std::to_string(need - idle_now));
        // Idle time beyond the demand means the task may act now, not "no task" (-1).
        result = std::max<std::int64_t>(need - idle_now, 0);
    }
    // Clamped so that the 64-bit value fits the int32 result; 0 means the task may act now.
    result = std::clamp<std::int64_t>(result, 0, INT32_MAX);
    Log("CalculateSecondsLeft: FinallyThisMany=" + std::to_string(result));
    Log("CalculateSecondsLeft: FINISHed ...");
    return static_cast<std::int32_t>(result);
}

// Recomputes from the stored status under status_mutex_ and stores the result. An invalid status
// gives -1 without calling CalculateSecondsLeft.
std::int32_t TClientPower::GetSecondsToShutDown() {
    std::lock_guard lock(status_mutex_);
    if (!status_.valid) {
        return -1;
    }
    // The time is cut to hh:nn and given zero seconds, so any seconds in the stored time are
    // dropped.
    const std::int32_t result =
        CalculateSecondsLeft(status_.time.substr(0, 5) + ":00", status_.idle_minutes,
                             status_.repeating == "TRUE", selection_.PostMidNight);
    status_.seconds_to_shutdown = result;
    Log("  SecondsToShutDown=" + std::to_string(result));
    return result;
}

} // namespace glx
