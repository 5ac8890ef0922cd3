/*
 * Checks the report queries over a small store of power events that SetUp builds with plain SQL.
 * Covered are saved time per PC for each report type, the wake-time date filter, the PC list,
 * single-PC totals and the yearly summary by month. Each query object goes through Connect, then
 * optional date filter or report type, then Run, then an Eof/Next loop. Saved time comes back in
 * days, so hours are checked as multiples of kHour. The last tests cover a missing database file
 * and an exact sum over many events.
 */
#include "console/data/report_queries.h"
#include "console/data/tests/store_fixture.h"

#include <gtest/gtest.h>
#include <map>

namespace glx {
namespace {

using testing::StoreFixture;

// One hour as a fraction of a day, the unit every saved duration is read in; 16 * kHour is AUTO's
// two 8-hour suspends.
constexpr double kHour = 1.0 / 24.0;

// Three PCs: one whose only events are Windows' own suspends, one with power-task events (one of
// them never completed), one with an event across the new year.
class ReportsTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        CreateCurrent();
        auto_pc_ = AddPc(QStringLiteral("AUTO"), QStringLiteral("10.0.0.1"));
        task_pc_ = AddPc(QStringLiteral("TASK"), QStringLiteral("10.0.0.2"));
        year_pc_ = AddPc(QStringLiteral("YEAR"), QStringLiteral("10.0.0.3"));
        // AUTO: two automatic suspends of 8 hours in March 2024.
        AddEvent(auto_pc_, 4, EncodeDateTime(2024, 3, 4, 22, 0, 0),
                 EncodeDateTime(2024, 3, 5, 6, 0, 0));
        AddEvent(auto_pc_, 4, EncodeDateTime(2024, 3, 5, 22, 0, 0),
                 EncodeDateTime(2024, 3, 6, 6, 0, 0));
        // TASK: a shutdown of 10 hours, a hibernate of 2 hours, a suspend that never came back.
        AddEvent(task_pc_, 0, EncodeDateTime(2024, 3, 4, 20, 0, 0),
                 EncodeDateTime(2024, 3, 5, 6, 0, 0));
        AddEvent(task_pc_, 8, EncodeDateTime(2024, 3, 6, 12, 0, 0),
                 EncodeDateTime(2024, 3, 6, 14, 0, 0));
        // A wake time of 0 leaves this event uncompleted: AddEvent stores duration 0 and COMPLETED
        // 0, so it counts in no total and TASK comes to 10 + 2 + 1 = 13 hours.
        AddEvent(task_pc_, 1, EncodeDateTime(2024, 3, 7, 12, 0, 0), 0);
        // This type-4 hour counts in report types 0, 2 and 4 but not in the power-task types 1, 3
        // and 5, which is why TASK shows 13 hours in the first and 12 in the second.
        AddEvent(task_pc_, 4, EncodeDateTime(2024, 3, 8, 12, 0, 0),
                 EncodeDateTime(2024, 3, 8, 13, 0, 0));
        // YEAR: asleep from 31 December to 2 January (48 hours), a power task.
        AddEvent(year_pc_, 2, EncodeDateTime(2023, 12, 31, 12, 0, 0),
                 EncodeDateTime(2024, 1, 2, 12, 0, 0));
    }

    // Inserts a PC with -1 for each of the seven day scheme IDs and reads its ID back by name, so
    // names must be unique within a test.
    qint64 AddPc(const QString& name, const QString& ip) {
        Exec(QStringLiteral(
                 "INSERT INTO COMPUTERS (COMPUTER, IPADDRESS, DAY1SCHEMEID, DAY2SCHEMEID, "
                 "DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, DAY7SCHEMEID) "
                 "VALUES (?, ?, -1, -1, -1, -1, -1, -1, -1)"),
             {name, ip});
        return Scalar(QStringLiteral("SELECT ID FROM COMPUTERS WHERE COMPUTER = ?"), {name})
            .toLongLong();
    }

