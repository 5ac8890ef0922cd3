/*
 * Drives each report window (hours, cost and carbon, PC list, monthly summary, schemes), the
 * conversion-rates dialog, the placement reader and the backups window against one store that
 * initTestCase creates in a temporary directory. A report test builds a form from Context() or
 * GermanContext(), shows it, and uses WaitForRefresh to wait until the background query has filled
 * the list. It then reads the list column by column through Column and checks the print document
 * and the CSV report against it. Tests that write defaults.ini either use their own temporary data
 * folder or remove the file afterwards, because later windows read the shared folder. The Inform,
 * Confirm and AskCsvFile callbacks are replaced with lambdas that record what they receive or
 * answer for the user.
 */
#include "console/data/backup.h"
#include "console/reports/forms/backups_form.h"
#include "console/reports/forms/report_forms.h"
#include "console/reports/forms/report_rules.h"
#include "console/reports/tests/report_store.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>
#include <QtTest>

namespace glx {

namespace {

// Reads each row's display text for one column from list->model(), in the order that model
// presents. The tests call this after changing the sort indicator, so the result reflects the
// current sorting.
QStringList Column(const QTreeView* list, int column) {
    QStringList texts;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        texts << model->index(row, column).data().toString();
    }
    return texts;
}

// Opening with WriteOnly truncates any existing file, and the QFile closes when it leaves scope,
// so the bytes are on disk before the caller reads them. If the open fails, QVERIFY records the
// failure and returns from this helper only.
void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

// Each report window opened on a small real store (see report_store.h), offscreen.
class ReportFormsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hoursWindowListsSortsAndFilters();
    void costWindowShowsCostOrCarbonAndSortsByDays();
    void pcsWindowListsPowerTaskPCs();
    void monthlyWindowHasTwelveMonthsAndAChart();
    void schemesWindowIsSortedByGroup();
    void cancelledRefreshDropsItsRows();
    void storeErrorsAreKeptAndTheListStays();
    // Qt Test calls this first to build the named rows, then runs conversionChecks once for each
    // row. In each row, field is the index of the field expected to receive the focus: 0 wattage,
    // 1 cost, 2 factor, or -1 when all three values are valid.
    void conversionChecks_data();
    void conversionChecks();
    void newRatesChangeTheFigures();
    void placementIsCorrected_data();
    void placementIsCorrected();
    void placementIsSavedAndRestored();
    void backupsAreMadeListedAndRestoredIntoNewFiles();
    void germanConversionWindowReadsDecimalSigns_data();
    void germanConversionWindowReadsDecimalSigns();
    void badFactorsAreRefusedWithTheirProblem_data();
    void badFactorsAreRefusedWithTheirProblem();
    void schemesWindowListsPCsAToZWithinAGroup();
    void savingACsvShowsProcessingAndWaits();
    void monthlyChartLabelsAndAxisReadAtTheDefaultSize();
    void germanCostWindowAndItsCsvFile();

private:
    // Each call builds a fresh context for the same store file and the same shared data folder
    // under dir_. The UK English locale makes amounts read "£0.81", with "." as the decimal sign.
    TReportFormContext Context() const {
        TReportFormContext context;
        context.Params.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        context.DataFolder = dir_.filePath(QStringLiteral("data"));
        context.Locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
        return context;
    }
    // A second data folder of its own, for windows that must see a defaults.ini of their own.
    TReportFormContext GermanContext(const QString& data_folder) const {
        // Now returns a fixed moment, so the CSV stamp that germanCostWindowAndItsCsvFile compares
        // is predictable.
        TReportFormContext context = Context();
        context.DataFolder = data_folder;
        context.Locale = QLocale(QLocale::German, QLocale::Germany);
        context.Now = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)); };
        return context;
    }
    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it polls, which lets the finished query's
    // result reach the form. If Refreshing is still true after 30 s, the test fails.
    static void WaitForRefresh(TReportFormBase& form) {
        QTRY_VERIFY_WITH_TIMEOUT(!form.Refreshing(), 30000);
    }

    // This directory lives as long as the test object. Every test shares the store and data folder
    // inside it, and both are deleted at the end.
    QTemporaryDir dir_;
};

// Runs once before all tests. It creates the data folder, where the windows keep Screens.ini and
// defaults.ini, and the store that every report test reads. If the store cannot be built, the
// failure message carries the store's own error text.
void ReportFormsTest::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("data"))));
    QString error;
    QVERIFY2(testing::CreateReportStore(dir_.filePath(QStringLiteral("GLX.fdb")), &error),
             qPrintable(error));
}

