#pragma once

#include "console/data/connection.h"
#include "console/engine/console_settings.h"
#include "console/reports/carbon_factors.h"
#include "console/reports/csv_report.h"
#include "console/reports/forms/report_table_model.h"
#include "console/reports/render_template.h"
#include "console/reports/report_rows.h"

#include <QDateTime>
#include <QDialog>
#include <QFutureWatcher>
#include <QLocale>
#include <any>
#include <functional>
#include <vector>

class QDateEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace glx {

// What every report window works with: the store (each refresh opens an attachment of its own on
// a worker thread), the data folder (defaults.ini, Screens.ini, CSVreportFiles) and the locale.
// The conversion factors are read from defaults.ini when a window is made.
struct TReportFormContext {
    TConnectionParams Params;
    QString DataFolder;
    QLocale Locale = QLocale::system();
    // The clock the windows read: the default dates and year, the time stamp of printed and CSV
    // reports, and how long the CSV progress stays up.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // Saving a CSV file keeps "Processing ..." on screen at least this long after writing began.
    int CsvProgressMs = 3000;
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
    // Asks for a file in CSVreportFiles and writes the CSV report there, showing "Processing ..."
    // for at least the context's CsvProgressMs.
    void SaveCsv();
    // The save dialog (given the proposed path; empty when cancelled) and the information box at
    // the window's corner; tests replace them.
    std::function<QString(const QString& proposed)> AskCsvFile;
    std::function<void(const QString&)> Inform;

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
    // The window's figures are made with the conversion factors: bad factors refuse a refresh.
    virtual bool UsesFactors() const { return false; }
    // The column the list is sorted by after a refresh.
    virtual int DefaultSortColumn() const { return 0; }

    void showEvent(QShowEvent* event) override;
    void done(int result) override;

    // Model rows in the order the list shows them.
    std::vector<int> DisplayOrder() const;
    QWidget* Extra() const { return extra_; } // space above the list for window-specific parts
    QWidget* Side() const { return side_; }   // space beside the list (the monthly chart)

    TReportFormContext context_;
    TSavingsFactors savings_;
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

} // namespace glx
