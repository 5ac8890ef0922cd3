#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <set>
#include <vector>

namespace glx {
class TComputer;
class TManagerEngine;
class TPowerScheme;
class TPowerSchemes;
} // namespace glx

namespace glx::ui::schemes {

// The rules of the scheme windows that need no window: timeout choices, name characters, the
// checks made before anything is kept, and which PCs a scheme reaches.
class Rules {
    Q_DECLARE_TR_FUNCTIONS(SchemeRules)
public:
    // One entry of a time list: its text and its value in seconds (0 = never).
    struct Timeout {
        QString text;
        std::uint32_t seconds = 0;
    };
    static constexpr std::uint32_t kFiveHours = 18000;
    static constexpr std::uint32_t kSixHours = 21600;

    // The fifteen standard choices, one minute to five hours.
    static std::vector<Timeout> StandardTimeouts();
    // The choices above `minimum`, "After 6 hours" when asked, then "Never".
    static std::vector<Timeout> TimeoutList(std::uint32_t minimum, bool six_hours = false);
    // The index of the choice equal to the value, else of the nearest one (the first on a tie).
    static int NearestChoice(const std::vector<Timeout>& list, std::uint32_t seconds);

    // Blank, double quote, comma, hyphen, full stop, digits and the letters A-Z, a-z.
    static bool ValidNameText(const QString& text);

    // The three power plans: their GUID and the caption of their button.
    struct Plan {
        const char* id;
        QString caption;
    };
    static std::vector<Plan> Plans();

    // A task's line in the task list ("Place the PC into standby"), and its idle line (empty for
    // a wake task or no idle time).
    static QString TaskText(int type);
    static QString TaskIdleText(int type, int idle);
    // "hh:mm".
    static QString TimeText(int offset);

    // What the task dialog hands back.
    struct TaskInput {
        std::uint8_t type = 0;
        int offset = 0; // minutes after midnight
        int idle = 5;
        bool repeat = false;
    };
    // Empty when the task can be kept; otherwise why not. `taken` holds the minutes of the
    // scheme's other tasks.
    static QString CheckTask(const TaskInput& task, const std::set<int>& taken);

    // The name and description checks of "Edit Power Settings", in the order they are made;
    // empty when both are fine.
    static QString CheckNameAndDescription(const QString& name, const QString& description);
    // Standby and hibernate after idleness began (seconds, 0 = never): the scheme can only
    // hibernate after it stood by, and no later than the longest choice. Empty when the scheme can
    // hold them.
    static QString CheckStandbyHibernate(std::uint32_t standby, std::uint32_t hibernate,
                                         bool battery);

    // What the buttons of the schemes list and of the task list allow.
    struct ListButtons {
        bool edit = false;
        bool remove = false;
        bool copy = false;
        bool rename = false;
    };
    static ListButtons ButtonsFor(int selected_rows);

    // The PCs that have the scheme on some weekday.
    static std::vector<TComputer*> PcsUsing(TManagerEngine& engine, std::int32_t scheme_id);
    // Why a stored scheme cannot be deleted (its PCs, with their groups); empty when it can.
    static QString DeleteRefusal(TManagerEngine& engine, std::int32_t scheme_id,
                                 const QString& scheme_name);
    // Marks every PC that uses one of the schemes for an update, which goes out at its next
    // contact, and writes the PC. The PCs that could not be written, with the reason.
    static QStringList MarkPcsForUpdate(TManagerEngine& engine,
                                        const std::set<std::int32_t>& scheme_ids,
                                        int* marked = nullptr);
};

} // namespace glx::ui::schemes
