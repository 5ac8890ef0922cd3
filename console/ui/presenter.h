#pragma once

#include "shared/model/datetime.h"

#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstdint>

namespace glx {
class TComputer;
class TRemotePCInfo;
} // namespace glx

namespace glx::ui {

// What the status column reads of a PC and of what the console learned about it on the network.
struct StatusFacts {
    int connect_state = 0; // TComputer::ConnectState
    bool update_reqd = false;
    bool is_installed = false;
    QString status_text;  // the engine's last error or message for the PC
    QString display_text; // StatusDisplayText: the queued / busy wording
    bool older_client = false;
    QString running_version;
    int client_status = 0; // 0 unknown, 1 not installed, 2 not started, 3 running, 4 starting
    int admin_share = 255; // 1 reached, 0 not, 255 not checked
    int responding = 255;  // 1 answered, 0 did not, 255 not known
    bool has_any_scheme = false;
};

enum class StatusImage { None, Busy, Warning };

struct StatusResult {
    QString text;
    StatusImage image = StatusImage::None;
};

// The status text (first rule that applies) and image of a PC.
StatusResult PcStatus(const StatusFacts& facts);
// The facts of a PC; info may be null when the PC was never identified.
StatusFacts FactsOf(const TComputer& pc, const TRemotePCInfo* info);

// What the enabling rules of the commands read of the two lists.
struct SelectionFacts {
    int selected_rows = 0;        // selected rows of the computers list, child rows included
    bool first_installed = false; // the PC of the one selected row has the client installed
    int selected_groups = 0;
    bool default_group_selected = false;
    int list_rows = 0; // top-level rows of the computers list
};

struct ActionStates {
    bool install = false;
    bool remove = false;
    bool delete_pcs = false;
    bool change_scheme = false;
    bool check_now = false;
    bool history = false;
    bool wake = false;
    bool new_group = true;
    bool change_group_scheme = false;
    bool check_group = false;
    bool rename_group = false;
    bool delete_group = false;
};

ActionStates EnabledActions(const SelectionFacts& facts);

// The command captions that follow the number of selected PCs or groups.
enum class CountedCommand {
    Install,
    Remove,
    DeletePc,
    ChangeScheme,
    ChangeGroupScheme,
    DeleteGroup
};
QString CountedText(CountedCommand command, int count);

// The group tree's order: the default group first, then by name without regard to case.
bool GroupLess(const QString& a, bool a_default, const QString& b, bool b_default);

// The columns of the computers list.
enum Column : int { kComputer = 0, kIPAddress, kScheme, kLastConnection, kStatus, kColumnCount };

// What the sort rules compare of a top-level row.
struct SortKey {
    QString name;
    QString ip;
    QString scheme; // today's scheme name, "None" for none
    TDateTime connected = 0;
    QString status;
};
// <0, 0, >0 as a is before, level with or after b in ascending order of the column.
int CompareRows(int column, const SortKey& a, const SortKey& b);

// "Last Connected": for an installed PC the last connection, else when it was found, else
// "Unknown"; "Never" when the client is not installed.
QString LastConnectedText(bool is_installed, TDateTime connected, TDateTime discovered);
// A child row's scheme text: "Monday: Office".
QString DaySchemeText(int day, const QString& scheme_name);
QString DayName(int day); // 1 = Monday
QString DateTimeText(TDateTime value);

// The weekday of a date-time, 1 = Monday .. 7 = Sunday.
int WeekdayOf(TDateTime value);

// Texts of the suspend capability box of the PC properties: the box caption ("Errors",
// "Warnings") and the text; an empty caption hides the box.
struct SuspendReport {
    QString caption;
    QString text;
};
SuspendReport SuspendCapability(bool supports_suspend, std::uint32_t exec_state);

} // namespace glx::ui
