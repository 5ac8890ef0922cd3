/*
 * Pure rules for the scheme windows, kept apart from any widget. Timeout lists are built from one
 * fixed ascending table and searched by NearestChoice. Each Check function returns an empty string
 * when the input may be kept, and otherwise the first reason it may not, in a fixed order.
 * PcsUsing scans every PC's seven day slots for a scheme ID, and DeleteRefusal and
 * MarkPcsForUpdate build on that scan to block a delete or to flag and write the affected PCs.
 */
#include "console/ui/schemes/scheme_rules.h"

#include "console/data/computer.h"
#include "console/data/computer_list.h"
#include "console/data/groups.h"
#include "console/engine/manager_engine.h"
#include "shared/model/power_scheme.h"
#include "shared/model/scheme_task.h"

#include <cstdlib>

namespace glx::ui::schemes {

// The table is in ascending order, which TimeoutList keeps. It ends at kFiveHours, the largest
// standby time CheckStandbyHibernate accepts.
std::vector<Rules::Timeout> Rules::StandardTimeouts() {
    return {{tr("After 1 minute"), 60},       {tr("After 2 minutes"), 120},
            {tr("After 3 minutes"), 180},     {tr("After 5 minutes"), 300},
            {tr("After 10 minutes"), 600},    {tr("After 15 minutes"), 900},
            {tr("After 20 minutes"), 1200},   {tr("After 25 minutes"), 1500},
            {tr("After 30 minutes"), 1800},   {tr("After 45 minutes"), 2700},
            {tr("After 1 hour"), 3600},       {tr("After 2 hours"), 7200},
            {tr("After 3 hours"), 10800},     {tr("After 4 hours"), 14400},
            {tr("After 5 hours"), kFiveHours}};
}

std::vector<Rules::Timeout> Rules::TimeoutList(std::uint32_t minimum, bool six_hours) {
    std::vector<Timeout> list;
    for (Timeout& choice : StandardTimeouts()) {
        // The test is strict, so a choice equal to `minimum` is dropped: with minimum 300 the list
        // starts at "After 10 minutes" (600).
        if (choice.seconds > minimum) {
            list.push_back(std::move(choice));
        }
    }
    if (six_hours) {
        list.push_back({tr("After 6 hours"), kSixHours});
    }
    // Never (0) always comes last, whatever the minimum, so even a minimum of 18000 still leaves a
    // list of at least one choice.
    list.push_back({tr("Never"), 0});
    return list;
}

// Returns -1 only for an empty list. Never counts as 0 seconds here, so a value of 10 lands on
// Never (distance 10) rather than on one minute (distance 50).
int Rules::NearestChoice(const std::vector<Timeout>& list, std::uint32_t seconds) {
    int best = -1;
    std::int64_t best_distance = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].seconds == seconds) {
            return static_cast<int>(i);
        }
        // The distance is taken in 64 bits so the difference of two unsigned values cannot wrap.
        const std::int64_t distance =
            std::llabs(static_cast<std::int64_t>(list[i].seconds) - std::int64_t{seconds});
        // Strict less-than keeps the earlier entry on a tie: 450 seconds is 150 away from both 300
        // and 600, and 300 is picked.
        if (best < 0 || distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return best;
}

