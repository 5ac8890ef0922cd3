#include "console/data/computer_list.h"
#include "console/data/groups.h"
#include "console/data/schemes_db.h"
#include "console/reports/csv_report.h"
#include "console/reports/tests/report_store.h"
#include "shared/model/testing/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace glx {
namespace {

const QLocale kBritish(QLocale::English, QLocale::UnitedKingdom);
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kFrench(QLocale::French, QLocale::France);
const QLocale kSwiss(QLocale::German, QLocale::Switzerland);

// A file as a spreadsheet set to the locale opens it: the byte order mark dropped, lines at CR LF,
// fields at the locale's list separator ("," where the decimal sign is a full stop, ";" where it
// is a comma), quotes removed; a cell is a number when the locale reads it as one, group
// separators included (so "3.465" is 3465 in German), else it stays text.
struct SheetCell {
    QString Text;
    std::optional<double> Number;
};
std::vector<std::vector<SheetCell>> OpenAsSpreadsheet(const QByteArray& file,
                                                      const QLocale& locale) {
    QString text = QString::fromUtf8(file);
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    const QChar separator =
        locale.decimalPoint() == QStringLiteral(",") ? QLatin1Char(';') : QLatin1Char(',');
    std::vector<std::vector<SheetCell>> sheet;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        std::vector<SheetCell> row;
        QString field;
        bool quoted = false;
        auto finish = [&] {
            bool ok = false;
            const double value = locale.toDouble(field, &ok);
            row.push_back({field, ok ? std::optional<double>(value) : std::nullopt});
            field.clear();
        };
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('"')) {
                if (quoted && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (c == separator && !quoted) {
                finish();
            } else {
                field += c;
            }
        }
        finish();
        sheet.push_back(std::move(row));
    }
    return sheet;
}

// The report files made from the report store, formatted in a British locale at a fixed moment.
class SavingsCsvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        QString error;
        ASSERT_TRUE(testing::CreateReportStore(params_.databaseFile, &error))
            << error.toStdString();
        format_.Locale = kBritish;
        format_.Now = QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30));
    }

    static std::string Text(const TCsvReport& report) {
        return CsvReportText(report).toStdString();
    }

    QTemporaryDir dir_;
    TConnectionParams params_;
    TCsvFormat format_;
};

TEST_F(SavingsCsvTest, HoursFileLineByLine) {
    const TCsvReport report =
        HoursCsvReport(ReadPCSavings(params_, TReportMode::Hours), false, {}, format_);
    EXPECT_EQ(report.FileName, QStringLiteral("GLX_HoursSaved.CSV"));
    // A byte order mark first, so that a spreadsheet reads the file as UTF-8.
    EXPECT_EQ(Text(report),
              "\xEF\xBB\xBF\"Greenlatch - Total time saved\",\"01/05/2024 10:20:30\",\"\",\"\"\r\n"
              "\"\",\"\",\"\",\"\"\r\n"
              "\"ComputerName\",\"IP-Address\",\"Full days\",\"Time\"\r\n"
              "\"\",\"\",\"\",\"\"\r\n"
              "\"alpha\",\"10.0.0.1\",\"0\",\"15:30:00\"\r\n"
              "\"Bravo\",\"10.0.0.3\",\"2\",\"00:00:00\"\r\n"
              // Quotes inside a value are doubled; the comma stays inside its field.
              "\"Lab \"\"A\"\", room 1\",\"10.0.0.2\",\"2\",\"15:00:00\"\r\n");
}

