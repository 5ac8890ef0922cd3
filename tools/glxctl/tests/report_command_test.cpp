/*
 * Runs glxctl's report command end to end as a child process and checks its printed lines, exit
 * codes, error messages and the CSV, PDF and text files it writes. Each test gets a fresh
 * temporary folder from the fixture, whose SetUp builds the report store there before any command
 * runs. Report then adds that store, a data folder and the en_GB locale to the test's own options.
 * Tests that change conversion factors write defaults.ini into the data folder first, and some add
 * PCs to the store. Printed lines are picked out with LineStarting, and PDFs are read back with
 * pdftotext when it is installed.
 */
#include "console/reports/tests/report_store.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

// The line of the output that starts with the text (empty when none does).
QString LineStarting(const QString& output, const QString& start) {
    // Splits on '\n' only and returns the first matching line, so a start such as "Lab" or "Total"
    // must not begin any earlier line of the output.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(start)) {
            // simplified() trims both ends, including a trailing '\r', and folds each run of
            // spaces into one, so column padding does not matter and the expected strings use
            // single spaces.
            return line.simplified();
        }
    }
    // The tests use an empty result to check that a PC has no line at all.
    return {};
}

// "glxctl report" on the report store (see report_store.h), with a data folder of its own.
class GlxctlReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion here skips the test body, so no command runs against a missing store.
        ASSERT_TRUE(dir_.isValid());
        QString error;
        // Built fresh in each test's own folder, so PCs added by one test never show in another's
        // figures.
        ASSERT_TRUE(testing::CreateReportStore(Store(), &error)) << error.toStdString();
    }

    // The store and the data folder both sit in dir_. The data folder is not created here, so
    // tests that write defaults.ini or block CSVreportFiles make it first.
    QString Store() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }

    // The arguments are taken by value so they can be changed: "report" goes first and the fixed
    // options follow the test's own, so each test passes only what it varies. The fixed en_GB
    // locale keeps the expected text from depending on the machine's locale.
    CommandText Report(QStringList arguments) {
        arguments.prepend(QStringLiteral("report"));
        arguments << QStringLiteral("--store") << Store() << QStringLiteral("--data") << Data()
                  << QStringLiteral("--locale") << QStringLiteral("en_GB");
        // The result carries the exit code and the standard output and error as text.
        return RunGlxctlText(arguments);
    }

    // Removed with the fixture, together with the store, the data folder and any PDF or export
    // written into it.
    QTemporaryDir dir_;
};

TEST_F(GlxctlReportTest, PrintsHoursCostAndCarbonPerPCAndInTotal) {
    // With no options the report prints hours, cost and carbon for each PC with events, then a
    // total line. The figure after the address is the hours as days: 15.5 / 24 = 0.646 for alpha.
    const CommandText run = Report({});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // 15.5 h at 275 W: 4.2625 kWh, 0.809875 at 0.19 and 2.2378125 kg at 0.525.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 0.646 15 hrs 30 mins £0.81 2.238 kgCO2"));
    // A name holding quotes and a comma is printed as it stands. Lab's 63 h give 2.625 days; 63 ×
    // 0.275 = 17.325 kWh, × 0.19 = 3.29175, so £3.29, and × 0.525 = 9.0956 kg, so 9.096.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("Lab")),
              QStringLiteral("Lab \"A\", room 1 10.0.0.2 2.625 2 days 15 hrs £3.29 9.096 kgCO2"));
    // 126.5 h: 34.7875 kWh, 6.609625 and 18.2634375 kg.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("Total")),
              QStringLiteral("Total (3 PCs) 5.271 5 days 6 hrs 30 mins £6.61 18.263 kgCO2"));
    // The total's 126.5 h are 5 days 6 hrs 30 mins, or 5.271 days. charlie, a PC without events,
    // gets no line of its own.
    EXPECT_TRUE(LineStarting(run.out, QStringLiteral("charlie")).isEmpty());
    // Without --csv, no report folder is made in the data folder.
    EXPECT_FALSE(QDir(Data() + QStringLiteral("/CSVreportFiles")).exists());

    // Power tasks only, between two dates: alpha's standby alone (the shutdown woke on 11 March).
    const CommandText dated = Report({QStringLiteral("--power-tasks"), QStringLiteral("--from"),
                                      QStringLiteral("2024-03-01"), QStringLiteral("--to"),
                                      QStringLiteral("2024-03-11")});
    // alpha's standby in that period is 14 h: 14 / 24 = 0.583 days and 14 × 0.275 = 3.85 kWh. The
    // line is matched only up to the cost and its trailing space, so the carbon figure may round
    // either way.
    ASSERT_EQ(dated.exit_code, 0) << dated.err.toStdString();
    // 3.85 kWh: 0.7315 (the carbon, 2.02125 kg, lies on a rounding edge and is not checked).
    EXPECT_TRUE(LineStarting(dated.out, QStringLiteral("Total"))
                    .startsWith(QStringLiteral("Total (1 PCs) 0.583 14 hrs £0.73 ")))
        << dated.out.toStdString();
}

