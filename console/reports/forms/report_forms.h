#pragma once

#include "console/data/connection.h"
#include "console/engine/console_settings.h"
#include "console/reports/carbon_factors.h"
#include "console/reports/csv_report.h"
#include "console/reports/render_template.h"
#include "console/reports/report_rows.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QFutureWatcher>
#include <QLocale>
#include <any>
#include <functional>
#include <memory>
#include <vector>

class QChartView;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTreeView;
class QGroupBox;

namespace glx {

// What every report window works with: the store (each refresh opens an attachment of its own on
// a worker thread), the data folder (defaults.ini, Screens.ini, CSVreportFiles) and the locale.
// The conversion factors are read from defaults.ini when a window is made.
struct TReportFormContext {
    TConnectionParams Params;
    QString DataFolder;
    QLocale Locale = QLocale::system();
};

// The rows of a report list: fixed texts per column, the saved days and a sort number (month),
// with the column texts that are computed when a cell is shown (cost, carbon, durations).
class TReportTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class SortKind { Text, Days, Number };
    struct Row {
        QStringList Texts;
        double Days = 0;
        double KgCO2 = -1; // the row's own carbon figure where factors differ by year; -1 none
        int Number = 0;
    };
    struct Column {
        QString Title;
        std::function<QString(const Row&)> Text;
        SortKind Sort = SortKind::Text;
    };
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit TReportTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void SetColumns(std::vector<Column> columns);
    void SetRows(std::vector<Row> rows);
    const std::vector<Row>& Rows() const { return rows_; }
    const std::vector<Column>& Columns() const { return columns_; }
    SortKind SortKindOf(int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Column> columns_;
    std::vector<Row> rows_;
};

// What a refresh brings back from its worker thread: the rows, or why the store could not be read.
struct TQueryOutcome {
    std::any Rows;
    QString Error;
};

// The frame of every report window: heading, optional filter frame ("All records" / "Between
// dates" with two date pickers and "Refresh"), the list with header-click sorting, a progress bar
// with "Cancel" while a refresh runs, and "Print", "CSV" and "Close". A refresh runs its query on
// a worker thread with an attachment of its own; a cancelled or superseded refresh's rows are
// dropped. The window keeps its place in Screens.ini.
class TReportFormBase : public QDialog {
    Q_OBJECT
public:
    ~TReportFormBase() override;

    // Starts a refresh (a running one is superseded).
    void Refresh();
    void CancelRefresh();
    bool Refreshing() const;
    // The report as printed: the template filled from the list in display order.
    TReportDocument PrintDocument() const;
    // The CSV report file of the list in display order.
    virtual TCsvReport CsvReport() const = 0;

    // The parts the tests and the main window look at.
    QTreeView* List() const { return list_; }
    QPushButton* PrintButton() const { return print_; }
    QPushButton* CsvButton() const { return csv_; }
    QPushButton* RefreshButton() const { return refresh_; }
    QPushButton* CancelButton() const { return cancel_; }
    QRadioButton* AllRecords() const { return all_records_; }
    QRadioButton* BetweenDates() const { return between_; }
    QDateEdit* StartDate() const { return start_; }
    QDateEdit* EndDate() const { return end_; }
    QLabel* Heading() const { return heading_; }
    QString LastError() const { return last_error_; }
    TReportPeriod Period() const;
    const TConversionFactors& Factors() const { return factors_; }

    // Shows the print preview (zoom, print, PDF, and the text and CSV export filters).
    void Preview();
    // Asks for a file in CSVreportFiles and writes the CSV report there.
    void SaveCsv();

signals:
    // A refresh finished and the list shows its rows (or the error box was shown).
    void Refreshed();

protected:
    TReportFormBase(const TReportFormContext& context, const QString& screens_section,
                    bool filter_frame, QWidget* parent);
    // Runs on the worker thread: reads the store and returns the rows (any type).
    virtual std::function<std::any()> Query() const = 0;
    // On the user-interface thread: puts the worker's rows into the list.
    virtual void Fill(const std::any& rows) = 0;
    // The printed report's data from the list rows in display order.
    virtual TReportData PrintData(const std::vector<int>& display_order) const = 0;
    // Print and CSV are enabled only while the list has rows, unless this says always.
    virtual bool AlwaysPrintable() const { return false; }
    // The column the list is sorted by after a refresh.
    virtual int DefaultSortColumn() const { return 0; }

    void showEvent(QShowEvent* event) override;
    void done(int result) override;