TEST_F(SavingsCsvTest, DatedCostFileByPowerTasks) {
    const TReportPeriod period{EncodeDate(2024, 3, 1), EncodeDate(2024, 4, 1)};
    const TCsvReport report =
        CostCsvReport(ReadPCSavings(params_, TReportMode::CostByPowerTasks, period),
                      TReportMode::CostByPowerTasks, period, format_);
    EXPECT_EQ(report.FileName,
              QStringLiteral("GLX_CostSavedByPowerTasksBetween20240301and20240401.CSV"));
    EXPECT_EQ(Text(report),
              "\xEF\xBB\xBF\"Greenlatch - Total cost saved by Power Tasks Between 01/03/2024 and "
              "01/04/2024\","
              "\"01/05/2024 10:20:30\",\"\",\"\",\"\"\r\n"
              "\"\",\"\",\"\",\"\",\"\"\r\n"
              "\"ComputerName\",\"IP-Address\",\"Full days\",\"Time\",\"Cost savings (£)\"\r\n"
              "\"\",\"\",\"\",\"\",\"\"\r\n"
              // 14 h at 275 W is 3.85 kWh: 0.7315 at 0.19 a kWh.
              "\"alpha\",\"10.0.0.1\",\"0\",\"14:00:00\",\"0.73\"\r\n"
              // 63 h: 17.325 kWh, 3.29175.
              "\"Lab \"\"A\"\", room 1\",\"10.0.0.2\",\"2\",\"15:00:00\",\"3.29\"\r\n");
}

TEST_F(SavingsCsvTest, CarbonFileUsesTheFactorsItWasGiven) {
    format_.Factors.CO2PerKwh = 1.0;
    format_.Factors.WattagePerPC = 100;
    const TCsvReport report = CostCsvReport(ReadPCSavings(params_, TReportMode::Carbon),
                                            TReportMode::Carbon, {}, format_);
    EXPECT_EQ(report.FileName, QStringLiteral("GLX_CarbonSaved.CSV"));
    EXPECT_EQ(report.Title, QStringLiteral("Greenlatch - Total kgCO2 saved"));
    EXPECT_EQ(report.Headings.last(), QStringLiteral("Carbon savings (kgCO2)"));
    ASSERT_EQ(report.Rows.size(), 3);
    // 48 h at 100 W and 1 kg a kWh.
    EXPECT_EQ(report.Rows[1], QStringList({"Bravo", "10.0.0.3", "2", "00:00:00", "4.800"}));
}

TEST_F(SavingsCsvTest, PCListAndMonthlyFiles) {
    const TCsvReport pcs = PCListCsvReport(ReadPowerTaskPCs(params_), {}, format_);
    EXPECT_EQ(pcs.FileName, QStringLiteral("GLX_PCsSuspendedByPowerTasks.CSV"));
    EXPECT_EQ(Text(pcs), "\xEF\xBB\xBF\"Greenlatch - PCs Suspended by Greenlatch Power "
                         "Tasks\",\"01/05/2024 10:20:30\"\r\n"
                         "\"\",\"\"\r\n"
                         "\"ComputerName\",\"IP-Address\"\r\n"
                         "\"\",\"\"\r\n"
                         "\"alpha\",\"10.0.0.1\"\r\n"
                         "\"Lab \"\"A\"\", room 1\",\"10.0.0.2\"\r\n");

    const TCsvReport monthly =
        MonthlyCsvReport(ReadMonthlySavings(params_, 2024, false), 2024, false, format_);
    EXPECT_EQ(monthly.FileName, QStringLiteral("GLX_TotalSavingsForYear2024.CSV"));
    EXPECT_EQ(monthly.Title, QStringLiteral("Greenlatch - Total Savings for Year: 2024"));
    EXPECT_EQ(monthly.Headings,
              QStringList({"Month", "Full days", "Time", "Cost Saved (£)", "CO2 Saved (Kg)"}));
    ASSERT_EQ(monthly.Rows.size(), 12);
    EXPECT_EQ(monthly.Rows[0], QStringList({"January", "2", "00:00:00", "2.51", "6.930"}));
    // 78.5 h: 21.5875 kWh, 4.101625 and 11.3334375 kg.
    EXPECT_EQ(monthly.Rows[2], QStringList({"March", "3", "06:30:00", "4.10", "11.333"}));
    EXPECT_EQ(monthly.Rows[11], QStringList({"December", "0", "00:00:00", "0.00", "0.000"}));

    // A year without events still has its twelve rows, all zero.
    const TCsvReport empty =
        MonthlyCsvReport(ReadMonthlySavings(params_, 2022, true), 2022, true, format_);
    EXPECT_EQ(empty.FileName, QStringLiteral("GLX_TotalSavingsForYear2022ByPowerTasks.CSV"));
    EXPECT_EQ(empty.Title,
              QStringLiteral("Greenlatch - Total Savings for Year: 2022 by Power Tasks"));
    ASSERT_EQ(empty.Rows.size(), 12);
    for (const QStringList& row : empty.Rows) {
        EXPECT_EQ(row.mid(1), QStringList({"0", "00:00:00", "0.00", "0.000"}));
    }
}