void ReportFormsTest::hoursWindowListsSortsAndFilters() {
    THoursReportForm form(Context(), TReportMode::Hours);
    QCOMPARE(form.Heading()->text(), QStringLiteral("Total PC Downtime"));
    form.show();
    WaitForRefresh(form);
    QVERIFY2(form.LastError().isEmpty(), qPrintable(form.LastError()));
    // The store holds three PCs, listed here in case-insensitive name order: "alpha" comes before
    // "Bravo", which a plain ordinal comparison would reverse.
    QCOMPARE(Column(form.List(), 0), (QStringList{"alpha", "Bravo", "Lab \"A\", room 1"}));
    QCOMPARE(Column(form.List(), 2), (QStringList{"15 hrs 30 mins", "2 days", "2 days 15 hrs"}));
    QVERIFY(form.PrintButton()->isEnabled());
    QVERIFY(form.CsvButton()->isEnabled());
    // The date fields stay disabled until Between dates is chosen.
    QVERIFY(!form.StartDate()->isEnabled());

    // A click on the name header sorts descending, and the printed report follows the list.
    form.List()->header()->setSortIndicator(0, Qt::DescendingOrder);
    // Changing the sort indicator reorders the list at once, without running a new query.
    QCOMPARE(Column(form.List(), 0).first(), QStringLiteral("Lab \"A\", room 1"));
    const TReportDocument document = form.PrintDocument();
    QCOMPARE(document.Template.Name, QStringLiteral("TimeRep"));
    QStringList printed;
    for (const TPlacedText& text : document.Pages.at(0).Texts) {
        // Takes only the texts placed at left 18 with tops from 184 up to 689 on the first TimeRep
        // page. The test treats that area as the name column's body, so headings and totals are
        // left out.
        if (text.Rect.left() == 18 && text.Rect.top() >= 184 && text.Rect.top() < 689) {
            printed << text.Text;
        }
    }
    QCOMPARE(printed, (QStringList{"Lab \"A\", room 1", "Bravo", "alpha"}));
    // The CSV rows follow the same descending order as the list and the printed page.
    QCOMPARE(form.CsvReport().Rows.first().first(), QStringLiteral("Lab \"A\", room 1"));

    // Between dates refreshes at once; a period without events empties the list and disables
    // Print and CSV.
    form.StartDate()->setDate(QDate(2025, 1, 1));
    form.EndDate()->setDate(QDate(2025, 2, 1));
    // Checking Between dates starts the refresh by itself, so no Refresh click is needed here.
    form.BetweenDates()->setChecked(true);
    QVERIFY(form.StartDate()->isEnabled());
    WaitForRefresh(form);
    QCOMPARE(form.List()->model()->rowCount(), 0);
    QVERIFY(!form.PrintButton()->isEnabled());
    QVERIFY(!form.CsvButton()->isEnabled());
    // While Between dates is already checked, new dates only take effect after a Refresh click. Of
    // the three PCs, only alpha has events in this range.
    form.StartDate()->setDate(QDate(2024, 3, 5));
    form.EndDate()->setDate(QDate(2024, 3, 11));
    form.RefreshButton()->click();
    WaitForRefresh(form);
    QCOMPARE(Column(form.List(), 0), QStringList{"alpha"});
    // Switching back to all records starts another refresh and brings back all three rows.
    form.AllRecords()->setChecked(true);
    WaitForRefresh(form);
    QCOMPARE(form.List()->model()->rowCount(), 3);
}

void ReportFormsTest::costWindowShowsCostOrCarbonAndSortsByDays() {
    TCostReportForm cost(Context(), TReportMode::Cost);
    QCOMPARE(cost.Heading()->text(), QStringLiteral("Total Cost Saved"));
    QCOMPARE(cost.List()->model()->headerData(3, Qt::Horizontal).toString(),
             QStringLiteral("Cost Saved"));
    cost.show();
    WaitForRefresh(cost);
    // Worked with the default rates (275 W, 0.19 per kWh): alpha's 15.5 h is 4.2625 kWh, which
    // costs 0.8099, shown as £0.81. Likewise 48 h gives £2.51 and 63 h gives £3.29.
    QCOMPARE(Column(cost.List(), 3), (QStringList{"£0.81", "£2.51", "£3.29"}));
    cost.List()->header()->setSortIndicator(3, Qt::DescendingOrder);
    // Lab has the most hours, so a descending sort on cost puts it first.
    QCOMPARE(Column(cost.List(), 0).first(), QStringLiteral("Lab \"A\", room 1"));

    TCostReportForm carbon(Context(), TReportMode::CarbonByPowerTasks);
    QCOMPARE(carbon.Heading()->text(),
             QStringLiteral("Carbon Emissions Reduced by Power Tasks Report"));
    carbon.show();
    WaitForRefresh(carbon);
    // Bravo is absent: this mode lists only the two PCs that the PC window also lists.
    QCOMPARE(Column(carbon.List(), 0), (QStringList{"alpha", "Lab \"A\", room 1"}));
    // Worked with factor 0.525: Lab's 63 h at 275 W is 17.325 kWh, and 17.325 × 0.525 = 9.0956,
    // shown as 9.096.
    QCOMPARE(Column(carbon.List(), 3).last(), QStringLiteral("9.096 kgCO2"));
    // The carbon window prints with the same CostRep template as the cost window.
    QCOMPARE(carbon.PrintDocument().Template.Name, QStringLiteral("CostRep"));
}

