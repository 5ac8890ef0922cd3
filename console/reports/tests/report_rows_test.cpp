/*
 * Checks the savings queries against a store that CreateReportStore builds fresh for each test,
 * whose fixed events give the expected hours. Tests read rows through ReadPCSavings,
 * ReadPowerTaskPCs, ReadMonthlySavings, ReadPCSavingsByYear or TSinglePCQuery and compare them
 * with sums of those events. Saved time is measured in fractional days.
 */
#include "console/data/report_queries.h"
#include "console/reports/carbon_factors.h"
#include "console/reports/report_rows.h"
#include "console/reports/tests/report_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace glx {
namespace {

// One hour in days, so 15.5 * kHour is 15 h 30 min.
constexpr double kHour = 1.0 / 24.0;

// The report store of report_store.h in a folder of its own.
class SavingsReportRowsTest : public ::testing::Test {
protected:
    // Every test gets a new temporary folder, so it starts from the four fixture PCs and any PC it
    // adds is gone at the next test.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        QString error;
        ASSERT_TRUE(testing::CreateReportStore(params_.databaseFile, &error))
            << error.toStdString();
    }

    QTemporaryDir dir_;
    TConnectionParams params_;
};

// charlie has no events and gets no row. alpha's 14 h standby and 1.5 h suspend make 15.5 h, and
// Bravo's 48 h are 2 days. The lab PC's never-woken hibernate adds nothing to its 63 h. Bravo
// sorts second despite its capital.
TEST_F(SavingsReportRowsTest, PCSavingsPerModeSortedByNameWithoutCase) {
    for (TReportMode mode : {TReportMode::Hours, TReportMode::Cost, TReportMode::Carbon}) {
        const auto rows = ReadPCSavings(params_, mode);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].Computer, QStringLiteral("alpha"));
        EXPECT_EQ(rows[0].IPAddress, QStringLiteral("10.0.0.1"));
        EXPECT_NEAR(rows[0].Days, 15.5 * kHour, 1e-6);
        EXPECT_EQ(rows[1].Computer, QStringLiteral("Bravo"));
        EXPECT_NEAR(rows[1].Days, 2.0, 1e-6);
        EXPECT_EQ(rows[2].Computer, QStringLiteral("Lab \"A\", room 1"));
        EXPECT_NEAR(rows[2].Days, 63 * kHour, 1e-6);
        EXPECT_NEAR(TotalDays(rows), 15.5 * kHour + 2.0 + 63 * kHour, 1e-6);
    }
    // Power tasks only: the automatic suspend and hibernate do not count; Bravo has nothing else.
    const auto tasks = ReadPCSavings(params_, TReportMode::CostByPowerTasks);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].Computer, QStringLiteral("alpha"));
    EXPECT_NEAR(tasks[0].Days, 14 * kHour, 1e-6);
    EXPECT_NEAR(tasks[1].Days, 63 * kHour, 1e-6);
}

TEST_F(SavingsReportRowsTest, PeriodTestsTheWakeTimeUpToMidnightOfTheEndDate) {
    // Woken between 5 and 11 March: alpha's standby (5 March 08:00) and suspend; the shutdown woke
    // at 09:00 on the end date and is left out.
    const auto rows = ReadPCSavings(params_, TReportMode::Hours,
                                    {EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 11)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Computer, QStringLiteral("alpha"));
    EXPECT_NEAR(rows[0].Days, 15.5 * kHour, 1e-6);
}

TEST_F(SavingsReportRowsTest, PowerTaskPCsIncludeEventsThatNeverCompleted) {
    const auto pcs = ReadPowerTaskPCs(params_);
    ASSERT_EQ(pcs.size(), 2u);
    EXPECT_EQ(pcs[0].Computer, QStringLiteral("alpha"));
    EXPECT_EQ(pcs[1].Computer, QStringLiteral("Lab \"A\", room 1"));
    EXPECT_EQ(pcs[1].IPAddress, QStringLiteral("10.0.0.2"));
}