    // DURATION holds the wake minus sleep difference; a wake of 0 marks an event that never
    // completed, so it gets duration 0 and COMPLETED 0.
    void AddEvent(qint64 pc, int type, TDateTime sleep, TDateTime wake) {
        Exec(QStringLiteral("INSERT INTO PWREVENTS (COMPUTERID, ACTIONTYPE, SLEEPDATETIME, "
                            "WAKEDATETIME, DURATION, COMPLETED) VALUES (?, ?, ?, ?, ?, ?)"),
             {pc, type, TimestampValue(sleep), TimestampValue(wake),
              TimestampValue(wake != 0 ? wake - sleep : 0), wake != 0 ? 1 : 0});
    }

    // Runs the report and gives each PC's saved days by name.
    std::map<QString, double> Hours(int type, TDateTime start = 0, TDateTime end = 0) {
        TTimeQueryBrowser query;
        query.Connect(params_);
        // A start or end of 0 leaves that side open, as the one-sided calls in the date-filter
        // test rely on.
        query.AddDateFilter(start, end);
        query.SetReportType(type);
        query.Run();
        // One entry per computer name; a repeated name would overwrite the earlier value.
        std::map<QString, double> result;
        for (; !query.Eof(); query.Next()) {
            result[query.Computer()] = query.Dur();
        }
        return result;
    }

    qint64 auto_pc_ = -1;
    qint64 task_pc_ = -1;
    qint64 year_pc_ = -1;
};

TEST_F(ReportsTest, TotalHoursCountEveryCompletedEventAndPowerTaskHoursOnlyTheirOwn) {
    for (int type : {0, 2, 4}) {
        const auto all = Hours(type);
        ASSERT_EQ(all.size(), 3u) << type;
        // AUTO is 8 + 8 hours, TASK is 10 + 2 + 1 with the uncompleted suspend left out, and YEAR
        // is 48 hours, that is 2.0 days.
        EXPECT_NEAR(all.at(QStringLiteral("AUTO")), 16 * kHour, 1e-6);
        EXPECT_NEAR(all.at(QStringLiteral("TASK")), 13 * kHour, 1e-6);
        EXPECT_NEAR(all.at(QStringLiteral("YEAR")), 2.0, 1e-6);
    }
    for (int type : {1, 3, 5}) {
        const auto tasks = Hours(type);
        // AUTO has only type-4 events, so the power-task reports give it no row at all.
        EXPECT_EQ(tasks.count(QStringLiteral("AUTO")), 0u) << type;
        EXPECT_NEAR(tasks.at(QStringLiteral("TASK")), 12 * kHour, 1e-6);
    }
}

TEST_F(ReportsTest, DateFilterTestsTheWakeTime) {
    // Only the events that woke on 6 March or later.
    const auto from = Hours(0, EncodeDate(2024, 3, 6), 0);
    // AUTO's first suspend woke on 5 March at 06:00 and is left out, while its second, woken on 6
    // March at 06:00, remains; YEAR woke on 2 January and drops out.
    EXPECT_NEAR(from.at(QStringLiteral("AUTO")), 8 * kHour, 1e-6);
    EXPECT_EQ(from.count(QStringLiteral("YEAR")), 0u);
    const auto until = Hours(0, 0, EncodeDate(2024, 3, 6));
    // Ending at midnight of 6 March keeps only the suspend that woke on 5 March.
    EXPECT_NEAR(until.at(QStringLiteral("AUTO")), 8 * kHour, 1e-6);
    // The same start and end date is a single instant: nothing matches.
    EXPECT_TRUE(Hours(0, EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 5)).empty());

    TTimeQueryBrowser query;
    query.Connect(params_);
    query.AddDateFilter(EncodeDate(2024, 3, 1), EncodeDate(2024, 4, 1));
    query.SetReportType(1);
    // The date filter becomes one condition line on WAKEDATETIME with two placeholders, and that
    // line is part of the SQL the query runs.
    ASSERT_EQ(query.ConditionLines().size(), 1);
    EXPECT_EQ(query.ConditionLines().front(),
              QStringLiteral("AND PWREVENTS.WAKEDATETIME BETWEEN ? AND ?"));
    EXPECT_TRUE(query.SQLLines().contains(query.ConditionLines().front()));
}

