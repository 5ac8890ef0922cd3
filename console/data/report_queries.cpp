/*
 * Builds and runs the savings queries of the reports over the power events. Each subclass writes
 * its statement line by line into the base's lists, with values bound to its marks, and appends
 * the date-filter condition lines the caller added. The base executes it in a transaction on its
 * own attachment and keeps every row in memory, for a cursor read through Eof, Next and the field
 * getters. Run rebuilds only when the filter changed or nothing is built yet. Execute throws
 * StoreError when Connect was not called or the statement fails.
 */
#include "console/data/report_queries.h"

#include <QSqlQuery>
#include <cmath>

namespace glx {

namespace {

// The action types of the console's own power tasks and commands.
const QString kPowerTaskTypes = QStringLiteral("(0,1,2, 8, 9)");

// The odd report types count only power-task events: type 3 gives 1 and type 4 gives 0.
bool CountsPowerTasksOnly(int report_type) {
    return report_type % 2 == 1;
}

} // namespace

// In the store, the difference of two timestamps is in days with a fraction, so twelve hours is
// 0.5. The CASE keeps equal or reversed pairs at 0.
QString SavedDaysSum() {
    return QStringLiteral("SUM(CASE WHEN PwrEvents.WakeDateTime > PwrEvents.SleepDateTime THEN "
                          "PwrEvents.WakeDateTime - PwrEvents.SleepDateTime ELSE 0 END)");
}

void TQueryBrowser::Connect(const TConnectionParams& main) {
    connection_ = std::make_unique<DbConnection>(main);
}

// The condition lines and their values are kept apart from the statement so that every BuildSQL
// can append them again. A second call appends a second condition, and both then apply.
void TQueryBrowser::AddDateFilter(TDateTime start, TDateTime end) {
    if (start == 0 && end == 0) {
        return;
    }
    if (start != 0 && end != 0) {
        condition_lines_.append(QStringLiteral("AND PWREVENTS.WAKEDATETIME BETWEEN ? AND ?"));
        condition_binds_.append(TimestampValue(start));
        condition_binds_.append(TimestampValue(end));
    } else if (start != 0) {
        condition_lines_.append(QStringLiteral("AND PWREVENTS.WAKEDATETIME >= ?"));
        condition_binds_.append(TimestampValue(start));
    } else {
        condition_lines_.append(QStringLiteral("AND PWREVENTS.WAKEDATETIME <= ?"));
        condition_binds_.append(TimestampValue(end));
    }
    // A later Run sees this flag and rebuilds, so the new condition is included.
    rebuild_ = true;
}

void TQueryBrowser::ClearSQL() {
    sql_lines_.clear();
    sql_binds_.clear();
}

// Values are appended in the order of the calls, so the calls must follow the order of the ? marks
// in the joined text.
void TQueryBrowser::AddLine(const QString& line, const QVariantList& binds) {
    sql_lines_.append(line);
    sql_binds_.append(binds);
}

void TQueryBrowser::AddConditionLines() {
    sql_lines_.append(condition_lines_);
    sql_binds_.append(condition_binds_);
}

// When the flag is clear and a statement exists, the statement built earlier is executed as it
// stands.
void TQueryBrowser::Run() {
    if (rebuild_ || sql_lines_.isEmpty()) {
        BuildSQL();
        rebuild_ = false;
    }
    Execute();
}

// The rows are cleared before the connection check, so a failed run leaves an empty cursor at
// position 0.
void TQueryBrowser::Execute() {
    rows_.clear();
    position_ = 0;
    if (!connection_) {
        throw StoreError(QStringLiteral("The query has no connection"));
    }
    const SqlStatement statement{SQLText(), sql_binds_};
    const bool ok = connection_->InTransaction([&](QSqlDatabase& db) {
        // The body starts from no rows each time it runs, so only the rows of this execution are
        // kept.
        rows_.clear();
        QSqlQuery query(db);
        // The rows are read once, in order, into rows_, so the query is made forward-only.
        query.setForwardOnly(true);
        if (!ExecStatement(query, statement)) {
            return connection_->Fail(query.lastError());
        }
        while (query.next()) {
            rows_.push_back(query.record());
        }
        return true;
    });
    if (!ok) {
        throw StoreError(connection_->LastError());
    }
}

// Past the last row this gives a null QVariant. Unquoted aliases come back in upper case, so "as
// Dur" is read as "DUR".
QVariant TQueryBrowser::Field(const char* name) const {
    return Eof() ? QVariant() : rows_[position_].value(QLatin1String(name));
}

double TQueryBrowser::DaysField(const char* name) const {
    // Example: 13 hrs 20 mins is 48000 s, or 0.5555555… days. Cut to 0.555555555, that is
    // 47999.999952 s, which rounds back to 48000 s.
    const QVariant value = Field(name);
    // A SUM over no matching events is null, and it is read as 0 days.
    if (value.isNull()) {
        return 0.0;
    }
    // The store gives each event's difference in days to nine decimals, cut off, so a sum of many
    // events falls short by milliseconds and "13 hrs 20 mins" would read "13 hrs 19 mins 59 secs".
    // Saved times are kept to the second.
    return std::round(value.toDouble() * kSecondsPerDay) / kSecondsPerDay;
}

// The statement is built here rather than by setting the flag, so a Run afterwards executes it
// without building it again.
void TTimeQueryBrowser::SetReportType(int type) {
    report_type_ = type;
    BuildSQL();
}

// The events are summed per PC first and then joined to their PCs: the same rows as summing over
// the join grouped by name, address and ID (the ID is the key), without sorting every event.
void TTimeQueryBrowser::BuildSQL() {
    // The inner select sums the events per ComputerID. The inner join then drops PCs that have no
    // matching events.
    ClearSQL();
    AddLine(QStringLiteral(
        "SELECT Computers.Computer, Computers.IPAddress, Computers.ID, Saved.Dur FROM Computers"));
    AddLine(QStringLiteral("INNER JOIN (SELECT PWREvents.ComputerID, ") + SavedDaysSum() +
            QStringLiteral(" as Dur"));
    AddLine(QStringLiteral("FROM PWREvents"));
    // Report types 1, 3 and 5 restrict the events to power tasks. Completed events are required in
    // both branches.
    if (CountsPowerTasksOnly(report_type_)) {
        AddLine(QStringLiteral("WHERE (PWREvents.ActionType in ") + kPowerTaskTypes +
                QStringLiteral(") and (PWREvents.completed=1)"));
    } else {
        AddLine(QStringLiteral("WHERE PWREvents.completed=1"));
    }
    // The date conditions start with AND, so they sit inside the inner select's WHERE, before its
    // GROUP BY.
    AddConditionLines();
    AddLine(QStringLiteral(
        "GROUP BY PWREvents.ComputerID) Saved on (Saved.ComputerID = Computers.ID)"));
}

// Each PC once when it has a power-task event: the same rows as the distinct join, found through
// the PC's own events instead of sorting all of them.
void TPCQueryBrowser::BuildSQL() {
    ClearSQL();
    AddLine(QStringLiteral("SELECT Computers.Computer, Computers.IPAddress, Computers.ID"));
    AddLine(QStringLiteral("FROM Computers"));
    // The EXISTS is closed only after the condition lines, so the date filter limits the events
    // that are tested and not the PCs.
    AddLine(QStringLiteral("WHERE EXISTS (SELECT 1 FROM PWREvents WHERE (PWREvents.ComputerID = "
                           "Computers.ID)"));
    AddLine(QStringLiteral("AND (PWREvents.ActionType in ") + kPowerTaskTypes + QLatin1Char(')'));
    AddConditionLines();
    AddLine(QStringLiteral(")"));
}

// The statement has no GROUP BY, so it gives one row. The PC ID is bound as the only value before
// the conditions.
void TSinglePCQuery::BuildSQL() {
    ClearSQL();
    AddLine(QStringLiteral("SELECT ") + SavedDaysSum() + QStringLiteral(" as Dur"));
    AddLine(QStringLiteral("FROM PWREvents WHERE (PWREvents.Completed = 1) AND "
                           "(PWREvents.ComputerID = ?)"),
            {computer_id_});
    AddConditionLines();
}

// The statements are built and executed here directly rather than through Run. Clearing the flag
// means a later Run without a new filter executes the power-task statement that is left built.
void TSinglePCQuery::Fetch(qint64 computer_id) {
    computer_id_ = computer_id;
    total_saved_ = 0;
    power_tasks_saved_ = 0;
    BuildSQL();
    rebuild_ = false;
    Execute();
    // An aggregate without GROUP BY gives a row even when the PC has no events. Its null sum is
    // then read as 0.
    if (!Eof()) {
        total_saved_ = DaysField("DUR");
    }
    ClearSQL();
    AddLine(QStringLiteral("SELECT ") + SavedDaysSum() + QStringLiteral(" as ForcedDur"));
    AddLine(QStringLiteral("FROM PWREvents WHERE (PWREvents.Completed = 1) AND "
                           "(PWREvents.ComputerID = ?)"),
            {computer_id_});
    // The same action types as kPowerTaskTypes, written out in the text.
    AddLine(QStringLiteral("AND PWREvents.ActionType in (0, 1, 2, 8, 9)"));
    AddConditionLines();
    Execute();
    if (!Eof()) {
        power_tasks_saved_ = DaysField("FORCEDDUR");
    }
}

// Only a real change sets the flag, so setting the same year again keeps the built statement.
void TYearlySummaryQuery::SetYear(int year) {
    if (year != year_) {
        year_ = year;
        rebuild_ = true;
    }
}

void TYearlySummaryQuery::SetReportType(int type) {
    if (type != report_type_) {
        report_type_ = type;
        rebuild_ = true;
    }
}

// Events are grouped by the year and month of their wake time. A month without matching events has
// no row. The year's value is bound once, at the WHERE line.
void TYearlySummaryQuery::BuildSQL() {
    ClearSQL();
    AddLine(QStringLiteral("SELECT EXTRACT(YEAR FROM PwrEvents.WakeDateTime) as YearValue,"));
    AddLine(QStringLiteral("       EXTRACT( MONTH FROM PwrEvents.WakeDateTime) as MonthValue,"));
    AddLine(QStringLiteral("       ") + SavedDaysSum() + QStringLiteral(" as DurTotal"));
    AddLine(QStringLiteral("FROM PwrEvents"));
    AddLine(QStringLiteral("WHERE EXTRACT(YEAR FROM PWREVENTS.WAKEDATETIME) = ?"), {year_});
    if (CountsPowerTasksOnly(report_type_)) {
        AddLine(QStringLiteral("AND (PWREvents.ActionType in ") + kPowerTaskTypes +
                QStringLiteral(") and (PWREvents.Completed = 1)"));
    } else {
        AddLine(QStringLiteral("AND (PWREvents.Completed = 1)"));
    }
    AddConditionLines();
    AddLine(QStringLiteral("GROUP BY EXTRACT(YEAR FROM PwrEvents.WakeDateTime) , EXTRACT(MONTH "
                           "FROM PwrEvents.WakeDateTime)"));
}

} // namespace glx
