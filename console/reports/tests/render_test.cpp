/*
 * Tests the report pipeline from data to output. The ReportData functions build the data,
 * LayoutReport places it on pages of a named ReportTemplate, and the results are painted with
 * PaintReportPage, exported as text or CSV with ExportReportText, or written to PDF with
 * WriteReportPdf. The helpers in the anonymous namespace fix the locale and the clock so that
 * printed dates and numbers don't change between runs. They also generate numbered PC rows and
 * inspect results either by the prefix of placed texts or by non-white pixels in an image. Each
 * slot checks one stage through the pages and placed texts that LayoutReport returns.
 */
#include "console/reports/render_data.h"
#include "console/reports/render_export.h"
#include "console/reports/render_template.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest>

namespace glx {
namespace {

// Fixes the UK English locale and the print time, so dates print day first and the header's print
// stamp is the same on every run.
TCsvFormat Format() {
    TCsvFormat format;
    format.Locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    format.Now = QDateTime(QDate(2024, 3, 12), QTime(9, 30));
    return format;
}

// Names are padded to two digits (pc01, pc02, …) and addresses are numbered the same way, with
// every row saving the same days; the common "pc" prefix lets TextsStarting count the placed row
// texts.
std::vector<TPCSavingsRow> SavingsRows(int count, double days) {
    std::vector<TPCSavingsRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({i + 1, QStringLiteral("pc%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                        QStringLiteral("10.0.0.%1").arg(i + 1), days});
    }
    return rows;
}

// The time and cost reports get one saved day per PC, the PC list copies ID, name and address, and
// any other name gets scheme rows with an empty group and empty schemes. MonthRep data is not
// built here; callers use MonthReportData for it.
TReportData DataFor(const QString& name, int rows) {
    const TCsvFormat format = Format();
    if (name == QLatin1String("TimeRep")) {
        return HoursReportData(SavingsRows(rows, 1.0), false, {}, format);
    }
    if (name == QLatin1String("CostRep")) {
        return CostReportData(SavingsRows(rows, 1.0), TReportMode::Cost, {}, format);
    }
    if (name == QLatin1String("PCRep")) {
        std::vector<TPCListRow> list;
        for (const TPCSavingsRow& row : SavingsRows(rows, 0)) {
            list.push_back({row.ID, row.Computer, row.IPAddress});
        }
        return PCReportData(list, {}, format);
    }
    std::vector<TPCSchemesRow> schemes;
    for (const TPCSavingsRow& row : SavingsRows(rows, 0)) {
        schemes.push_back({row.Computer, QString(), {}});
    }
    return SchemeReportData(schemes, format);
}

// The texts of a page that start with the prefix.
QStringList TextsStarting(const TReportPage& page, const QString& prefix) {
    QStringList texts;
    for (const TPlacedText& text : page.Texts) {
        if (text.Text.startsWith(prefix)) {
            texts << text.Text;
        }
    }
    return texts;
}

// True when some pixel of the area is not white.
bool Inked(const QImage& image, const QRect& area) {
    // QRect's bottom and right are inclusive, so the loops cover every pixel of the area; the
    // first non-white pixel ends the scan.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::white)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Qt Test runs the private slots in declaration order, and each X_data slot supplies the rows for
// its slot X through QFETCH.
class ReportRenderTest : public QObject {
    Q_OBJECT

private slots:
    void bandsSitWhereTheLayoutsPutThem_data();
    void bandsSitWhereTheLayoutsPutThem();
    void pageBreaksAndRunningCounts_data();
    void pageBreaksAndRunningCounts();
    void runningTotalsAndPageNumbersAcrossPages();
    void costAndCarbonTitlesAndTotals_data();
    void costAndCarbonTitlesAndTotals();
    void monthlyReportHasTwelveRowsAndAChartPage();
    void variablesMatchWithoutCase();
    void paintsRowsOnlyWhereThereAreRows();
    void exportsTextAndCsv();
    void writesAPdfPerOrientation();
    void csvExportKeepsFormulasAsText();
    void chartScaleLabelsAllDiffer_data();
    void chartScaleLabelsAllDiffer();
    void aLongGroupNameIsPrintedWhole();
};

// Landscape layouts are 1071 units wide and the portrait PC list 757; the scheme layout has a
// lower header, a later data band and 32-unit rows instead of 36.
void ReportRenderTest::bandsSitWhereTheLayoutsPutThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("headerTop");
    QTest::addColumn<double>("dataTop");
    QTest::addColumn<double>("dataHeight");
    QTest::addColumn<QList<double>>("columns");
    QTest::addColumn<QList<double>>("footerColumns");
    QTest::newRow("TimeRep") << "TimeRep" << 1071.0 << 48.0 << 184.0 << 36.0
                             << QList<double>{18, 363, 708} << QList<double>{18, 114, 714};
    QTest::newRow("CostRep") << "CostRep" << 1071.0 << 48.0 << 184.0 << 36.0
                             << QList<double>{18, 363, 708} << QList<double>{18, 114, 358, 703};
    QTest::newRow("MonthRep") << "MonthRep" << 1071.0 << 48.0 << 184.0 << 36.0
                              << QList<double>{18, 227, 522, 767}
                              << QList<double>{18, 226, 521, 766};
    QTest::newRow("PCRep") << "PCRep" << 757.0 << 48.0 << 184.0 << 36.0 << QList<double>{22, 367}
                           << QList<double>{22, 118};
    QTest::newRow("SchemeRep") << "SchemeRep" << 1071.0 << 52.0 << 192.0 << 32.0
                               << QList<double>{20, 187, 302, 410, 516, 621, 730, 839, 946}
                               << QList<double>{18, 114};
}

// For two rows, pc01 must sit at the first data column inside the first band and pc02 exactly one
// band height lower. The 20-high "Running total:" memo is centred in the footer band, so its top
// is FooterTop plus half of the footer height left over.
void ReportRenderTest::bandsSitWhereTheLayoutsPutThem() {
    QFETCH(QString, name);
    QFETCH(double, width);
    QFETCH(double, headerTop);
    QFETCH(double, dataTop);
    QFETCH(double, dataHeight);
    QFETCH(QList<double>, columns);
    QFETCH(QList<double>, footerColumns);
    const TReportTemplate layout = ReportTemplate(name);
    QCOMPARE(layout.Name, name);
    QCOMPARE(layout.PageWidth, width);
    QCOMPARE(layout.PageHeader.Top, headerTop);
    QCOMPARE(layout.Data.Top, dataTop);
    QCOMPARE(layout.Data.Height, dataHeight);
    QList<double> data_x;
    for (const TReportMemo& memo : layout.Data.Memos) {
        data_x << memo.X;
        // Every data memo is one 20-unit line tall, which the in-band and centring checks below
        // rely on.
        QCOMPARE(memo.Height, 20.0);
    }
    QCOMPARE(data_x, columns);
    QList<double> footer_x;
    for (const TReportMemo& memo : layout.PageFooter.Memos) {
        footer_x << memo.X;
    }
    QCOMPARE(footer_x, footerColumns);

    // Laid out: the title at the header's top, the first row at the data band, the second one
    // band lower, the footer at the page's foot.
    const bool monthly = name == QLatin1String("MonthRep");
    // An all-zero year still yields twelve month rows, so January and February are the first two
    // rows.
    const TReportDocument document = LayoutReport(
        layout, monthly ? MonthReportData({}, 2024, false, Format()) : DataFor(name, 2));
    const TReportPage& page = document.Pages.at(0);
    const QString first = monthly ? QStringLiteral("January") : QStringLiteral("pc01");
    const QString second = monthly ? QStringLiteral("February") : QStringLiteral("pc02");
    // Finds a text by exact match; a missing text yields (-1, -1), which fails the position checks
    // rather than reading an empty list.
    const auto at = [&](const QString& text) {
        for (const TPlacedText& placed : page.Texts) {
            if (placed.Text == text) {
                return placed.Rect.topLeft();
            }
        }
        return QPointF(-1, -1);
    };
    QCOMPARE(at(first).x(), columns.at(0));
    QVERIFY(at(first).y() >= dataTop);
    QVERIFY(at(first).y() + 20 <= dataTop + dataHeight);
    QCOMPARE(at(second).y() - at(first).y(), dataHeight);
    QCOMPARE(at(QStringLiteral("Running total:")).y(),
             layout.FooterTop() + (layout.PageFooter.Height - 20) / 2);
    QVERIFY(layout.FooterTop() + layout.PageFooter.Height <= layout.PageHeight);
}

// A landscape page holds 14 rows of 36 units from 184, the portrait PC list holds 22, and the
// scheme layout holds 15 rows of 32 units from 192. An empty report still has one page.
void ReportRenderTest::pageBreaksAndRunningCounts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("rowsPerPage");
    QTest::newRow("no rows: one page") << "TimeRep" << 0 << QList<int>{0};
    QTest::newRow("landscape page full") << "TimeRep" << 14 << QList<int>{14};
    QTest::newRow("one row over") << "CostRep" << 15 << QList<int>{14, 1};
    QTest::newRow("three pages") << "TimeRep" << 30 << QList<int>{14, 14, 2};
    QTest::newRow("portrait page full") << "PCRep" << 22 << QList<int>{22};
    QTest::newRow("portrait one over") << "PCRep" << 23 << QList<int>{22, 1};
    QTest::newRow("schemes: narrower rows") << "SchemeRep" << 16 << QList<int>{15, 1};
}

// Each page must start where the previous one ended, and its footer count must be cumulative. For
// example, 30 TimeRep rows give pages of 14, 14 and 2 rows, footers "Computer: 14", "Computer: 28"
// and "Computer: 30", and "Page n of 3" on each page.
void ReportRenderTest::pageBreaksAndRunningCounts() {
    QFETCH(QString, name);
    QFETCH(int, rows);
    QFETCH(QList<int>, rowsPerPage);
    const TReportDocument document = LayoutReport(ReportTemplate(name), DataFor(name, rows));
    QList<int> counts;
    int seen = 0;
    for (const TReportPage& page : document.Pages) {
        counts << page.RowCount;
        QCOMPARE(page.FirstRow, seen);
        seen += page.RowCount;
        // The footer counts every row up to the page's last one.
        QCOMPARE(TextsStarting(page, QStringLiteral("Computer: ")),
                 QStringList{QStringLiteral("Computer: %1").arg(seen)});
        QCOMPARE(
            TextsStarting(page, QStringLiteral("Page ")),
            QStringList{QStringLiteral("Page %1 of %2").arg(page.Number).arg(rowsPerPage.size())});
        // Every row of the page is drawn, and no other.
        QCOMPARE(TextsStarting(page, QStringLiteral("pc")).size(), page.RowCount);
    }
    QCOMPARE(counts, rowsPerPage);
}

void ReportRenderTest::runningTotalsAndPageNumbersAcrossPages() {
    // Fifteen PCs of a day each: the first page's footer sums fourteen days, the second fifteen.
    const TReportDocument document =
        LayoutReport(ReportTemplate(QStringLiteral("TimeRep")),
                     HoursReportData(SavingsRows(15, 1.0), true,
                                     {EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 11)}, Format()));
    // Fourteen rows fill the first landscape page, so the fifteenth starts a second.
    QCOMPARE(document.Pages.size(), std::size_t{2});
    QCOMPARE(TextsStarting(document.Pages[0], QStringLiteral("Total Time: ")),
             QStringList{QStringLiteral("Total Time: 2 weeks")});
    QCOMPARE(TextsStarting(document.Pages[1], QStringLiteral("Total Time: ")),
             QStringList{QStringLiteral("Total Time: 2 weeks 1 day")});
    // Page totals accumulate through the page, like the footer texts: the last page holds all 15
    // rows and 15 days.
    QCOMPARE(document.Pages[1].Totals.Rows, 15);
    QCOMPARE(document.Pages[1].Totals.Days, 15.0);
    // The header repeats on every page with the dated title and the date of printing.
    for (const TReportPage& page : document.Pages) {
        QCOMPARE(TextsStarting(page, QStringLiteral("Total hours")),
                 QStringList{QStringLiteral(
                     "Total hours saved via power tasks between 01/03/2024 and 11/03/2024")});
        // The print stamp comes from Format's fixed Now, not from the clock.
        QCOMPARE(TextsStarting(page, QStringLiteral("12/03/2024")),
                 QStringList{QStringLiteral("12/03/2024 09:30")});
    }
}

// At 8.25 kWh the first row costs £1.57 and the 272.25 kWh total costs £51.73, which is £0.19 per
// kWh after rounding; carbon works out at 0.525 kg per kWh. With own figures, the per-row 2.0 and
// 50.5 kg are used instead and sum to 52.5. The mode column is cast straight to TReportMode, so
// each number is an enumerator's underlying value.
void ReportRenderTest::costAndCarbonTitlesAndTotals_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownKg");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("firstValue");
    QTest::addColumn<QString>("total");
    // Rows of 1.25 and 40 days at 275 W: 8.25 and 264 kWh, 272.25 kWh together.
    QTest::newRow("cost") << 2 << false << "Total cost saved"
                          << "£1.57"
                          << "Cost Saved: £51.73";
    QTest::newRow("cost via tasks") << 3 << false << "Total cost saved via power tasks"
                                    << "£1.57"
                                    << "Cost Saved: £51.73";
    QTest::newRow("carbon") << 4 << false << "Carbon emissions reduced"
                            << "4.331 kgCO2"
                            << "kgCO2 Reduced: 142.931 kgCO2";
    QTest::newRow("carbon, own figures") << 5 << true << "Carbon emissions reduced via power tasks"
                                         << "2.000 kgCO2"
                                         << "kgCO2 Reduced: 52.500 kgCO2";
}

// A prefix search on the title also matches longer titles, so the first match is compared in full.
// The footer total is found by its label up to the colon. Total Time is the same in every mode:
// 1.25 + 40 = 41.25 days.
void ReportRenderTest::costAndCarbonTitlesAndTotals() {
    QFETCH(int, mode);
    QFETCH(bool, ownKg);
    QFETCH(QString, title);
    QFETCH(QString, firstValue);
    QFETCH(QString, total);
    std::vector<TPCSavingsRow> rows{{1, QStringLiteral("alpha"), QStringLiteral("10.0.0.1"), 1.25},
                                    {2, QStringLiteral("bravo"), QStringLiteral("10.0.0.2"), 40}};
    std::optional<std::vector<double>> kg;
    if (ownKg) {
        // One kilogram figure per row, in row order; leaving kg empty makes CostReportData compute
        // carbon from the days.
        kg = std::vector<double>{2.0, 50.5};
    }
    const TReportDocument document =
        LayoutReport(ReportTemplate(QStringLiteral("CostRep")),
                     CostReportData(rows, static_cast<TReportMode>(mode), {}, Format(), kg));
    const TReportPage& page = document.Pages.at(0);
    QCOMPARE(TextsStarting(page, title).value(0), title);
    QVERIFY(!TextsStarting(page, firstValue).isEmpty());
    QCOMPARE(TextsStarting(page, total.section(QLatin1Char(':'), 0, 0) + QLatin1Char(':')),
             QStringList{total});
    QCOMPARE(TextsStarting(page, QStringLiteral("Total Time: ")),
             QStringList{QStringLiteral("Total Time: 1 month 1 week 3 days 6 hrs")});
}

// January holds 2 days and March 78.5 hours, so the ten other months print None. The second page
// carries the chart, where Chart is an index into Data.Charts and -1 means none. It also carries
// the year's total of 48 + 78.5 = 126.5 hours, shown as 5 days 6 hrs 30 mins. Chart values are in
// hours.
void ReportRenderTest::monthlyReportHasTwelveRowsAndAChartPage() {
    TMonthlySavings months{};
    months[0] = 2.0;
    months[2] = 78.5 / 24;
    const TReportDocument document = LayoutReport(ReportTemplate(QStringLiteral("MonthRep")),
                                                  MonthReportData(months, 2024, true, Format()));
    QCOMPARE(document.Pages.size(), std::size_t{2});
    QCOMPARE(document.Pages[0].RowCount, 12);
    QCOMPARE(TextsStarting(document.Pages[0], QStringLiteral("None")).size(), 10);
    QCOMPARE(TextsStarting(document.Pages[0], QStringLiteral("Monthly")),
             QStringList{QStringLiteral(
                 "Monthly Breakdown - Total Savings via Power Tasks for year: 2024")});
    QCOMPARE(TextsStarting(document.Pages[1], QStringLiteral("Time Saved:")),
             QStringList{QStringLiteral("Time Saved:5 days 6 hrs 30 mins")});
    QCOMPARE(document.Pages[1].Chart, 0);
    // The chart page has the title lines but not the rows' column titles.
    QCOMPARE(TextsStarting(document.Pages[0], QStringLiteral("Cost Saved")).size(), 2);
    QCOMPARE(
        TextsStarting(document.Pages[1], QStringLiteral("Cost Saved")),
        QStringList{TextsStarting(document.Pages[0], QStringLiteral("Cost Saved: ")).value(0)});
    QCOMPARE(TextsStarting(document.Pages[1], QStringLiteral("Page 2 of 2")).size(), 1);
    QCOMPARE(document.Pages[0].Chart, -1);
    const TReportChart& chart = document.Data.Charts.at(0);
    QCOMPARE(chart.Labels.size(), 12);
    QCOMPARE(chart.Values.at(0), 48.0);
    QCOMPARE(chart.Values.at(2), 78.5);
}

// Names match in any case, a substituted value is not expanded again (its [x] survives), and
// unknown names, empty brackets and an unclosed bracket are copied unchanged.
void ReportRenderTest::variablesMatchWithoutCase() {
    const QHash<QString, QString> values{
        {QStringLiteral("pcsubtotal"), QStringLiteral("3")},
        {QStringLiteral("computertitle"), QStringLiteral("Computer [x]")}};
    QCOMPARE(ExpandVariables(QStringLiteral("[ComputerTitle]: [PCSUBTOTAL]"), values),
             QStringLiteral("Computer [x]: 3"));
    QCOMPARE(ExpandVariables(QStringLiteral("[Unknown] [] [pcSubTotal"), values),
             QStringLiteral("[Unknown] [] [pcSubTotal"));
}

// Three rows are painted: bands 0 to 2 carry ink, while band 3 and the stretch above the footer
// stay white. At twice the width every coordinate doubles: x goes from 18 to 36, the first band's
// top from 184 to 368, and the band height from 36 to 72.
void ReportRenderTest::paintsRowsOnlyWhereThereAreRows() {
    const TReportDocument document = LayoutReport(ReportTemplate(QStringLiteral("TimeRep")),
                                                  DataFor(QStringLiteral("TimeRep"), 3));
    // The image is as wide as the TimeRep page, so layout coordinates map one to one onto pixels.
    QImage image(1071, 757, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        PaintReportPage(painter, document, 0, image.width());
    }
    const auto row_area = [](int row) { return QRect(18, 184 + 36 * row, 1035, 36); };
    QVERIFY(Inked(image, row_area(0)));
    QVERIFY(Inked(image, row_area(2)));
    QVERIFY(!Inked(image, row_area(3)));
    QVERIFY(Inked(image, QRect(18, 48, 300, 20)));   // the title
    QVERIFY(Inked(image, QRect(18, 689, 1035, 32))); // the footer
    QVERIFY(!Inked(image, QRect(18, 330, 1035, 340)));

    // Scaled to a device twice as wide, the first row moves with it.
    QImage wide(2142, 1514, QImage::Format_RGB32);
    wide.fill(Qt::white);
    {
        QPainter painter(&wide);
        PaintReportPage(painter, document, 0, wide.width());
    }
    QVERIFY(Inked(wide, QRect(36, 368, 600, 72)));
    QVERIFY(!Inked(wide, QRect(36, 368 + 3 * 72, 2000, 72)));
}

// The second name holds a comma and quotes. The text filter quotes every cell, doubles inner
// quotes and separates cells with tabs, while the CSV filter quotes only the cell that needs it;
// both end lines with CR LF. The times are 15.5 and 63 hours, which make 78.5 together.
void ReportRenderTest::exportsTextAndCsv() {
    std::vector<TPCSavingsRow> rows{
        {1, QStringLiteral("alpha"), QStringLiteral("10.0.0.1"), 15.5 / 24},
        {2, QStringLiteral("Lab \"A\", room 1"), QStringLiteral("10.0.0.2"), 63.0 / 24}};
    const std::vector<TReportDocument> documents{LayoutReport(
        ReportTemplate(QStringLiteral("TimeRep")), HoursReportData(rows, false, {}, Format()))};
    // Each filter supplies both the dialog description and the options, so one call writes either
    // format.
    const QByteArray text = ExportReportText(documents, TextExportFilter().Options);
    QCOMPARE(text, QByteArray("\"Total hours saved\"\t\"Page 1 of 1\"\r\n"
                              "\"12/03/2024 09:30\"\r\n"
                              "\"Computer\"\t\"IP Address\"\t\"Total Time\"\r\n"
                              "\"alpha\"\t\"10.0.0.1\"\t\"15 hrs 30 mins\"\r\n"
                              "\"Lab \"\"A\"\", room 1\"\t\"10.0.0.2\"\t\"2 days 15 hrs\"\r\n"
                              "\"Running total:\"\t\"Computer: 2\"\t"
                              "\"Total Time: 3 days 6 hrs 30 mins\"\r\n"));
    const QByteArray csv = ExportReportText(documents, CsvExportFilter().Options);
    // The CSV export opens in a spreadsheet: a byte order mark first.
    QCOMPARE(csv, QByteArray("\xEF\xBB\xBF"
                             "Total hours saved,Page 1 of 1\r\n"
                             "12/03/2024 09:30\r\n"
                             "Computer,IP Address,Total Time\r\n"
                             "alpha,10.0.0.1,15 hrs 30 mins\r\n"
                             "\"Lab \"\"A\"\", room 1\",10.0.0.2,2 days 15 hrs\r\n"
                             "Running total:,Computer: 2,Total Time: 3 days 6 hrs 30 mins\r\n"));
    QCOMPARE(TextExportFilter().Description, QStringLiteral("ASCII Text file (*.txt)"));
    QCOMPARE(CsvExportFilter().Description, QStringLiteral("CSV File (*.csv)"));

    // Page breaks put a form feed line after every page.
    TExportOptions breaks = CsvExportFilter().Options;
    breaks.PageBreaks = true;
    const std::vector<TReportDocument> two{LayoutReport(ReportTemplate(QStringLiteral("PCRep")),
                                                        DataFor(QStringLiteral("PCRep"), 23))};
    QCOMPARE(ExportReportText(two, breaks).count("\f\r\n"), 2);
}

// In CSV, a cell starting with = or @ gets a leading apostrophe, so a spreadsheet shows it as text
// instead of evaluating it.
void ReportRenderTest::csvExportKeepsFormulasAsText() {
    const std::vector<TPCSavingsRow> rows{
        {1, QStringLiteral("=SUM(1+2)"), QStringLiteral("@10.0.0.1"), 1.0}};
    const std::vector<TReportDocument> documents{LayoutReport(
        ReportTemplate(QStringLiteral("TimeRep")), HoursReportData(rows, false, {}, Format()))};
    const QByteArray csv = ExportReportText(documents, CsvExportFilter().Options);
    QVERIFY2(csv.contains("\r\n'=SUM(1+2),'@10.0.0.1,1 day\r\n"), csv.constData());
    // The text export is no spreadsheet file: its cells stay as they are.
    const QByteArray text = ExportReportText(documents, TextExportFilter().Options);
    QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    QVERIFY(text.contains("\"=SUM(1+2)\""));
}

// The step grows with the largest value (1, 2, 0.1, 50), and steps under one get a decimal place
// so that labels don't repeat. A largest value that is an exact multiple of the step (100) ends
// the scale without an extra tick, and zero still gets a scale up to 4.
void ReportRenderTest::chartScaleLabelsAllDiffer_data() {
    QTest::addColumn<double>("largest");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("empty year") << 0.0 << QStringList{"0", "1", "2", "3", "4"};
    QTest::newRow("a few hours") << 7.0 << QStringList{"0", "2", "4", "6", "8"};
    QTest::newRow("under an hour") << 0.3 << QStringList{"0.0", "0.1", "0.2", "0.3"};
    QTest::newRow("a large month") << 126.5 << QStringList{"0", "50", "100", "150"};
    QTest::newRow("exactly a step") << 100.0 << QStringList{"0", "50", "100"};
}

// Labels are Step * tick for ticks 0 to Ticks - 1, and Top must cover the largest value.
void ReportRenderTest::chartScaleLabelsAllDiffer() {
    QFETCH(double, largest);
    QFETCH(QStringList, labels);
    const TChartScale scale = ChartScale(largest);
    QStringList shown;
    for (int tick = 0; tick < scale.Ticks; ++tick) {
        shown << scale.Label(scale.Step * tick);
        // The axis' own label format gives the same text.
        QCOMPARE(QString::asprintf(qPrintable(scale.LabelFormat()), scale.Step * tick),
                 shown.last());
    }
    QCOMPARE(shown, labels);
    QVERIFY(scale.Top >= largest);
}

// ShownText picks the text and font used to draw a placed text. Here it must keep the full name
// and choose a font whose width fits the rect, so fitting may change the font but not cut the
// text.
void ReportRenderTest::aLongGroupNameIsPrintedWhole() {
    TPCSchemesRow row{QStringLiteral("pc01"), QStringLiteral("Ungrouped Computers"), {}};
    row.Schemes.fill(QStringLiteral("None"));
    const TReportDocument document = LayoutReport(ReportTemplate(QStringLiteral("SchemeRep")),
                                                  SchemeReportData({row}, Format()));
    bool found = false;
    for (const TPlacedText& text : document.Pages.front().Texts) {
        if (text.Text == QLatin1String("Ungrouped Computers")) {
            found = true;
            const TShownText shown = ShownText(text);
            QCOMPARE(shown.Text, text.Text);
            QVERIFY(QFontMetricsF(shown.Font).horizontalAdvance(shown.Text) <= text.Rect.width());
        }
    }
    QVERIFY(found);
}

// A portrait document and a landscape document of one page each go into one PDF. "/Type /Page"
// also matches "/Type /Pages", so subtracting that count leaves the two page objects. Writing into
// a folder that does not exist must fail and set the error.
void ReportRenderTest::writesAPdfPerOrientation() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::vector<TReportDocument> documents{
        LayoutReport(ReportTemplate(QStringLiteral("PCRep")), DataFor(QStringLiteral("PCRep"), 3)),
        LayoutReport(ReportTemplate(QStringLiteral("TimeRep")),
                     DataFor(QStringLiteral("TimeRep"), 3))};
    const QString file = dir.filePath(QStringLiteral("r.pdf"));
    QString error;
    // On failure the error text becomes the assertion message.
    QVERIFY2(WriteReportPdf(documents, file, &error), qPrintable(error));
    QFile pdf(file);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    QCOMPARE(bytes.count("/Type /Page") - bytes.count("/Type /Pages"), 2);
    QVERIFY(!WriteReportPdf(documents, dir.filePath(QStringLiteral("missing/r.pdf")), &error));
    QVERIFY(!error.isEmpty());
}

} // namespace glx

// QTEST_MAIN creates the application object that painting and font metrics need and runs every
// slot; the class is declared in this .cpp, so its moc output is included below.
QTEST_MAIN(glx::ReportRenderTest)
#include "render_test.moc"