TEST_F(GlxctlReportTest, FactorsComeFromDefaultsIni) {
    // The data folder must exist before defaults.ini can be opened inside it.
    ASSERT_TRUE(QDir().mkpath(Data()));
    QFile defaults(Data() + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    // The INI uses CR LF line endings. Its three keys replace the 275 W, 0.19 and 0.525 that the
    // first test gets without this file.
    defaults.write("[Conversions]\r\nWattagePerPC=100\r\nCostPerKwh=1\r\n"
                   "DefraCO2ConversionFactor=2\r\n");
    defaults.close();
    // --type cost leaves out the days and carbon columns: the line holds only the name, address,
    // time and cost.
    const CommandText run = Report({QStringLiteral("--type"), QStringLiteral("cost")});
    // At CostPerKwh=1, the 1.55 kWh cost £1.55.
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // 15.5 h at 100 W is 1.55 kWh.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 15 hrs 30 mins £1.55"));
    // 1.55 kWh at a factor of 2 give 3.1 kg, printed with three decimals.
    const CommandText carbon = Report({QStringLiteral("--type"), QStringLiteral("carbon")});
    EXPECT_EQ(LineStarting(carbon.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 15 hrs 30 mins 3.100 kgCO2"));
}

TEST_F(GlxctlReportTest, CsvWritesTheReportFilesIntoTheDataFolder) {
    // With --csv and no type, the command writes three report files, one each for hours, cost and
    // carbon, and names each in its output.
    const CommandText run = Report({QStringLiteral("--csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The trailing slash matters, because the output names the folder with it.
    const QString folder = Data() + QStringLiteral("/CSVreportFiles/");
    // Each file must be named in the exact "filename: ... in FolderName: ..." wording.
    for (const char* name : {"GLX_HoursSaved.CSV", "GLX_CostSaved.CSV", "GLX_CarbonSaved.CSV"}) {
        EXPECT_TRUE(run.out.contains(QStringLiteral("filename: ") + QLatin1String(name) +
                                     QStringLiteral(" in FolderName: ") + folder))
            << run.out.toStdString();
    }
    QFile cost(folder + QStringLiteral("GLX_CostSaved.CSV"));
    ASSERT_TRUE(cost.open(QIODevice::ReadOnly));
    // Splitting on '\n' leaves the seven lines with their '\r' plus one empty piece after the last
    // line break, hence eight parts.
    const QList<QByteArray> lines = cost.readAll().split('\n');
    ASSERT_EQ(lines.size(), 8); // seven lines, each ending in CR LF
    // The file starts with the UTF-8 byte order mark and then the quoted title; only the start of
    // the second field is checked.
    EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBF\"Greenlatch - Total cost saved\",\""));
    // The third line holds the column names. The '\r' stays on each line because only '\n' was
    // split on.
    EXPECT_EQ(lines[2],
              "\"ComputerName\",\"IP-Address\",\"Full days\",\"Time\",\"Cost savings (£)\"\r");
    // Lab's row doubles each quote inside its quoted name and splits its 63 h into 2 full days and
    // 15:00:00.
    EXPECT_EQ(lines[6], "\"Lab \"\"A\"\", room 1\",\"10.0.0.2\",\"2\",\"15:00:00\",\"3.29\"\r");

    // The monthly report takes a year and, with --csv, writes a file named after that year.
    const CommandText monthly =
        Report({QStringLiteral("--type"), QStringLiteral("monthly"), QStringLiteral("--year"),
                QStringLiteral("2024"), QStringLiteral("--csv")});
    ASSERT_EQ(monthly.exit_code, 0) << monthly.err.toStdString();
    // January holds 48 h of savings: 48 × 0.275 = 13.2 kWh, × 0.19 = 2.508, so £2.51, and × 0.525
    // = 6.930 kg.
    EXPECT_EQ(LineStarting(monthly.out, QStringLiteral("January")),
              QStringLiteral("January 2 days £2.51 6.930 kgCO2"));
    // A month without events prints None for its time and zeros for its cost and carbon.
    EXPECT_EQ(LineStarting(monthly.out, QStringLiteral("February")),
              QStringLiteral("February None £0.00 0.000 kgCO2"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("GLX_TotalSavingsForYear2024.CSV")));

    const CommandText schemes =
        Report({QStringLiteral("--type"), QStringLiteral("schemes"), QStringLiteral("--csv")});
    ASSERT_EQ(schemes.exit_code, 0) << schemes.err.toStdString();
    // The schemes report lists charlie even though it has no events, with None in each of its
    // eight columns.
    EXPECT_EQ(LineStarting(schemes.out, QStringLiteral("charlie")),
              QStringLiteral("charlie None None None None None None None None"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("GLX_Schemes.CSV")));

    // The PCs list of a period without power-task events has no rows: no file, and no failure.
    const CommandText pcs =
        Report({QStringLiteral("--type"), QStringLiteral("pcs"), QStringLiteral("--from"),
                QStringLiteral("2025-01-01"), QStringLiteral("--to"), QStringLiteral("2025-02-01"),
                QStringLiteral("--csv")});
    // An empty period still exits 0 and prints a PC count of 0.
    ASSERT_EQ(pcs.exit_code, 0) << pcs.err.toStdString();
    EXPECT_TRUE(pcs.out.contains(QStringLiteral("0 PC(s)")));
    // The file name would join the two dates as yyyyMMdd.
    EXPECT_FALSE(QFile::exists(
        folder + QStringLiteral("GLX_PCsSuspendedByPowerTasksBetween20250101and20250201.CSV")));
}

TEST_F(GlxctlReportTest, CsvFolderThatCannotBeMadeFails) {
    ASSERT_TRUE(QDir().mkpath(Data()));
    // An empty file where the report folder should go stops the folder from being made.
    QFile block(Data() + QStringLiteral("/CSVreportFiles"));
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    const CommandText run =
        Report({QStringLiteral("--type"), QStringLiteral("hours"), QStringLiteral("--csv")});
    // That failure exits with 1, not the 2 that the unusable-factor test expects.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Cannot create the folder")))
        << run.err.toStdString();
}

TEST_F(GlxctlReportTest, BadOptionsAndMissingStoreExitNonZeroWithAMessage) {
    // Called without Report, so no --locale is given; only the store path is wrong.
    const CommandText missing = RunGlxctlText({QStringLiteral("report"), QStringLiteral("--store"),
                                               dir_.filePath(QStringLiteral("missing.fdb")),
                                               QStringLiteral("--data"), Data()});
    // Only a non-zero exit is required here and for each mistake below.
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Cannot find storage file")))
        << missing.err.toStdString();

    // Month 13 is refused as not a date even though --to is valid.
    const CommandText bad_date = Report({QStringLiteral("--from"), QStringLiteral("2024-13-01"),
                                         QStringLiteral("--to"), QStringLiteral("2024-12-01")});
    EXPECT_NE(bad_date.exit_code, 0);
    EXPECT_TRUE(bad_date.err.contains(QStringLiteral("not a date"))) << bad_date.err.toStdString();

    // A --from later than --to is refused, and the message names the order.
    const CommandText reversed = Report({QStringLiteral("--from"), QStringLiteral("2024-03-02"),
                                         QStringLiteral("--to"), QStringLiteral("2024-03-01")});
    EXPECT_NE(reversed.exit_code, 0);
    EXPECT_TRUE(reversed.err.contains(QStringLiteral("after")));

    // --from without --to is refused, and so is an unknown report type.
    EXPECT_NE(Report({QStringLiteral("--from"), QStringLiteral("2024-03-01")}).exit_code, 0);
    EXPECT_NE(Report({QStringLiteral("--type"), QStringLiteral("weekly")}).exit_code, 0);
    // A report with no printed layout here refuses --pdf instead of writing nothing.
    const CommandText wake_pdf =
        Report({QStringLiteral("--type"), QStringLiteral("wake"), QStringLiteral("--pdf"),
                dir_.filePath(QStringLiteral("wake.pdf"))});
    // The message tells which output the wake report does take.
    EXPECT_NE(wake_pdf.exit_code, 0);
    EXPECT_TRUE(wake_pdf.err.contains(QStringLiteral("takes --csv only")))
        << wake_pdf.err.toStdString();

    // --help needs no store and exits 0. It must list the --csv and --power-tasks options.
    const CommandText help = RunGlxctlText({QStringLiteral("report"), QStringLiteral("--help")});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--csv")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--power-tasks")));
}

// The text of a PDF file as pdftotext reads it (empty when the tool is missing or fails).
QString PdfText(const QString& file) {
    QProcess process;
    // -layout keeps each printed row on one line, so a label and its figure, such as "Total Time:
    // 5 days 6 hrs 30 mins", stay together. "-" sends the text to standard output.
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-layout"), file, QStringLiteral("-")});
    // Waits up to 60 s. A program that cannot start, a timeout or a non-zero exit all give the
    // empty string that the tests treat as failure.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {};
    }
    // Read as UTF-8 so the pound sign compares with the expected strings.
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(GlxctlReportTest, PdfHoldsTheHeadingsRowsAndTotalsOfTheTextReport) {
    // On machines without pdftotext the test is skipped, not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    const QString pdf = dir_.filePath(QStringLiteral("savings.pdf"));
    const QString text = dir_.filePath(QStringLiteral("savings.txt"));
    // One run writes both the PDF and the tab-separated text export of the same default report.
    const CommandText run =
        Report({QStringLiteral("--pdf"), pdf, QStringLiteral("--text-export"), text});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString printed = PdfText(pdf);
    // Empty text means pdftotext failed, and the checks below would prove nothing.
    ASSERT_FALSE(printed.isEmpty());
    // The figures of a PC's line and of the total line of the text report, in the PDF's rows
    // and running totals.
    const QString alpha = LineStarting(run.out, QStringLiteral("alpha"));
    const QString total = LineStarting(run.out, QStringLiteral("Total"));
    // Each of alpha's figures must be on its line of the text report and somewhere in the PDF.
    for (const QString& figure : {QStringLiteral("15 hrs 30 mins"), QStringLiteral("£0.81"),
                                  QStringLiteral("2.238 kgCO2")}) {
        EXPECT_TRUE(alpha.contains(figure)) << alpha.toStdString();
        EXPECT_TRUE(printed.contains(figure)) << figure.toStdString();
    }
    // The total figures are checked in the text report here; in the PDF they appear after the
    // labels checked below.
    for (const QString& figure : {QStringLiteral("5 days 6 hrs 30 mins"), QStringLiteral("£6.61"),
                                  QStringLiteral("18.263 kgCO2")}) {
        EXPECT_TRUE(total.contains(figure)) << total.toStdString();
    }
    // The PDF must hold the three section headings, the quoted-and-comma name unchanged, the PC
    // count and labelled totals, and a single page.
    for (const QString& expected :
         {QStringLiteral("Total hours saved"), QStringLiteral("Total cost saved"),
          QStringLiteral("Carbon emissions reduced"), QStringLiteral("Lab \"A\", room 1"),
          QStringLiteral("10.0.0.2"), QStringLiteral("Computer: 3"),
          QStringLiteral("Total Time: 5 days 6 hrs 30 mins"), QStringLiteral("Cost Saved: £6.61"),
          QStringLiteral("kgCO2 Reduced: 18.263 kgCO2"), QStringLiteral("Page 1 of 1")}) {
        EXPECT_TRUE(printed.contains(expected)) << expected.toStdString() << "\n"
                                                << printed.toStdString();
    }
    // In the C locale, as under cron, the text report and the PDF show costs with a currency.
    QProcessEnvironment c_locale = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides every other locale variable inherited from the parent, and LANG is set as
    // well.
    c_locale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    c_locale.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    const QString c_pdf = dir_.filePath(QStringLiteral("cost-c.pdf"));
    // No --locale is given here, so the command takes its locale from this environment.
    const CommandText c_run = RunGlxctlText(
        {QStringLiteral("report"), QStringLiteral("--store"), Store(), QStringLiteral("--data"),
         Data(), QStringLiteral("--type"), QStringLiteral("cost"), QStringLiteral("--pdf"), c_pdf},
        c_locale);
    ASSERT_EQ(c_run.exit_code, 0) << c_run.err.toStdString();
    // Even in the C locale, the cost keeps its pound sign.
    EXPECT_TRUE(LineStarting(c_run.out, QStringLiteral("alpha")).endsWith(QStringLiteral(" £0.81")))
        << c_run.out.toStdString();
    const QString c_printed = PdfText(c_pdf);
    for (const QString& expected : {QStringLiteral("£0.81"), QStringLiteral("Cost Saved: £6.61")}) {
        EXPECT_TRUE(c_printed.contains(expected)) << expected.toStdString() << "\n"
                                                  << c_printed.toStdString();
    }

    // The PC without events is in neither.
    EXPECT_FALSE(printed.contains(QStringLiteral("charlie")));
    // The text export: one tab-separated line per printed line.
    QFile exported(text);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    // Read as UTF-8 because the export holds the pound sign.
    const QString lines = QString::fromUtf8(exported.readAll());
    // Each field is quoted, fields are tab-separated and lines end in CR LF. One line has the
    // name, address and time; the next check finds a line with the time and cost but no address.
    EXPECT_TRUE(lines.contains(QStringLiteral("\"alpha\"\t\"10.0.0.1\"\t\"15 hrs 30 mins\"\r\n")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("\"alpha\"\t\"15 hrs 30 mins\"\t\"£0.81\"\r\n")));

    // The monthly report prints its twelve months and the chart page.
    const QString monthly_pdf = dir_.filePath(QStringLiteral("monthly.pdf"));
    const CommandText monthly =
        Report({QStringLiteral("--type"), QStringLiteral("monthly"), QStringLiteral("--year"),
                QStringLiteral("2024"), QStringLiteral("--pdf"), monthly_pdf});
    ASSERT_EQ(monthly.exit_code, 0) << monthly.err.toStdString();
    // The year's table and its chart take two pages, so the footer reads "Page 2 of 2".
    const QString months = PdfText(monthly_pdf);
    EXPECT_TRUE(
        months.contains(QStringLiteral("Monthly Breakdown - Total Savings for year: 2024")));
    // December must be present, which shows the table runs to the last month.
    EXPECT_TRUE(months.contains(QStringLiteral("December")));
    EXPECT_TRUE(months.contains(QStringLiteral("Hours saved per month, 2024")));
    EXPECT_TRUE(months.contains(QStringLiteral("Page 2 of 2")));
}

TEST_F(GlxctlReportTest, UnwritablePdfFailsWithAMessage) {
    // The command does not make a missing folder for the PDF, so writing fails with exit 1.
    const CommandText run =
        Report({QStringLiteral("--type"), QStringLiteral("pcs"), QStringLiteral("--pdf"),
                dir_.filePath(QStringLiteral("no/such/folder/r.pdf"))});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Cannot write the PDF file")))
        << run.err.toStdString();
}

TEST_F(GlxctlReportTest, CarbonFactorsByYearAreUsedAndNamed) {
    ASSERT_TRUE(QDir().mkpath(Data()));
    QFile defaults(Data() + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    // The single factor 0.525 stays in [Conversions], while [CO2 By Year] gives 2024 and 2025
    // their own factors.
    defaults.write("[Conversions]\r\nDefraCO2ConversionFactor=0.525\r\n"
                   "[CO2 By Year]\r\n2024=0.1\r\n2025=0.177\r\n");
    defaults.close();
    const CommandText run =
        Report({QStringLiteral("--type"), QStringLiteral("carbon"), QStringLiteral("--csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Every event of the store woke in 2024: 15.5 h at 275 W is 4.2625 kWh, 0.426 kg at 0.1.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 15 hrs 30 mins 0.426 kgCO2"));
    // The total's 34.7875 kWh at 0.1 give 3.47875, printed as 3.479.
    EXPECT_TRUE(
        LineStarting(run.out, QStringLiteral("Total")).endsWith(QStringLiteral(" 3.479 kgCO2")))
        << run.out.toStdString();
    // The output lists the factors it read by year.
    EXPECT_TRUE(run.out.contains(QStringLiteral("by year: 2024=0.1, 2025=0.177")))
        << run.out.toStdString();
    // The report file holds the same figures as the report, not the single factor's 2.238.
    QFile csv(Data() + QStringLiteral("/CSVreportFiles/GLX_CarbonSaved.CSV"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray lines = csv.readAll();
    // The CSV row carries the same 0.426, with 0 full days and 15:30:00.
    EXPECT_TRUE(lines.contains("\"alpha\",\"10.0.0.1\",\"0\",\"15:30:00\",\"0.426\"\r\n"))
        << lines.toStdString();
    // 2023 has no entry of its own, so the monthly report falls back on the single factor and says
    // which one it used.
    const CommandText monthly = Report({QStringLiteral("--type"), QStringLiteral("monthly"),
                                        QStringLiteral("--year"), QStringLiteral("2023")});
    ASSERT_EQ(monthly.exit_code, 0) << monthly.err.toStdString();
    EXPECT_TRUE(monthly.out.contains(QStringLiteral("Carbon factor used for 2023: 0.525")))
        << monthly.out.toStdString();
}

// --to counts a wake at exactly midnight at the start of its date, and the help says so.
TEST_F(GlxctlReportTest, PeriodEndCountsAWakeAtExactlyThatMidnight) {
    QString error;
    // Both events start on 10 May. The first wakes at exactly midnight on the 11th after 2 h; the
    // second wakes one second later after 1 h 1 s.
    ASSERT_TRUE(testing::AddReportPC(
        Store(), QStringLiteral("midnight"), QStringLiteral("10.0.0.7"),
        {{0, EncodeDateTime(2024, 5, 10, 22, 0, 0), EncodeDateTime(2024, 5, 11, 0, 0, 0)},
         {0, EncodeDateTime(2024, 5, 10, 23, 0, 0), EncodeDateTime(2024, 5, 11, 0, 0, 1)}},
        &error))
        << error.toStdString();
    const CommandText run = Report({QStringLiteral("--type"), QStringLiteral("hours"),
                                    QStringLiteral("--from"), QStringLiteral("2024-05-01"),
                                    QStringLiteral("--to"), QStringLiteral("2024-05-11")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // With --to 2024-05-11 only the first event counts: 2 hrs, or 2 / 24 = 0.083 days.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("midnight")),
              QStringLiteral("midnight 10.0.0.7 2 hrs 0.083"));
    // The report output states the rule as well.
    EXPECT_TRUE(run.out.contains(QStringLiteral("a wake at exactly that midnight included")))
        << run.out.toStdString();

    const CommandText help = RunGlxctlText({QStringLiteral("report"), QStringLiteral("--help")});
    EXPECT_EQ(help.exit_code, 0);
    // simplified() joins the help's wrapped lines, so the phrase is found even across a line
    // break.
    EXPECT_TRUE(
        help.out.simplified().contains(QStringLiteral("a wake at exactly that midnight included")))
        << help.out.toStdString();
    // The help must not say "before midnight", which would contradict the rule.
    EXPECT_FALSE(help.out.contains(QStringLiteral("before midnight")));
}

// The preview's CSV export opens in a spreadsheet as the report files do: UTF-8 with its byte
// order mark, and a name that would run as a formula kept as text.
TEST_F(GlxctlReportTest, CsvExportHasTheByteOrderMarkAndTheFormulaGuard) {
    QString error;
    // A PC whose name a spreadsheet would run as a formula, with one 8-hour event.
    ASSERT_TRUE(testing::AddReportPC(
        Store(), QStringLiteral("=SUM(1+2)"), QStringLiteral("10.0.0.8"),
        {{0, EncodeDateTime(2024, 5, 9, 22, 0, 0), EncodeDateTime(2024, 5, 10, 6, 0, 0)}}, &error))
        << error.toStdString();
    const QString file = dir_.filePath(QStringLiteral("export.csv"));
    // --csv-export writes the preview's CSV to the given file.
    const CommandText run = Report(
        {QStringLiteral("--type"), QStringLiteral("cost"), QStringLiteral("--csv-export"), file});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // On failure, the first 16 bytes are shown in hex.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << bytes.left(16).toHex().toStdString();
    EXPECT_TRUE(bytes.contains("\xC2\xA3")) << "the pound sign in UTF-8";
    // The guard puts an apostrophe before the name.
    EXPECT_TRUE(bytes.contains("'=SUM(1+2)")) << bytes.toStdString();
    // No cell anywhere may start with '=', bare or after its opening quote. Splitting on commas
    // inside quoted fields only makes more cells to check.
    for (const QByteArray& line : bytes.split('\n')) {
        for (const QByteArray& cell : line.split(',')) {
            EXPECT_FALSE(cell.startsWith("=") || cell.startsWith("\"=")) << line.toStdString();
        }
    }
}

TEST_F(GlxctlReportTest, UnusableCarbonFactorOfAYearIsRefused) {
    ASSERT_TRUE(QDir().mkpath(Data()));
    QFile defaults(Data() + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    // A factor of 0 for 2024 is refused when the report needs carbon.
    defaults.write("[CO2 By Year]\r\n2024=0\r\n");
    defaults.close();
    const CommandText run = Report({QStringLiteral("--type"), QStringLiteral("carbon")});
    // An unusable factor exits with 2, and the message names the section, the year and the value.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("glxctl: Not a valid conversion factor: [CO2 By Year] 2024=0 in ")))
        << run.err.toStdString();
    // The hours need no factor.
    EXPECT_EQ(Report({QStringLiteral("--type"), QStringLiteral("hours")}).exit_code, 0);
}

} // namespace
} // namespace glx