void ReportFormsTest::pcsWindowListsPowerTaskPCs() {
    TPCReportForm form(Context());
    form.show();
    WaitForRefresh(form);
    QCOMPARE(Column(form.List(), 0), (QStringList{"alpha", "Lab \"A\", room 1"}));
    QCOMPARE(Column(form.List(), 1), (QStringList{"10.0.0.1", "10.0.0.2"}));
    QCOMPARE(form.PrintDocument().Template.Name, QStringLiteral("PCRep"));
}

void ReportFormsTest::monthlyWindowHasTwelveMonthsAndAChart() {
    TYearlySummaryReport form(Context(), false);
    QCOMPARE(form.Heading()->text(), QStringLiteral("Monthly Breakdown - Total Savings"));
    // The year is set before show, so the first refresh already reads that year.
    form.YearPicker()->setValue(2024);
    form.show();
    WaitForRefresh(form);
    QCOMPARE(form.List()->model()->rowCount(), 12);
    QCOMPARE(Column(form.List(), 0).first(), QStringLiteral("January"));
    QCOMPARE(Column(form.List(), 1).mid(0, 3),
             (QStringList{"2 days", "None", "3 days 6 hrs 30 mins"}));
    QVERIFY(form.PrintButton()->isEnabled());
    const auto series = form.Chart()->chart()->series();
    QCOMPARE(series.size(), 1);
    // The single series is cast to QBarSeries. Its first bar set holds one value in hours for each
    // month, so January's 2 days reads 48 and March's 3 days 6 hrs 30 mins reads 78.5.
    const QBarSet* set = static_cast<QBarSeries*>(series.first())->barSets().first();
    QCOMPARE(set->count(), 12);
    // Saved times come back from the store to about a millisecond.
    QVERIFY(qAbs(set->at(0) - 48.0) < 1e-5);
    QVERIFY(qAbs(set->at(2) - 78.5) < 1e-5);

    // A year without events: twelve rows of "None", still printable.
    form.YearPicker()->setValue(2022);
    form.RefreshButton()->click();
    WaitForRefresh(form);
    QCOMPARE(Column(form.List(), 1), QStringList(12, QStringLiteral("None")));
    QVERIFY(form.PrintButton()->isEnabled());
    QCOMPARE(form.PrintDocument().Pages.size(), std::size_t{2});
}

void ReportFormsTest::schemesWindowIsSortedByGroup() {
    TPCSchemesReportForm form(Context());
    form.show();
    WaitForRefresh(form);
    QVERIFY2(form.LastError().isEmpty(), qPrintable(form.LastError()));
    QCOMPARE(form.List()->model()->rowCount(), 4);
    QCOMPARE(form.List()->model()->headerData(8, Qt::Horizontal).toString(),
             QStringLiteral("Sunday"));
    // The group column is compared with a copy sorted case-insensitively, so any pair of rows out
    // of order fails the comparison.
    const QStringList groups = Column(form.List(), 1);
    QStringList sorted = groups;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QCOMPARE(groups, sorted);
    QVERIFY(form.PrintButton()->isEnabled());
}

void ReportFormsTest::cancelledRefreshDropsItsRows() {
    THoursReportForm form(Context(), TReportMode::Hours);
    QSignalSpy refreshed(&form, &TReportFormBase::Refreshed);
    // Refresh runs the query on the global thread pool. Cancel must end Refreshing at once and
    // emit Refreshed exactly once.
    form.Refresh();
    QVERIFY(form.Refreshing());
    QVERIFY(form.CancelButton()->isVisibleTo(&form));
    form.CancelButton()->click();
    QVERIFY(!form.Refreshing());
    QCOMPARE(refreshed.count(), 1);
    // The cancelled query's rows never reach the list.
    QTest::qWait(0);
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(form.List()->model()->rowCount(), 0);
}