// January gets Bravo's 48 h even though that event slept in the previous year. March holds 15.5 +
// 63 = 78.5 h, and April's hibernate never woke. With power tasks only, January's automatic
// hibernate drops out and March keeps 14 + 63 = 77 h.
TEST_F(SavingsReportRowsTest, MonthlySavingsHaveAllTwelveMonths) {
    const TMonthlySavings all = ReadMonthlySavings(params_, 2024, false);
    for (std::size_t month = 0; month < 12; ++month) {
        const double expected = month == 0 ? 2.0 : month == 2 ? 78.5 * kHour : 0.0;
        EXPECT_NEAR(all[month], expected, 1e-6) << month + 1;
    }
    const TMonthlySavings tasks = ReadMonthlySavings(params_, 2024, true);
    EXPECT_EQ(tasks[0], 0.0);
    EXPECT_NEAR(tasks[2], 77 * kHour, 1e-6);
    const TMonthlySavings empty = ReadMonthlySavings(params_, 2022, false);
    for (double days : empty) {
        EXPECT_EQ(days, 0.0);
    }
}

// A record whose wake precedes its sleep saves nothing in every figure that sums saved time; the
// other events of the same PC still count.
TEST_F(SavingsReportRowsTest, AWakeBeforeItsSleepSavesNothing) {
    QString error;
    ASSERT_TRUE(testing::AddReportPC(
        params_.databaseFile, QStringLiteral("delta"), QStringLiteral("10.0.0.5"),
        {{1, EncodeDateTime(2024, 6, 3, 12, 0, 0), EncodeDateTime(2024, 6, 3, 11, 30, 0)}}, &error))
        << error.toStdString();
    ASSERT_TRUE(testing::AddReportPC(
        params_.databaseFile, QStringLiteral("echo"), QStringLiteral("10.0.0.6"),
        {{0, EncodeDateTime(2024, 6, 4, 12, 0, 0), EncodeDateTime(2024, 6, 4, 11, 30, 0)},
         {0, EncodeDateTime(2024, 6, 5, 20, 0, 0), EncodeDateTime(2024, 6, 5, 22, 0, 0)}},
        &error))
        << error.toStdString();
    // An empty optional means the PC has no row at all, which is asserted for delta before
    // dereferencing.
    auto days_of = [](const std::vector<TPCSavingsRow>& rows, const char* name) {
        for (const TPCSavingsRow& row : rows) {
            if (row.Computer == QLatin1String(name)) {
                return std::optional<double>(row.Days);
            }
        }
        return std::optional<double>();
    };
    // Both modes give the same days for delta and echo, and by year echo's 2 h fall in the year of
    // its events.
    for (TReportMode mode : {TReportMode::Hours, TReportMode::HoursByPowerTasks}) {
        const auto rows = ReadPCSavings(params_, mode);
        ASSERT_TRUE(days_of(rows, "delta").has_value());
        EXPECT_NEAR(*days_of(rows, "delta"), 0.0, 1e-9);
        EXPECT_NEAR(*days_of(rows, "echo"), 2 * kHour, 1e-9);
        const auto by_year = ReadPCSavingsByYear(params_, mode);
        for (const TPCSavingsRow& row : rows) {
            if (row.Computer == QLatin1String("echo")) {
                EXPECT_NEAR(by_year.at(row.ID).at(2024), 2 * kHour, 1e-9);
            }
        }
    }
    // The single PC page's totals.
    for (const TPCSavingsRow& row : ReadPCSavings(params_, TReportMode::Hours)) {
        if (row.Computer == QLatin1String("delta") || row.Computer == QLatin1String("echo")) {
            // Connects, then fetches by the list row's ID; both single-PC totals must equal that
            // row's days.
            TSinglePCQuery single;
            single.Connect(params_);
            single.Fetch(row.ID);
            EXPECT_NEAR(single.TotalSaved(), row.Days, 1e-9) << row.Computer.toStdString();
            EXPECT_NEAR(single.PowerTasksSaved(), row.Days, 1e-9) << row.Computer.toStdString();
        }
    }
    // June is index 5; the backwards record adds nothing to either monthly view.
    EXPECT_NEAR(ReadMonthlySavings(params_, 2024, false)[5], 2 * kHour, 1e-9);
    EXPECT_NEAR(ReadMonthlySavings(params_, 2024, true)[5], 2 * kHour, 1e-9);
}

// A store file that does not exist surfaces as a StoreError from each reader, not as empty
// results.
TEST_F(SavingsReportRowsTest, StoreErrorsReachTheCaller) {
    TConnectionParams missing = params_;
    missing.databaseFile = dir_.filePath(QStringLiteral("missing.fdb"));
    EXPECT_THROW(ReadPCSavings(missing, TReportMode::Hours), StoreError);
    EXPECT_THROW(ReadPowerTaskPCs(missing), StoreError);
    EXPECT_THROW(ReadMonthlySavings(missing, 2024, false), StoreError);
}

} // namespace
} // namespace glx
