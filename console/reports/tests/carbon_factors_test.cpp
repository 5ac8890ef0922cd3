/*
 * Checks how savings factors are read from a defaults file and how per-year carbon factors turn
 * saved days into kilograms. Each reading test writes INI text into a temporary folder with
 * WriteDefaults and parses it with ReadSavingsFactors under a given locale. It then checks the
 * year map, the fallback, the unit cost and the Problems list, which decides Usable. The last test
 * builds a report store so that ReadPCSavings and ReadPCSavingsByYear can be compared on the same
 * data.
 */
#include "console/reports/carbon_factors.h"
#include "console/reports/tests/report_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

// Saved time is counted in days, so one hour is 1/24; 14 * kHour below is fourteen hours.
constexpr double kHour = 1.0 / 24.0;

// The British decimal sign is a full stop and the German one a comma, which the German cases rely
// on.
const QLocale kBritish(QLocale::English, QLocale::UnitedKingdom);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Writes the bytes exactly as given, so a case can supply CR LF endings and stray spaces. The file
// is closed when out leaves scope, before the caller reads it. EXPECT_TRUE is used because
// ASSERT_TRUE cannot sit in a function that returns a value.
QString WriteDefaults(const QTemporaryDir& dir, const QByteArray& text) {
    const QString file = dir.filePath(QStringLiteral("defaults.ini"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    return file;
}

TEST(SavingsFactorsTest, ReadsYearsAndFallsBackToTheSingleFactor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // CR LF endings and the spaces around "2025 = 0.177 " must still give a clean year and factor.
    const QString file = WriteDefaults(dir, "[Conversions]\r\nDefraCO2ConversionFactor=0.4\r\n"
                                            "[CO2 By Year]\r\n2024=0.207\r\n2025 = 0.177 \r\n");
    const TSavingsFactors factors = ReadSavingsFactors(file.toStdString(), kBritish);
    EXPECT_TRUE(factors.Usable());
    EXPECT_EQ(factors.Carbon.Fallback, 0.4);
    EXPECT_EQ(factors.Carbon.ByYear, (std::map<int, double>{{2024, 0.207}, {2025, 0.177}}));
    EXPECT_EQ(factors.Carbon.ForYear(2024), 0.207);
    // 2023 has no entry in ByYear, so ForYear returns Fallback.
    EXPECT_EQ(factors.Carbon.ForYear(2023), 0.4);
    EXPECT_EQ(factors.Carbon.Describe(QLocale::c()),
              QStringLiteral("0.4 kgCO2e per kWh for other years; by year: 2024=0.207, "
                             "2025=0.177"));

    // A defaults file that does not exist is not a problem: the factors stay usable, with the
    // built-in fallback of 0.525 and no years.
    const TSavingsFactors missing =
        ReadSavingsFactors(dir.filePath(QStringLiteral("none.ini")).toStdString(), kBritish);
    EXPECT_TRUE(missing.Usable());
    EXPECT_EQ(missing.Carbon.Fallback, 0.525);
    EXPECT_FALSE(missing.Carbon.HasYears());
}

// Every factor is read the one way: the user's decimal sign or a full stop, never a thousands
// separator; a factor that is no number above zero is a problem that names it, by year too.
TEST(SavingsFactorsTest, FactorsInTheUsersNumberFormAndTheirProblems) {
    struct Case {
        const char* name;
        const QLocale* locale;
        const char* ini;
        std::map<int, double> years;
        double cost;
        std::vector<const char*> problems; // the start of each problem line
    };
    // Every case expects a cost of 0.19, either because CostPerKwh is absent or invalid and the
    // default stays, or because it is written as 0.19 in an accepted form. Bad year entries are
    // left out of ByYear.
    const Case cases[] = {
        {"comma year factor in German",
         &kGerman,
         "[CO2 By Year]\n2025=0,207\n",
         {{2025, 0.207}},
         0.19,
         {}},
        {"full stop still read in German",
         &kGerman,
         "[CO2 By Year]\n2025=0.207\n",
         {{2025, 0.207}},
         0.19,
         {}},
        {"German cost with a full stop is 0.19, not 190",
         &kGerman,
         "[Conversions]\nCostPerKwh=0.190\n",
         {},
         0.19,
         {}},
        {"German cost with a comma", &kGerman, "[Conversions]\nCostPerKwh=0,19\n", {}, 0.19, {}},
        {"zero year factor",
         &kBritish,
         "[CO2 By Year]\n2024=0\n2025=0.177\n",
         {{2025, 0.177}},
         0.19,
         {"Not a valid conversion factor: [CO2 By Year] 2024=0 in "}},
        {"negative and text year factors",
         &kBritish,
         "[CO2 By Year]\n2024=-1\n2026=abc\n",
         {},
         0.19,
         {"Not a valid conversion factor: [CO2 By Year] 2024=-1 in ",
          "Not a valid conversion factor: [CO2 By Year] 2026=abc in "}},
        {"not a year",
         &kBritish,
         "[CO2 By Year]\nnext=0.1\n2028.5=0.2\n",
         {},
         0.19,
         {"Not a valid conversion factor: [CO2 By Year] next=0.1",
          "Not a valid conversion factor: [CO2 By Year] 2028.5=0.2"}},
        {"bad wattage and cost",
         &kBritish,
         "[Conversions]\nWattagePerPC=0\nCostPerKwh=abc\n",
         {},
         0.19,
         {"Not a valid power value: WattagePerPC=0 in ",
          "Not a valid unit cost: CostPerKwh=abc in "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = WriteDefaults(dir, c.ini);
        const TSavingsFactors factors = ReadSavingsFactors(file.toStdString(), *c.locale);
        EXPECT_EQ(factors.Carbon.ByYear, c.years);
        EXPECT_DOUBLE_EQ(factors.Conversions.CostPerKwh, c.cost);
        // ASSERT rather than EXPECT, so the loop below never indexes past the end of Problems; on
        // failure the whole problem text is printed.
        ASSERT_EQ(factors.Problems.size(), static_cast<qsizetype>(c.problems.size()))
            << factors.ProblemText().toStdString();
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            // Only the start is compared because each problem ends with the file's path, which
            // differs with every temporary folder.
            EXPECT_TRUE(factors.Problems[static_cast<qsizetype>(i)].startsWith(
                QString::fromUtf8(c.problems[i])))
                << factors.Problems[static_cast<qsizetype>(i)].toStdString();
        }
        // Usable and an empty ProblemText both hold exactly when no problem was reported.
        EXPECT_EQ(factors.Usable(), c.problems.empty());
        EXPECT_EQ(factors.ProblemText().isEmpty(), c.problems.empty());
    }
}

TEST(CarbonFactorTableTest, EachYearsDaysTakeTheirOwnFactor) {
    TCarbonFactorTable table;
    table.Fallback = 0.5;
    table.ByYear = {{2024, 0.2}};
    // One day at 1000 W is 24 kWh: 2023 at the fallback (12 kg), 2024 at its own (4.8 kg).
    EXPECT_NEAR(KgCO2ByYear({{2023, 1.0}, {2024, 1.0}}, 1000, table), 16.8, 1e-9);
    // Row 2's one day takes the fallback: 24 kWh at 0.5 gives the 12.0 expected for it.
    const std::vector<TPCSavingsRow> rows{{1, QStringLiteral("a"), QString(), 2.0},
                                          {2, QStringLiteral("b"), QString(), 1.0}};
    // PC 2 has no years (e.g. its events were not read): its days take the fallback.
    EXPECT_EQ(KgCO2PerRow(rows, {{1, {{2023, 1.0}, {2024, 1.0}}}}, 1000, table),
              (std::vector<double>{KgCO2ByYear({{2023, 1.0}, {2024, 1.0}}, 1000, table), 12.0}));
}

TEST(CarbonFactorTableTest, SavingsAreSplitByWakeYear) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TConnectionParams params;
    params.databaseFile = dir.filePath(QStringLiteral("GLX.fdb"));
    QString error;
    ASSERT_TRUE(testing::CreateReportStore(params.databaseFile, &error)) << error.toStdString();
    const auto rows = ReadPCSavings(params, TReportMode::Carbon);
    const auto by_year = ReadPCSavingsByYear(params, TReportMode::Carbon);
    ASSERT_EQ(rows.size(), 3u);
    for (const TPCSavingsRow& row : rows) {
        // Bravo slept on 31 December 2023 and woke in 2024: all of it counts in 2024.
        ASSERT_EQ(by_year.count(row.ID), 1u) << row.Computer.toStdString();
        ASSERT_EQ(by_year.at(row.ID).size(), 1u);
        // All of each PC's days land in 2024, so the single year entry equals the row's Days.
        EXPECT_NEAR(by_year.at(row.ID).at(2024), row.Days, 1e-9);
    }
    // Power tasks only: alpha's standby (14 h) and the lab's shutdown.
    const auto tasks = ReadPCSavingsByYear(params, TReportMode::CarbonByPowerTasks,
                                           {EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 6)});
    // Within 1 to 6 March 2024 the power-task read yields one PC, whose 2024 share is fourteen
    // hours.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_NEAR(tasks.begin()->second.at(2024), 14 * kHour, 1e-9);
}

} // namespace
} // namespace glx