TEST_F(SavingsCsvTest, SchemesFileNamesGroupsAndDaySchemes) {
    TFirebirdGroupList groups(params_);
    ASSERT_TRUE(groups.Load()) << groups.LastError().toStdString();
    const TGroupInfo* lab = groups.AddGroup(QStringLiteral("Lab"));
    ASSERT_NE(lab, nullptr);
    TPowerSchemesDB schemes(params_, dir_.path());
    TPowerScheme* evening = schemes.Add(schemes.NewScheme());
    evening->SetName("Evening, \"quiet\"");
    ASSERT_TRUE(schemes.SaveAll()) << schemes.LastError().toStdString();
    const FakeClock clock;
    const TComputerSettings settings(clock);
    TFirebirdComputerList computers(settings, params_);
    ASSERT_TRUE(computers.LoadAll()) << computers.LastError().toStdString();
    TComputer* alpha = computers.FindByName(QStringLiteral("alpha"));
    ASSERT_NE(alpha, nullptr);
    alpha->SetGroupID(lab->GroupID());
    alpha->SetDaySchemeID(1, evening->ID());
    alpha->SetDaySchemeID(5, evening->ID());
    alpha->SetDaySchemeID(6, 987654); // a scheme that is no longer stored
    ASSERT_TRUE(alpha->Save()) << alpha->StatusText().toStdString();

    const TCsvReport report = SchemesCsvReport(ReadPCSchemes(params_, dir_.path()), format_);
    EXPECT_EQ(report.FileName, QStringLiteral("GLX_Schemes.CSV"));
    EXPECT_EQ(report.Title, QStringLiteral("Greenlatch - Schemes in use report."));
    EXPECT_EQ(report.Headings,
              QStringList({"ComputerName", "GroupName", "Scheme for Monday", "Scheme for Tuesday",
                           "Scheme for Wednesday", "Scheme for Thursday", "Scheme for Friday",
                           "Scheme for Saturday", "Scheme for Sunday"}));
    // Sorted by group: "Lab" before "None"; within a group by computer name.
    ASSERT_EQ(report.Rows.size(), 4);
    const QString e = QStringLiteral("Evening, \"quiet\"");
    const QString n = QStringLiteral("None");
    EXPECT_EQ(report.Rows[0], QStringList({"alpha", "Lab", e, n, n, n, e, n, n}));
    EXPECT_EQ(report.Rows[1][0], QStringLiteral("Bravo"));
    EXPECT_EQ(report.Rows[1].mid(1), QStringList(8, n));
    EXPECT_EQ(report.Rows[2][0], QStringLiteral("charlie"));
    EXPECT_EQ(report.Rows[3][0], QStringLiteral("Lab \"A\", room 1"));
    EXPECT_TRUE(
        CsvReportText(report).contains("\"alpha\",\"Lab\",\"Evening, \"\"quiet\"\"\",\"None\""));
}

TEST_F(SavingsCsvTest, DatePartsFollowTheShortDateFormat) {
    const TReportPeriod period{EncodeDate(2024, 3, 1), EncodeDate(2024, 12, 31)};
    EXPECT_EQ(FileNameDatePart(period, kBritish), QStringLiteral("Between20240301and20241231"));
    EXPECT_EQ(TitleDatePart(period, kBritish),
              QStringLiteral(" Between 01/03/2024 and 31/12/2024"));
    // Where the short date is not day, month and a four-digit year in ten characters ("3/1/24",
    // "2024-03-01"), the file is named from the ISO dates, so that two periods never share a name.
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    for (const QLocale& locale : {american, swedish, QLocale::c()}) {
        EXPECT_EQ(FileNameDatePart(period, locale), QStringLiteral("Between20240301and20241231"))
            << locale.name().toStdString() << ": "
            << locale.dateFormat(QLocale::ShortFormat).toStdString();
        EXPECT_EQ(FileNameDatePart({EncodeDate(2024, 3, 2), EncodeDate(2024, 12, 31)}, locale),
                  QStringLiteral("Between20240302and20241231"));
    }
    EXPECT_EQ(TitleDatePart(period, american), QStringLiteral(" Between 3/1/24 and 12/31/24"));
    EXPECT_TRUE(FileNameDatePart({}, kBritish).isEmpty());
    EXPECT_TRUE(TitleDatePart({}, kBritish).isEmpty());
}