bool Rules::ValidNameText(const QString& text) {
    for (const QChar c : text) {
        // Each UTF-16 unit is tested on its own, so any letter outside A-Z and a-z, accented ones
        // included, fails. Empty text passes, which is why CheckNameAndDescription tests for
        // blanks first.
        const char16_t u = c.unicode();
        const bool ok = u == ' ' || u == '"' || u == ',' || u == '-' || u == '.' ||
                        (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::vector<Rules::Plan> Rules::Plans() {
    return {{"{381B4222-F694-41F0-9685-FF5BB260DF2E}",
             tr("Balanced - Automatically balances performance with energy consumption on capable "
                "hardware (this is the default Windows power plan).")},
            {"{A1841308-3541-4FAB-BC81-F71556F20B4A}",
             tr("Power Saver - Saves energy by reducing your computer's performance where "
                "possible.")},
            {"{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}",
             tr("High Performance - Favours performance, but may use more energy.")}};
}

QString Rules::TaskText(int type) {
    switch (type) {
    case kTaskShutdown:
        return tr("Shutdown the PC");
    case kTaskHibernate:
        return tr("Hibernate the PC");
    case kTaskStandby:
        return tr("Place the PC into standby");
    case kTaskWake:
        return tr("Wake the PC");
    default:
        return tr("Unknown task (%1)").arg(type);
    }
}

QString Rules::TaskIdleText(int type, int idle) {
    // Wake tasks have no idle condition, and an idle of zero or less means there is none.
    if (type == kTaskWake || idle <= 0) {
        return {};
    }
    return tr("If the user has been idle for %1 minutes").arg(idle);
}

// The offset is minutes after midnight: 605 gives "10:05".
QString Rules::TimeText(int offset) {
    return QStringLiteral("%1:%2")
        .arg(offset / 60, 2, 10, QLatin1Char('0'))
        .arg(offset % 60, 2, 10, QLatin1Char('0'));
}

// The checks run in this order, and only the first failure is reported.
QString Rules::CheckTask(const TaskInput& task, const std::set<int>& taken) {
    if (task.offset < 0 || task.offset >= kMinutesPerDay) {
        return tr("The task time must lie between 00:00 and 23:59 (24 hour clock).");
    }
    // type is unsigned, so the only values refused here are those above kTaskWake.
    if (task.type > kTaskWake) {
        return tr("Choose what the task does.");
    }
    // Idle is checked only for tasks that have it: 35 passes, while 37 and 125 fail.
    if (task.type != kTaskWake && (task.idle < 5 || task.idle > 120 || task.idle % 5 != 0)) {
        return tr("The idle time must be 5 to 120 minutes, in steps of 5 minutes.");
    }
    // Per the header, `taken` holds only the other tasks' minutes, so keeping a task at its own
    // time is not a clash.
    if (taken.count(task.offset) != 0) {
        return tr("There is already a task scheduled to run at that time");
    }
    return {};
}

QString Rules::CheckNameAndDescription(const QString& name, const QString& description) {
    const QString rule =
        QStringLiteral("\n") + tr("Valid characters are: 0-9, a-z, A-Z, - and space");
    // Blank checks come before character checks, and the name before the description, so the user
    // fixes one field at a time.
    if (name.trimmed().isEmpty()) {
        return tr("Please enter a name for this Power Scheme");
    }
    if (description.trimmed().isEmpty()) {
        return tr("Please enter a description for this Power Scheme");
    }
    if (!ValidNameText(name)) {
        return tr("Your scheme name contains invalid characters") + rule;
    }
    if (!ValidNameText(description)) {
        return tr("Your scheme description contains invalid characters") + rule;
    }
    return {};
}

QString Rules::CheckStandbyHibernate(std::uint32_t standby, std::uint32_t hibernate, bool battery) {
    const QString source = battery ? tr("Running on batteries") : tr("Plugged in");
    // The range check comes first: either value above its limit refuses the pair without looking
    // at their order.
    if (standby > kFiveHours || hibernate > kSixHours) {
        return tr("%1: the longest time a scheme can hold is 5 hours for standby and 6 hours "
                  "for hibernation.")
            .arg(source);
    }
    // Zero means never, so the order is checked only when both are set. Standby 1800 with
    // hibernate 1800 is refused; hibernate 3600 passes.
    if (standby > 0 && hibernate > 0 && hibernate <= standby) {
        return tr("%1: the PC can only hibernate after it has gone into standby. Choose a "
                  "hibernate time later than the standby time.")
            .arg(source);
    }
    return {};
}

// No selection disables all four buttons; two or more rows allow only removal.
Rules::ListButtons Rules::ButtonsFor(int selected_rows) {
    ListButtons buttons;
    buttons.edit = selected_rows == 1;
    buttons.copy = selected_rows == 1;
    buttons.rename = selected_rows == 1;
    buttons.remove = selected_rows > 0;
    return buttons;
}

std::vector<TComputer*> Rules::PcsUsing(TManagerEngine& engine, std::int32_t scheme_id) {
    std::vector<TComputer*> pcs;
    // A negative ID, such as the -1 of a scheme not yet stored, yields no PCs without scanning.
    if (scheme_id < 0) {
        return pcs;
    }
    for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
        TComputer* pc = engine.Computers().Item(i);
        // Days run from 1 to 7, and the break adds each PC once however many days use the scheme.
        for (int day = 1; day <= 7; ++day) {
            if (pc->DaySchemeID(day) == scheme_id) {
                pcs.push_back(pc);
                break;
            }
        }
    }
    return pcs;
}

QString Rules::DeleteRefusal(TManagerEngine& engine, std::int32_t scheme_id,
                             const QString& scheme_name) {
    const std::vector<TComputer*> pcs = PcsUsing(engine, scheme_id);
    if (pcs.empty()) {
        return {};
    }
    QStringList lines;
    // At most ten PCs are named: with 13 users the message lists ten and then "and 3 more".
    constexpr std::size_t kShown = 10;
    for (std::size_t i = 0; i < pcs.size() && i < kShown; ++i) {
        const TGroupInfo* group = engine.Groups().FindByID(pcs[i]->GroupID());
        lines << (group ? tr("%1 (group %2)").arg(pcs[i]->ComputerName(), group->GroupName())
                        : pcs[i]->ComputerName());
    }
    if (pcs.size() > kShown) {
        lines << tr("and %n more", nullptr, static_cast<int>(pcs.size() - kShown));
    }
    return tr("The power scheme \"%1\" cannot be deleted while PCs use it:").arg(scheme_name) +
           QStringLiteral("\n") + lines.join(QStringLiteral("\n")) + QStringLiteral("\n\n") +
           tr("Give these PCs or their groups another scheme first.");
}

QStringList Rules::MarkPcsForUpdate(TManagerEngine& engine,
                                    const std::set<std::int32_t>& scheme_ids, int* marked) {
    QStringList failures;
    int count = 0;
    for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
        TComputer* pc = engine.Computers().Item(i);
        bool uses = false;
        // The loop stops at the first day whose scheme is in the set.
        for (int day = 1; day <= 7 && !uses; ++day) {
            uses = scheme_ids.count(pc->DaySchemeID(day)) != 0;
        }
        if (!uses) {
            continue;
        }
        // The flag is set before the write. A PC whose Save fails keeps the flag in memory and is
        // reported with its status text instead of being counted.
        pc->SetUpdateReqd(true);
        if (pc->Save()) {
            ++count;
        } else {
            failures << QStringLiteral("%1: %2").arg(pc->ComputerName(), pc->StatusText());
        }
    }
    if (marked) {
        *marked = count;
    }
    return failures;
}

} // namespace glx::ui::schemes