void ReportFormsTest::storeErrorsAreKeptAndTheListStays() {
    TReportFormContext context = Context();
    // The store file does not exist. The query's error is kept in LastError, and the list stays
    // empty with Print disabled.
    context.Params.databaseFile = dir_.filePath(QStringLiteral("missing.fdb"));
    TPCReportForm form(context);
    form.Refresh();
    WaitForRefresh(form);
    QVERIFY(!form.LastError().isEmpty());
    QCOMPARE(form.List()->model()->rowCount(), 0);
    QVERIFY(!form.PrintButton()->isEnabled());
}

void ReportFormsTest::conversionChecks_data() {
    QTest::addColumn<QString>("wattage");
    QTest::addColumn<QString>("cost");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("valid") << "275.00"
                           << "0.19"
                           << "0.525" << -1 << "";
    QTest::newRow("zero wattage") << "0"
                                  << "0.19"
                                  << "0.525" << 0 << "Not a valid power value";
    // Wattage, cost and factor are all invalid here. The expected result names only the wattage,
    // because the fields are checked in that order and the first problem is the one reported.
    QTest::newRow("wattage before cost") << "-1"
                                         << "x"
                                         << "0" << 0 << "Not a valid power value";
    QTest::newRow("cost not a number") << "275"
                                       << "abc"
                                       << "0.525" << 1 << "Not a valid unit cost";
    QTest::newRow("negative cost") << "275"
                                   << "-0.1"
                                   << "0.525" << 1 << "Not a valid unit cost";
    QTest::newRow("empty factor") << "275"
                                  << "0.19"
                                  << "" << 2 << "Not a valid conversion factor";
}

// Checks the plain function first, then the dialog with the same input.
void ReportFormsTest::conversionChecks() {
    QFETCH(QString, wattage);
    QFETCH(QString, cost);
    QFETCH(QString, factor);
    QFETCH(int, field);
    QFETCH(QString, message);
    const TConversionCheck check = CheckConversionRates(
        wattage, cost, factor, QLocale(QLocale::English, QLocale::UnitedKingdom));
    QCOMPARE(check.Field, field);
    QCOMPARE(check.Message, message);

    // The window: an invalid field keeps the window open with the focus in that field and
    // writes nothing.
    QTemporaryDir data;
    TConversionRatesForm form(data.path(), QLocale(QLocale::English, QLocale::UnitedKingdom));
    QStringList shown;
    form.Inform = [&shown](const QString& text) { shown << text; };
    form.show();
    form.activateWindow();
    // The dialog must be the active window; otherwise no field could take the focus that the
    // invalid rows wait for.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.WattageField()->setText(wattage);
    form.CostField()->setText(cost);
    form.FactorField()->setText(factor);
    form.accept();
    // defaults.ini is written only when accept() finds all three values valid.
    const bool written = QFile::exists(data.filePath(QStringLiteral("defaults.ini")));
    if (field < 0) {
        QVERIFY(shown.isEmpty());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(written);
    } else {
        QCOMPARE(shown, QStringList{message});
        QVERIFY(form.isVisible());
        QVERIFY(!written);
        // The array follows the same order as the field indices in the data rows.
        QLineEdit* fields[] = {form.WattageField(), form.CostField(), form.FactorField()};
        QTRY_VERIFY(fields[field]->hasFocus());
    }
}

void ReportFormsTest::newRatesChangeTheFigures() {
    const TReportFormContext context = Context();
    TConversionRatesForm rates(context.DataFolder, context.Locale);
    // These are the preset values, shown while the shared data folder has no defaults.ini.
    QCOMPARE(rates.CostField()->text(), QStringLiteral("0.19"));
    QCOMPARE(rates.WattageField()->text(), QStringLiteral("275.00"));
    QCOMPARE(rates.FactorField()->text(), QStringLiteral("0.525"));
    rates.WattageField()->setText(QStringLiteral("100"));
    rates.CostField()->setText(QStringLiteral("1"));
    rates.accept();
    QCOMPARE(rates.result(), int(QDialog::Accepted));
    TCostReportForm cost(context, TReportMode::Cost);
    cost.show();
    WaitForRefresh(cost);
    // 15.5 h at 100 W and 1 per kWh.
    QCOMPARE(Column(cost.List(), 3).first(), QStringLiteral("£1.55"));
    // The rates were saved into the shared data folder. Removing the file gives later tests the
    // presets again.
    QFile::remove(QDir(context.DataFolder).filePath(QStringLiteral("defaults.ini")));
}

