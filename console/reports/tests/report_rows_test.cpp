#include "console/reports/report_rows.h"
#include "console/reports/tests/report_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

constexpr double kHour = 1.0 / 24.0;

// The report store of report_store.h in a folder of its own.
class SavingsReportRowsTest : public ::testing::Test {
protected:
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

TEST_F(SavingsReportRowsTest, StoreErrorsReachTheCaller) {
    TConnectionParams missing = params_;
    missing.databaseFile = dir_.filePath(QStringLiteral("missing.fdb"));
    EXPECT_THROW(ReadPCSavings(missing, TReportMode::Hours), StoreError);
    EXPECT_THROW(ReadPowerTaskPCs(missing), StoreError);
    EXPECT_THROW(ReadMonthlySavings(missing, 2024, false), StoreError);
}

} // namespace
} // namespace glx
