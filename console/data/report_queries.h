#pragma once

#include "console/data/connection.h"
#include "shared/model/datetime.h"

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <vector>

namespace glx {

// The saved days of the selected events: each event's wake time minus its sleep time, where an
// event whose wake is recorded before its sleep saves nothing (0) instead of taking time off.
QString SavedDaysSum();

// Base of the savings queries of the reports: an attachment of its own made from the console's
// connection parameters, the statement built line by line, and the date filter's condition lines.
// Every figure is a number of days. Database errors are not caught here: Run throws StoreError and
// the calling window shows it.
class TQueryBrowser {
public:
    TQueryBrowser() = default;
    virtual ~TQueryBrowser() = default;
    TQueryBrowser(const TQueryBrowser&) = delete;
    TQueryBrowser& operator=(const TQueryBrowser&) = delete;

    // Takes the console's connection parameters for the query's own attachment.
    void Connect(const TConnectionParams& main);
    // Adds the condition on the wake time: both given ("BETWEEN"), only start (">="), or only end
    // ("<="); 0 means not given, and nothing is added when neither is. Sets the rebuild flag.
    void AddDateFilter(TDateTime start, TDateTime end);

    // Clears the statement and writes the query's own, ending with the condition lines.
    virtual void BuildSQL() = 0;
    // Builds the statement when the conditions changed or it is empty, then executes it.
    virtual void Run();

    bool Eof() const { return position_ >= rows_.size(); }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    void Next() {
        if (!Eof()) {
            ++position_;
        }
    }

    // The statement text: its lines joined with line breaks; the values are bound.
    QString SQLText() const { return sql_lines_.join(QLatin1Char('\n')); }
    const QStringList& SQLLines() const { return sql_lines_; }
    const QStringList& ConditionLines() const { return condition_lines_; }

protected:
    // Appends a statement line with the values its marks take.
    void AddLine(const QString& line, const QVariantList& binds = {});
    void AddConditionLines();
    void ClearSQL();
    // Executes the built statement and keeps its rows.
    void Execute();
    QVariant Field(const char* name) const;
    double DaysField(const char* name) const;

    bool rebuild_ = false;

private:
    QStringList sql_lines_;
    QVariantList sql_binds_;
    QStringList condition_lines_;
    QVariantList condition_binds_;
    std::unique_ptr<DbConnection> connection_;
    std::vector<QSqlRecord> rows_;
    std::size_t position_ = 0;
};

// The saved time per PC: report types 0 to 5, the odd ones counting only the events of the
// console's own power tasks and commands (action types 0, 1, 2, 8, 9).
class TTimeQueryBrowser : public TQueryBrowser {
public:
    int ReportType() const { return report_type_; }
    // Rebuilds the statement at once.
    void SetReportType(int type);
    void BuildSQL() override;

    QString Computer() const { return Field("COMPUTER").toString().trimmed(); }
    QString IPAddress() const { return Field("IPADDRESS").toString().trimmed(); }
    qint64 ID() const { return Field("ID").toLongLong(); }
    double Dur() const { return DaysField("DUR"); }

private:
    int report_type_ = 0;
};

// The PCs that have events of the console's power tasks (completed or not).
class TPCQueryBrowser : public TQueryBrowser {
public:
    void BuildSQL() override;

    QString Computer() const { return Field("COMPUTER").toString().trimmed(); }
    QString IPAddress() const { return Field("IPADDRESS").toString().trimmed(); }
    qint64 ID() const { return Field("ID").toLongLong(); }
};

// The two totals of one PC: all saved time and the time saved by power tasks.
class TSinglePCQuery : public TQueryBrowser {
public:
    void BuildSQL() override;
    // Runs both statements for the PC; a total without events stays 0.
    void Fetch(qint64 computer_id);

    qint64 ComputerID() const { return computer_id_; }
    double TotalSaved() const { return total_saved_; }
    double PowerTasksSaved() const { return power_tasks_saved_; }

private:
    qint64 computer_id_ = -1;
    double total_saved_ = 0;
    double power_tasks_saved_ = 0;
};

// The saved time per month of a year (each event counts in the month it woke up in); report type
// 2 when made, the odd types counting only power-task events.
class TYearlySummaryQuery : public TQueryBrowser {
public:
    explicit TYearlySummaryQuery(int current_year) : year_(current_year) {}

    int Year() const { return year_; }
    void SetYear(int year);
    int ReportType() const { return report_type_; }
    void SetReportType(int type);
    void BuildSQL() override;

    int YearValue() const { return Field("YEARVALUE").toInt(); }
    int MonthValue() const { return Field("MONTHVALUE").toInt(); }
    double DurTotal() const { return DaysField("DURTOTAL"); }

private:
    int year_;
    int report_type_ = 2;
};

} // namespace glx