void ReportFormsTest::placementIsCorrected_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<int>("state");
    // Each row is read against this design rectangle and a 1280×1024 screen. A stored size below
    // the design size is raised to it, but the design is used instead when the place is also off
    // the screen.
    const QRect design(100, 100, 600, 400);
    QTest::newRow("nothing stored: design") << QByteArray() << design << 0;
    QTest::newRow("stored place") << QByteArray("Width=800\r\nHeight=500\r\nLeft=30\r\nTop=40\r\n")
                                  << QRect(30, 40, 800, 500) << 0;
    QTest::newRow("too narrow") << QByteArray("Width=300\r\nHeight=500\r\nLeft=30\r\nTop=40\r\n")
                                << QRect(30, 40, 600, 500) << 0;
    QTest::newRow("too narrow and off left")
        << QByteArray("Width=300\r\nHeight=500\r\nLeft=-30\r\nTop=40\r\n") << design << 0;
    QTest::newRow("too low and off top")
        << QByteArray("Width=800\r\nHeight=100\r\nLeft=30\r\nTop=-10\r\n") << design << 0;
    QTest::newRow("off left") << QByteArray("Width=800\r\nHeight=500\r\nLeft=-50\r\nTop=40\r\n")
                              << QRect(20, 40, 750, 500) << 0;
    // The size is cut back to the screen edge: 1280 − 500 = 780 wide and 1024 − 400 = 624 high.
    QTest::newRow("past the right and bottom edges")
        << QByteArray("Width=900\r\nHeight=700\r\nLeft=500\r\nTop=400\r\n")
        << QRect(500, 400, 780, 624) << 0;
    // SectionState=2 comes back as state 2 with the design geometry, and the stray Width=1 is
    // ignored.
    QTest::newRow("maximised") << QByteArray("SectionState=2\r\nWidth=1\r\n") << design << 2;
}

void ReportFormsTest::placementIsCorrected() {
    QFETCH(QByteArray, section);
    QFETCH(QRect, expected);
    QFETCH(int, state);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Screens.ini"));
    // The section is written as an INI file with CRLF line ends under a [PC Time] header.
    WriteFile(file, "[PC Time]\r\n" + section);
    const TWindowPlacement placement = RestorePlacement(
        file, QStringLiteral("PC Time"), QRect(100, 100, 600, 400), QRect(0, 0, 1280, 1024));
    QCOMPARE(placement.Geometry, expected);
    QCOMPARE(placement.State, state);
}

void ReportFormsTest::placementIsSavedAndRestored() {
    const TReportFormContext context = Context();
    {
        TPCReportForm form(context);
        form.show();
        WaitForRefresh(form);
        // Within the offscreen screen (800 x 600) and above the design size (760 x 480).
        form.setGeometry(20, 30, 770, 520);
        form.reject();
    }
    const QString screens = QDir(context.DataFolder).filePath(QStringLiteral("Screens.ini"));
    // A tiny design and a very large screen make sure no correction changes what was stored.
    const TWindowPlacement saved = RestorePlacement(screens, QStringLiteral("PC List"),
                                                    QRect(0, 0, 100, 100), QRect(0, 0, 4000, 4000));
    QCOMPARE(saved.Geometry, QRect(20, 30, 770, 520));
    TPCReportForm again(context);
    again.show();
    WaitForRefresh(again);
    QCOMPARE(again.geometry().size(), QSize(770, 520));
}