// The cost and carbon files read right in a spreadsheet set to the user's locale: every heading
// and value in its own column, the amounts numbers of the right size.
TEST_F(SavingsCsvTest, FilesReadRightInASpreadsheetOfTheUsersLocale) {
    const struct {
        const QLocale* locale;
        const char* separator;
        const char* symbol;
    } cases[] = {
        {&kBritish, ",", "£"}, {&kGerman, ";", "€"}, {&kFrench, ";", "€"}, {&kSwiss, ",", "CHF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale->name().toStdString());
        format_.Locale = *c.locale;
        const TCsvReport monthly =
            MonthlyCsvReport(ReadMonthlySavings(params_, 2024, false), 2024, false, format_);
        EXPECT_EQ(QString(monthly.Separator).toStdString(), c.separator);
        const auto sheet = OpenAsSpreadsheet(CsvReportText(monthly), *c.locale);
        ASSERT_EQ(sheet.size(), 16u);
        ASSERT_EQ(sheet[2].size(), 5u);
        EXPECT_EQ(sheet[2][3].Text,
                  QStringLiteral("Cost Saved (") + QString::fromUtf8(c.symbol) + QLatin1Char(')'));
        // March: 78.5 h, 4.10 currency units and 11.333 kg.
        const auto& march = sheet[4 + 2];
        ASSERT_EQ(march.size(), 5u);
        EXPECT_EQ(march[0].Text, QStringLiteral("March"));
        ASSERT_TRUE(march[1].Number && march[3].Number && march[4].Number);
        EXPECT_EQ(*march[1].Number, 3);
        EXPECT_DOUBLE_EQ(*march[3].Number, 4.10);
        EXPECT_DOUBLE_EQ(*march[4].Number, 11.333);

        const TCsvReport carbon = CostCsvReport(ReadPCSavings(params_, TReportMode::Carbon),
                                                TReportMode::Carbon, {}, format_);
        const auto carbon_sheet = OpenAsSpreadsheet(CsvReportText(carbon), *c.locale);
        ASSERT_EQ(carbon_sheet.size(), 7u);
        // Bravo: 48 h at 275 W is 13.2 kWh, 6.93 kg.
        const auto& bravo = carbon_sheet[5];
        ASSERT_EQ(bravo.size(), 5u);
        // "Lab "A", room 1" keeps its comma inside its own cell whatever the separator.
        EXPECT_EQ(carbon_sheet[6][0].Text, QStringLiteral("Lab \"A\", room 1"));
        ASSERT_TRUE(bravo[4].Number);
        EXPECT_DOUBLE_EQ(*bravo[4].Number, 6.93);
    }
}

TEST_F(SavingsCsvTest, NamesThatASpreadsheetWouldRunAsFormulasAreKeptAsText) {
    // Names come from the PCs and the store; a leading "=", "+", "-" or "@" (or a tab or carriage
    // return, which some spreadsheets skip before one) would make the cell a formula.
    const std::vector<TPCSavingsRow> rows{
        {1, QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("+10.0.0.1"), -1.5},
        {2, QStringLiteral("-pc"), QStringLiteral("@SUM(A1)"), 0.25},
        {3, QStringLiteral("\t=1+1"), QStringLiteral("\r=1"), 1},
        {4, QStringLiteral("plain = name"), QStringLiteral("10.0.0.4"), 2},
    };
    const TCsvReport hours = HoursCsvReport(rows, false, {}, format_);
    ASSERT_EQ(hours.Rows.size(), 4);
    // Its negative time (a wake before its sleep) saves nothing.
    EXPECT_EQ(hours.Rows[0],
              QStringList({"'=HYPERLINK(\"http://x\",\"y\")", "'+10.0.0.1", "0", "00:00:00"}));
    EXPECT_EQ(hours.Rows[1], QStringList({"'-pc", "'@SUM(A1)", "0", "06:00:00"}));
    EXPECT_EQ(hours.Rows[2], QStringList({"'\t=1+1", "'\r=1", "1", "00:00:00"}));
    EXPECT_EQ(hours.Rows[3], QStringList({"plain = name", "10.0.0.4", "2", "00:00:00"}));

    // Numbers keep their sign: a negative cost stays a number.
    format_.Factors.CostPerKwh = -1;
    const TCsvReport cost = CostCsvReport(rows, TReportMode::Cost, {}, format_);
    EXPECT_EQ(cost.Rows[3].last(), QStringLiteral("-13.20"));
    EXPECT_EQ(cost.Rows[1].first(), QStringLiteral("'-pc"));

    const TCsvReport pcs =
        PCListCsvReport({{1, QStringLiteral("@pc"), QStringLiteral("=1")}}, {}, format_);
    EXPECT_EQ(pcs.Rows[0], QStringList({"'@pc", "'=1"}));

    TPCSchemesRow scheme_row{QStringLiteral("pc"), QStringLiteral("+Group"), {}};
    scheme_row.Schemes.fill(QStringLiteral("None"));
    scheme_row.Schemes[2] = QStringLiteral("=cmd|' /C calc'!A0");
    const TCsvReport schemes = SchemesCsvReport({scheme_row}, format_);
    EXPECT_EQ(schemes.Rows[0][1], QStringLiteral("'+Group"));
    EXPECT_EQ(schemes.Rows[0][4], QStringLiteral("'=cmd|' /C calc'!A0"));
    EXPECT_EQ(schemes.Rows[0][2], QStringLiteral("None"));
}

TEST_F(SavingsCsvTest, FullDaysAndTimeAgreeAtTheEdgeOfADay) {
    // A sum a hair below two days is two full days and no time, not one day and 24 hours.
    EXPECT_EQ(FullDaysText(2.0 - 1e-10), QStringLiteral("2"));
    EXPECT_EQ(TimeOfDayText(2.0 - 1e-10, kBritish), QStringLiteral("00:00:00"));
    EXPECT_EQ(FullDaysText(0.75), QStringLiteral("0"));
    EXPECT_EQ(TimeOfDayText(0.75, kBritish), QStringLiteral("18:00:00"));
}

TEST_F(SavingsCsvTest, WritingMakesTheFolderReplacesAnOldFileAndSkipsAnEmptyReport) {
    const QString folder = CsvReportFolder(dir_.filePath(QStringLiteral("data")));
    EXPECT_EQ(folder, dir_.filePath(QStringLiteral("data/CSVreportFiles/")));
    const TCsvReport report = PCListCsvReport(ReadPowerTaskPCs(params_), {}, format_);

    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile old(folder + report.FileName);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    const TCsvWriteResult written = WriteCsvReport(report, folder);
    ASSERT_EQ(written.Result, TCsvWriteResult::Status::Written) << written.Error.toStdString();
    EXPECT_EQ(written.Path, folder + report.FileName);
    QFile file(written.Path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, CsvReportText(report));
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"Greenlatch - PCs Suspended"));

    TCsvReport empty = report;
    empty.FileName = QStringLiteral("GLX_Empty.CSV");
    empty.Rows.clear();
    EXPECT_EQ(WriteCsvReport(empty, folder).Result, TCsvWriteResult::Status::Empty);
    EXPECT_FALSE(QFile::exists(folder + empty.FileName));

    // A folder that cannot be made: a file stands where it should be.
    const QString blocked = dir_.filePath(QStringLiteral("blocked"));
    {
        QFile block(blocked);
        ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    }
    const TCsvWriteResult failed =
        WriteCsvReport(report, blocked + QStringLiteral("/CSVreportFiles/"));
    EXPECT_EQ(failed.Result, TCsvWriteResult::Status::Failed);
    EXPECT_FALSE(failed.Error.isEmpty());
}

} // namespace
} // namespace glx