TEST_F(ReportsTest, PcListShowsPowerTaskPcsEvenWhenTheirEventsNeverCompleted) {
    // Only TASK's uncompleted event remains, yet TASK is still listed; AUTO, whose events are all
    // type 4, is not.
    Exec(QStringLiteral("DELETE FROM PWREVENTS WHERE COMPUTERID = ? AND COMPLETED = 1"),
         {task_pc_});
    TPCQueryBrowser query;
    query.Connect(params_);
    query.Run();
    std::map<QString, qint64> pcs;
    for (; !query.Eof(); query.Next()) {
        pcs[query.Computer()] = query.ID();
        EXPECT_FALSE(query.IPAddress().isEmpty());
    }
    EXPECT_EQ(query.RecordCount(), 2);
    EXPECT_EQ(pcs.count(QStringLiteral("AUTO")), 0u);
    EXPECT_EQ(pcs.at(QStringLiteral("TASK")), task_pc_);
    EXPECT_EQ(pcs.at(QStringLiteral("YEAR")), year_pc_);
}

TEST_F(ReportsTest, SinglePcTotals) {
    TSinglePCQuery query;
    query.Connect(params_);
    query.Fetch(task_pc_);
    EXPECT_NEAR(query.TotalSaved(), 13 * kHour, 1e-6);
    EXPECT_NEAR(query.PowerTasksSaved(), 12 * kHour, 1e-6);
    query.Fetch(auto_pc_);
    EXPECT_NEAR(query.TotalSaved(), 16 * kHour, 1e-6);
    EXPECT_EQ(query.PowerTasksSaved(), 0.0);
    // An ID with no events gives zero totals rather than an error.
    query.Fetch(9999); // no events at all
    EXPECT_EQ(query.TotalSaved(), 0.0);
    EXPECT_EQ(query.PowerTasksSaved(), 0.0);
}

TEST_F(ReportsTest, YearlySummaryCountsAnEventInTheMonthItWokeUp) {
    TYearlySummaryQuery query(2024);
    query.Connect(params_);
    query.Run();
    std::map<int, double> months;
    for (; !query.Eof(); query.Next()) {
        EXPECT_EQ(query.YearValue(), 2024);
        months[query.MonthValue()] = query.DurTotal();
    }
    ASSERT_EQ(months.size(), 2u);
    EXPECT_NEAR(months.at(1), 2.0, 1e-6); // 31 December to 2 January, all in January
    // March sums AUTO's 16 hours and TASK's 13.
    EXPECT_NEAR(months.at(3), 29 * kHour, 1e-6);

    query.SetReportType(3);
    query.Run();
    months.clear();
    for (; !query.Eof(); query.Next()) {
        months[query.MonthValue()] = query.DurTotal();
    }
    // Under report type 3 only TASK's 12 power-task hours remain in March.
    EXPECT_NEAR(months.at(3), 12 * kHour, 1e-6);

    query.SetYear(2023);
    query.Run();
    // The only event that slept in 2023 woke in 2024, so 2023 has no rows.
    EXPECT_TRUE(query.Eof());
}

TEST_F(ReportsTest, DatabaseErrorsReachTheCaller) {
    TTimeQueryBrowser query;
    TConnectionParams missing = params_;
    missing.databaseFile = Folder() + QStringLiteral("/missing.fdb");
    query.Connect(missing);
    // A database file that does not exist surfaces as a StoreError thrown from Run.
    EXPECT_THROW(query.Run(), StoreError);
}

TEST_F(ReportsTest, SavedTimesAddUpToWholeSecondsOverManyEvents) {
    // 13 h 20 min is no whole number of billionths of a day: each event's difference comes back
    // cut off, and 150 of them would fall short of 2000 hours by milliseconds.
    const qint64 pc = AddPc(QStringLiteral("MANY"), QStringLiteral("10.0.0.9"));
    for (int day = 0; day < 150; ++day) {
        const TDateTime sleep = EncodeDateTime(2022, 1, 1, 17, 40, 0) + day;
        // 13 h 20 min is 800 of the 1440 minutes in a day; 150 such events make 150 × 48000 s = 7
        // 200 000 s, exactly 2000 hours.
        AddEvent(pc, 0, sleep, sleep + (13 * 60 + 20) / 1440.0);
    }
    const double days = Hours(0).at(QStringLiteral("MANY"));
    // This is an exact comparison with no tolerance, so the sum must come out as a whole number of
    // seconds.
    EXPECT_EQ(days * 86400.0, 150.0 * (13 * 3600 + 20 * 60));
}

} // namespace
} // namespace glx