void ReportFormsTest::backupsAreMadeListedAndRestoredIntoNewFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("program"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(program));
    QVERIFY(QDir().mkpath(data));
    // The backups window reads the store from the program folder and keeps its backups in a folder
    // derived from the data folder.
    QVERIFY(QFile::copy(dir_.filePath(QStringLiteral("GLX.fdb")),
                        QDir(program).filePath(QStringLiteral("GLX.fdb"))));
    TBackupsForm form(program, data);
    QStringList messages;
    QList<bool> errors;
    form.Inform = [&](const QString& text, bool error) {
        messages << text;
        errors << error;
    };
    QCOMPARE(form.List()->topLevelItemCount(), 0);
    QVERIFY(!form.RestoreButton()->isEnabled());
    QSignalSpy done(&form, &TBackupsForm::WorkDone);
    form.BackupButton()->click();
    // A backup can finish before click() returns. The check therefore accepts either that WorkDone
    // has already fired once or that the form is still busy, and then waits for the signal.
    QVERIFY(form.Busy() || done.count() == 1);
    QVERIFY(done.count() == 1 || done.wait(60000));
    QCOMPARE(errors, QList<bool>{false});
    QVERIFY2(messages.first().startsWith(QStringLiteral("The backup GLX_Backup_")),
             qPrintable(messages.first()));
    QCOMPARE(form.List()->topLevelItemCount(), 1);
    const QString name = form.List()->topLevelItem(0)->text(0);
    QVERIFY(name.endsWith(QStringLiteral(".FDB")));
    QVERIFY(!form.List()->topLevelItem(0)->text(1).isEmpty());

    // Declined: nothing happens. Confirmed: a new file with the backup's bytes.
    form.List()->setCurrentItem(form.List()->topLevelItem(0));
    QVERIFY(form.RestoreButton()->isEnabled());
    const QString target = dir.filePath(QStringLiteral("restored.fdb"));
    // If the user declines, RestoreSelected starts no work and creates no file.
    form.Confirm = [](const QString&) { return false; };
    form.RestoreSelected(target);
    QVERIFY(!form.Busy());
    QVERIFY(!QFile::exists(target));
    QStringList questions;
    form.Confirm = [&questions](const QString& question) {
        questions << question;
        return true;
    };
    form.RestoreSelected(target);
    QVERIFY(done.wait(60000));
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions.first().contains(name));
    QCOMPARE(errors.last(), false);
    // A successful restore copies the backup into a new file, so the two file sizes must match.
    QCOMPARE(QFileInfo(target).size(),
             QFileInfo(QDir(TDatabaseBackup::BackupFolder(data)).filePath(name)).size());

    // An existing file is never overwritten, and the message says why.
    form.RestoreSelected(target);
    QVERIFY(done.wait(60000));
    QCOMPARE(errors.last(), true);
    QVERIFY2(messages.last().contains(QStringLiteral("exists already")),
             qPrintable(messages.last()));

    // No store to copy: the error names the folder.
    QVERIFY(QFile::remove(QDir(program).filePath(QStringLiteral("GLX.fdb"))));
    // Calls BackupNow directly; with the store removed, the error message must say there is no
    // database file.
    form.BackupNow();
    QVERIFY(done.wait(60000));
    QCOMPARE(errors.last(), true);
    QVERIFY(messages.last().contains(QStringLiteral("no database file")));
}

// The conversion window in a comma-decimal locale: "0.190" and "0,190" are both 0.19 (never 190),
// and what it writes reads back the same in every report.
void ReportFormsTest::germanConversionWindowReadsDecimalSigns_data() {
    QTest::addColumn<QString>("cost");
    QTest::addColumn<QString>("wattage");
    QTest::addColumn<QString>("first_cost"); // alpha's 15.5 h in the cost window
    // Worked: 15.5 h × 0.275 kW × 0.19 = 0.81. The amount is shown with a no-break space before
    // the euro sign.
    QTest::newRow("comma") << "0,190"
                           << "275" << QStringLiteral("0,81\u00a0€");
    QTest::newRow("full stop is no thousands separator") << "0.190"
                                                         << "275" << QStringLiteral("0,81\u00a0€");
    // Worked: a wattage of 2750 makes 15.5 × 2.75 × 0.19 = 8.09875, which rounds to 8,10.
    QTest::newRow("wattage above a thousand") << "0,19"
                                              << "2750,00" << QStringLiteral("8,10\u00a0€");
}

void ReportFormsTest::germanConversionWindowReadsDecimalSigns() {
    QFETCH(QString, cost);
    QFETCH(QString, wattage);
    QFETCH(QString, first_cost);
    QTemporaryDir data;
    const TReportFormContext context = GermanContext(data.path());
    {
        TConversionRatesForm rates(context.DataFolder, context.Locale);
        // Presets in the locale's form, without thousands separators.
        QCOMPARE(rates.CostField()->text(), QStringLiteral("0,19"));
        QCOMPARE(rates.WattageField()->text(), QStringLiteral("275,00"));
        QCOMPARE(rates.FactorField()->text(), QStringLiteral("0,525"));
        rates.CostField()->setText(cost);
        rates.WattageField()->setText(wattage);
        rates.accept();
        QCOMPARE(rates.LastMessage(), QString());
        QCOMPARE(rates.result(), int(QDialog::Accepted));
    }
    TConversionRatesForm again(context.DataFolder, context.Locale);
    QCOMPARE(again.CostField()->text(), QStringLiteral("0,19"));
    again.accept();
    QCOMPARE(again.LastMessage(), QString());
    TCostReportForm form(context, TReportMode::Cost);
    form.show();
    WaitForRefresh(form);
    QVERIFY2(form.LastError().isEmpty(), qPrintable(form.LastError()));
    QCOMPARE(Column(form.List(), 3).first(), first_cost);
}

