#pragma once

#include "console/data/connection.h"
#include "shared/model/datetime.h"

#include <QString>
#include <array>
#include <vector>

namespace glx {

// The figure a report shows, as the report windows are opened: 0 hours saved, 2 cost saved, 4
// carbon emissions reduced; the odd modes count only the events of the console's own power tasks.
enum class TReportMode : int {
    Hours = 0,
    HoursByPowerTasks = 1,
    Cost = 2,
    CostByPowerTasks = 3,
    Carbon = 4,
    CarbonByPowerTasks = 5,
};

inline bool CountsPowerTasksOnly(TReportMode mode) {
    return static_cast<int>(mode) % 2 == 1;
}

// The period of a report: the events that woke between start and end (both at midnight, as the
// date pickers give them). No period (both 0) is every stored event.
struct TReportPeriod {
    TDateTime Start = 0;
    TDateTime End = 0;
    bool Dated() const { return Start != 0 || End != 0; }
};

// One PC's saved time in the hours, cost and carbon reports.
struct TPCSavingsRow {
    qint64 ID = -1;
    QString Computer;
    QString IPAddress;
    double Days = 0;
};

// One PC of the list of PCs suspended by power tasks.
struct TPCListRow {
    qint64 ID = -1;
    QString Computer;
    QString IPAddress;
};

// One PC of the schemes-in-use report: its group and the scheme of each weekday (Monday first), the
// names "None" where there is none or it is not in the store.
struct TPCSchemesRow {
    QString Computer;
    QString Group;
    std::array<QString, 7> Schemes;
};

// The saved days of each month of a year; index 0 is January.
using TMonthlySavings = std::array<double, 12>;

// The saved time per PC for a mode, sorted by computer name without regard to case. Throws
// StoreError when the store cannot be read.
std::vector<TPCSavingsRow> ReadPCSavings(const TConnectionParams& params, TReportMode mode,
                                         const TReportPeriod& period = {});
// The PCs that have power-task events (completed or not) in the period, sorted by name.
std::vector<TPCListRow> ReadPowerTaskPCs(const TConnectionParams& params,
                                         const TReportPeriod& period = {});
// All twelve months of a year (months without events at 0), each event in the month it woke up in.
TMonthlySavings ReadMonthlySavings(const TConnectionParams& params, int year, bool power_tasks);

// Every PC of the store with its group and day schemes, sorted by group name without regard to
// case (then by computer name). The data folder holds the schemes' visible-warnings file. Throws
// StoreError when the store cannot be read.
std::vector<TPCSchemesRow> ReadPCSchemes(const TConnectionParams& params,
                                         const QString& data_folder);

// The sum of the rows' saved days.
double TotalDays(const std::vector<TPCSavingsRow>& rows);

} // namespace glx