    // Model rows in the order the list shows them.
    std::vector<int> DisplayOrder() const;
    QWidget* Extra() const { return extra_; } // space above the list for window-specific parts
    QWidget* Side() const { return side_; }   // space beside the list (the monthly chart)

    TReportFormContext context_;
    TConversionFactors factors_;
    TCarbonFactorTable carbon_;
    TReportTableModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QLabel* heading_ = nullptr;

private:
    void Finished();
    void UpdateActions();
    void RestorePlace();
    void SavePlace();

    QString section_;
    QTreeView* list_ = nullptr;
    QGroupBox* filter_ = nullptr;
    QRadioButton* all_records_ = nullptr;
    QRadioButton* between_ = nullptr;
    QDateEdit* start_ = nullptr;
    QDateEdit* end_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* csv_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* extra_ = nullptr;
    QWidget* side_ = nullptr;
    QFutureWatcher<TQueryOutcome>* watcher_ = nullptr;
    int generation_ = 0;
    bool shown_once_ = false;
    QString last_error_;
};

// Hours saved per PC (modes 0 and 1); template "TimeRep", Screens.ini "PC Time".
class THoursReportForm : public TReportFormBase {
    Q_OBJECT
public:
    THoursReportForm(const TReportFormContext& context, TReportMode mode,
                     QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

    std::vector<TPCSavingsRow> rows_;
    TReportMode mode_;
};

// Cost saved (modes 2, 3) or carbon emissions reduced (modes 4, 5) per PC; template "CostRep",
// Screens.ini "PC Cost". Carbon uses the factor of each saving's year where defaults.ini has one.
class TCostReportForm : public THoursReportForm {
    Q_OBJECT
public:
    TCostReportForm(const TReportFormContext& context, TReportMode mode, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

private:
    std::vector<double> kg_; // per row, with the factors by year; empty without them
};

// The PCs suspended by power tasks; template "PCRep", Screens.ini "PC List".
class TPCReportForm : public TReportFormBase {
    Q_OBJECT
public:
    explicit TPCReportForm(const TReportFormContext& context, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

private:
    std::vector<TPCListRow> rows_;
};

// The twelve months of a year with a bar chart beside the table; template "MonthRep",
// Screens.ini "Monthly Breakdown".
class TYearlySummaryReport : public TReportFormBase {
    Q_OBJECT
public:
    TYearlySummaryReport(const TReportFormContext& context, bool power_tasks,
                         QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;
    QSpinBox* YearPicker() const { return year_; }
    QChartView* Chart() const { return chart_; }

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;
    bool AlwaysPrintable() const override { return true; }

private:
    TCsvFormat YearFormat() const;

    bool power_tasks_;
    int year_shown_ = 0;
    TMonthlySavings months_{};
    QSpinBox* year_ = nullptr;
    QChartView* chart_ = nullptr;
};

// Every PC's group and day schemes; template "SchemeRep", Screens.ini "PC Schemes List".
class TPCSchemesReportForm : public TReportFormBase {
    Q_OBJECT
public:
    explicit TPCSchemesReportForm(const TReportFormContext& context, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;
    bool AlwaysPrintable() const override { return true; }
    int DefaultSortColumn() const override { return 1; }

private:
    std::vector<TPCSchemesRow> rows_;
};

// The PCs that did not wake when asked, with when the wake-up went out; template "WakeRep",
// Screens.ini "Wake Report".
class TWakeReportForm : public TReportFormBase {
    Q_OBJECT
public:
    explicit TWakeReportForm(const TReportFormContext& context, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

private:
    std::vector<TFailedWake> Ordered(const std::vector<int>& display_order) const;
    std::vector<TFailedWake> rows_;
};

// The window that edits the three conversion factors of defaults.ini.
class TConversionRatesForm : public QDialog {
    Q_OBJECT
public:
    TConversionRatesForm(const QString& data_folder, const QLocale& locale = QLocale::system(),
                         QWidget* parent = nullptr);
    QLineEdit* CostField() const { return cost_; }
    QLineEdit* WattageField() const { return wattage_; }
    QLineEdit* FactorField() const { return factor_; }
    // The message the last OK showed (empty when it was accepted).
    QString LastMessage() const { return last_message_; }
    // Shows the information box for a failed check; tests replace it.
    std::function<void(const QString&)> Inform;

    void accept() override;

private:
    QString file_;
    QLocale locale_;
    QLineEdit* cost_ = nullptr;
    QLineEdit* wattage_ = nullptr;
    QLineEdit* factor_ = nullptr;
    QString last_message_;
};

} // namespace glx