// A factor that is no number above zero refuses the windows that need it, with the very words
// glxctl report gives (the one reader's problem lines), instead of figures at the defaults.
void ReportFormsTest::badFactorsAreRefusedWithTheirProblem_data() {
    // Each ini holds one unusable value. Only the start of each problem line is compared; any text
    // after it is not checked.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("problem");
    QTest::newRow("zero wattage") << QByteArray("[Conversions]\nWattagePerPC=0\n")
                                  << "Not a valid power value: WattagePerPC=0 in ";
    QTest::newRow("cost not a number") << QByteArray("[Conversions]\nCostPerKwh=abc\n")
                                       << "Not a valid unit cost: CostPerKwh=abc in ";
    QTest::newRow("zero factor of a year") << QByteArray("[CO2 By Year]\n2024=0\n")
                                           << "Not a valid conversion factor: [CO2 By Year] 2024=0";
}

void ReportFormsTest::badFactorsAreRefusedWithTheirProblem() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, problem);
    QTemporaryDir data;
    const QString file = data.filePath(QStringLiteral("defaults.ini"));
    WriteFile(file, ini);
    const TReportFormContext context = GermanContext(data.path());
    // This reads the factors the way the report windows do, so the problem text they show can be
    // compared with it.
    const TSavingsFactors factors = ReadSavingsFactors(file.toStdString(), context.Locale);
    QCOMPARE(factors.Problems.size(), 1);
    QVERIFY2(factors.Problems.first().startsWith(problem), qPrintable(factors.Problems.first()));

    TCostReportForm cost(context, TReportMode::Cost);
    TCostReportForm carbon(context, TReportMode::Carbon);
    TYearlySummaryReport monthly(context, false);
    monthly.YearPicker()->setValue(2024);
    // A list of base-class pointers lets the same checks run on all three windows that need
    // factors. Each one must name the problem and show no rows.
    for (TReportFormBase* form :
         std::initializer_list<TReportFormBase*>{&cost, &carbon, &monthly}) {
        form->Refresh();
        WaitForRefresh(*form);
        QVERIFY2(form->LastError().contains(factors.Problems.first()),
                 qPrintable(form->LastError()));
        QCOMPARE(form->List()->model()->rowCount(), 0);
    }
    // The hours need no factor and are shown.
    THoursReportForm hours(context, TReportMode::Hours);
    hours.Refresh();
    WaitForRefresh(hours);
    QVERIFY(hours.LastError().isEmpty());
    QCOMPARE(hours.List()->model()->rowCount(), 3);
    // The conversion window shows an unusable value as it stands, so OK refuses it.
    TConversionRatesForm rates(context.DataFolder, context.Locale);
    QStringList shown;
    rates.Inform = [&shown](const QString& text) { shown << text; };
    // Only the unit-cost row checks the dialog. The bad text "abc" is shown as it stands, and OK
    // rejects it with the plain field message.
    if (problem.contains(QStringLiteral("CostPerKwh"))) {
        QCOMPARE(rates.CostField()->text(), QStringLiteral("abc"));
        rates.accept();
        QCOMPARE(shown, QStringList{QStringLiteral("Not a valid unit cost")});
    }
}

void ReportFormsTest::schemesWindowListsPCsAToZWithinAGroup() {
    TPCSchemesReportForm form(Context());
    form.show();
    WaitForRefresh(form);
    // Whatever the list was sorted by before, sorting by group lists each group's PCs A to Z.
    for (Qt::SortOrder before : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        form.List()->sortByColumn(0, before);
        form.List()->sortByColumn(1, Qt::AscendingOrder);
        const QStringList groups = Column(form.List(), 1);
        const QStringList names = Column(form.List(), 0);
        QCOMPARE(names.size(), 4);
        for (int row = 1; row < names.size(); ++row) {
            if (groups[row] == groups[row - 1]) {
                QVERIFY2(names[row - 1].compare(names[row], Qt::CaseInsensitive) < 0,
                         qPrintable(names.join(QLatin1Char('|'))));
            }
        }
    }
}

