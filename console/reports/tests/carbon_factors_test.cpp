#include "console/reports/carbon_factors.h"
#include "console/reports/tests/report_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

constexpr double kHour = 1.0 / 24.0;

TEST(CarbonFactorTableTest, ReadsYearsAndFallsBackToTheSingleFactor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("defaults.ini"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[Conversions]\r\nDefraCO2ConversionFactor=0.4\r\n[CO2 By Year]\r\n"
              "2024=0.207\r\n2025 = 0.177 \r\nnext=0.1\r\n1800=0.3\r\n2026=-1\r\n2027=abc\r\n"
              "2028.5=0.2\r\n");
    out.close();
    const TCarbonFactorTable table = TCarbonFactorTable::Read(file.toStdString());
    EXPECT_EQ(table.Fallback, 0.4);
    EXPECT_EQ(table.ByYear, (std::map<int, double>{{2024, 0.207}, {2025, 0.177}}));
    EXPECT_EQ(table.ForYear(2024), 0.207);
    EXPECT_EQ(table.ForYear(2023), 0.4);
    EXPECT_EQ(table.Describe(QLocale::c()),
              QStringLiteral("0.4 kgCO2e per kWh for other years; by year: 2024=0.207, "
                             "2025=0.177"));

    const TCarbonFactorTable missing =
        TCarbonFactorTable::Read(dir.filePath(QStringLiteral("none.ini")).toStdString());
    EXPECT_EQ(missing.Fallback, 0.525);
    EXPECT_FALSE(missing.HasYears());
    EXPECT_EQ(missing.Describe(QLocale::c()), QStringLiteral("0.525 kgCO2e per kWh"));
}

TEST(CarbonFactorTableTest, EachYearsDaysTakeTheirOwnFactor) {
    TCarbonFactorTable table;
    table.Fallback = 0.5;
    table.ByYear = {{2024, 0.2}};
    // One day at 1000 W is 24 kWh: 2023 at the fallback (12 kg), 2024 at its own (4.8 kg).
    EXPECT_NEAR(KgCO2ByYear({{2023, 1.0}, {2024, 1.0}}, 1000, table), 16.8, 1e-9);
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
        EXPECT_NEAR(by_year.at(row.ID).at(2024), row.Days, 1e-9);
    }
    // Power tasks only: alpha's standby (14 h) and the lab's shutdown.
    const auto tasks = ReadPCSavingsByYear(params, TReportMode::CarbonByPowerTasks,
                                           {EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 6)});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_NEAR(tasks.begin()->second.at(2024), 14 * kHour, 1e-9);
}

} // namespace
} // namespace glx