void ReportFormsTest::savingACsvShowsProcessingAndWaits() {
    QTemporaryDir data;
    TReportFormContext context = GermanContext(data.path());
    // CsvProgressMs keeps the progress dialog up for at least 600 ms, so the 200 ms timer fires
    // while SaveCsv is still running. The timer can only fire if SaveCsv processes events during
    // that wait.
    context.CsvProgressMs = 600;
    THoursReportForm form(context, TReportMode::Hours);
    form.show();
    WaitForRefresh(form);
    const QString target = data.filePath(QStringLiteral("out/GLX_HoursSaved.CSV"));
    QString proposed;
    form.AskCsvFile = [&](const QString& name) {
        proposed = name;
        return target;
    };
    QStringList told;
    form.Inform = [&told](const QString& text) { told << text; };
    bool processing_seen = false;
    bool window_disabled = false;
    QTimer::singleShot(200, &form, [&] {
        for (QProgressDialog* progress : form.findChildren<QProgressDialog*>()) {
            processing_seen = processing_seen ||
                              (progress->isVisible() && progress->labelText() == "Processing ...");
        }
        window_disabled = !form.List()->isEnabled();
    });
    QElapsedTimer timer;
    timer.start();
    form.SaveCsv();
    QVERIFY(timer.elapsed() >= context.CsvProgressMs);
    QVERIFY(processing_seen);
    QVERIFY(window_disabled);
    QVERIFY(form.isEnabled());
    // The proposed name places the file in a CSVreportFiles folder. The lambda returns a different
    // target, and that target is where the file is written.
    QVERIFY(proposed.endsWith(QStringLiteral("CSVreportFiles/GLX_HoursSaved.CSV")));
    QVERIFY(QFile::exists(target));
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().startsWith(
        QStringLiteral("Your CSV report has been stored in filename: GLX_HoursSaved.CSV\r")));

    // Cancelling the save dialog writes nothing and says so.
    form.AskCsvFile = [](const QString&) { return QString(); };
    form.SaveCsv();
    QCOMPARE(told.last(),
             QStringLiteral("You have not selected a filename,\rCSV output is not possible."));
}

void ReportFormsTest::monthlyChartLabelsAndAxisReadAtTheDefaultSize() {
    // Uses the shared data folder, so the chart is built with the preset factors.
    TYearlySummaryReport form(GermanContext(dir_.filePath(QStringLiteral("data"))), false);
    form.YearPicker()->setValue(2024);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    WaitForRefresh(form);
    // Collects the visible text items in the chart's scene after processing pending events, so the
    // chart's latest layout is what gets read.
    auto texts = [&form] {
        QApplication::processEvents();
        QStringList found;
        for (QGraphicsItem* item : form.Chart()->scene()->items()) {
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible()) {
                found << text->toPlainText();
            }
        }
        return found;
    };
    // Once the chart has settled, every month's label is drawn whole.
    auto whole = [&texts] {
        const QStringList shown = texts();
        for (int month = 1; month <= 12; ++month) {
            // Each month must appear as the first three letters of MonthName. Any label cut short
            // with "..." or the ellipsis character fails the check.
            if (!shown.contains(MonthName(month).left(3))) {
                return false;
            }
        }
        return std::none_of(shown.begin(), shown.end(), [](const QString& text) {
            return text.contains(QStringLiteral("...")) || text.contains(QChar(0x2026));
        });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(whole(), qPrintable(texts().join(QLatin1Char('|'))), 5000);
    // An empty year: the hours axis still has a scale whose labels all differ.
    form.YearPicker()->setValue(2022);
    form.RefreshButton()->click();
    WaitForRefresh(form);
    const auto axes = form.Chart()->chart()->axes(Qt::Vertical);
    QCOMPARE(axes.size(), 1);
    const auto* y = static_cast<QValueAxis*>(axes.first());
    QVERIFY(y->max() > y->min());
    QStringList labels;
    for (int tick = 0; tick < y->tickCount(); ++tick) {
        // Rebuilds each tick label with the axis's own format at evenly spaced values. If the
        // range were too small, two labels would print alike and the set of labels would shrink.
        labels << QString::asprintf(qPrintable(y->labelFormat()),
                                    y->min() + tick * (y->max() - y->min()) / (y->tickCount() - 1));
    }
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    // The printed chart too: no "1e-09" on its scale.
    const TChartScale scale = ChartScale(0);
    QCOMPARE(scale.Label(scale.Top), QStringLiteral("4"));
}

// The cost window in German: the amounts in the locale's currency form and its CSV file with the
// currency sign in the heading, ";" between the fields and "," as the decimal sign.
void ReportFormsTest::germanCostWindowAndItsCsvFile() {
    QTemporaryDir data;
    TCostReportForm form(GermanContext(data.path()), TReportMode::Cost);
    form.show();
    WaitForRefresh(form);
    QCOMPARE(Column(form.List(), 3), (QStringList{"0,81\u00a0€", "2,51\u00a0€", "3,29\u00a0€"}));
    const TCsvReport report = form.CsvReport();
    QCOMPARE(report.Headings.last(), QStringLiteral("Cost savings (€)"));
    QCOMPARE(report.Separator, QLatin1Char(';'));
    // The CSV amount has no currency sign; the heading carries it instead.
    QCOMPARE(report.Rows.first().last(), QStringLiteral("0,81"));
    // The stamp comes from the context's fixed Now, formatted in the German short style.
    QCOMPARE(report.Stamp, QStringLiteral("01.05.24 10:20:30"));
}

} // namespace glx

// QTEST_MAIN creates the application and runs the private slots in the order they are declared.
// The .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(glx::ReportFormsTest)
#include "report_forms_test.moc"
