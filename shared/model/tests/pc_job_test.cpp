/*
 * Tests the job schedule model. It covers which week of the month a date falls in, when a job is
 * due for each frequency, how frequency edits set and reset the modified flag, and how frequencies
 * and last-performed times pass through INI text. The table-driven suites give each case struct an
 * operator<< so that a failing parameter is reported by name. JobsPayload writes the frequency
 * text and LoadJobFrequencies reads it back. SaveJobTimes and LoadJobTimes round-trip times
 * through an IniDocument session.
 */
#include "shared/model/pc_job.h"

#include <gtest/gtest.h>
#include <ostream>

namespace glx {
namespace {

struct WeekCase {
    int year, month, day;
    int week;
    // Prints year_month_day, so gtest labels a failing parameter by its date instead of by raw
    // bytes.
    friend std::ostream& operator<<(std::ostream& out, const WeekCase& c) {
        return out << c.year << '_' << c.month << '_' << c.day;
    }
};

class WeekOfMonth : public testing::TestWithParam<WeekCase> {};

// A Monday-to-Sunday week belongs to the month that holds its Thursday. So Wednesday 2024-07-31,
// whose Thursday is August 1st, counts as week 1 of August. Sunday 2023-01-01 belongs to the week
// of Thursday 1922-12-29, the fifth Thursday of December, so it is week 5.
TEST_P(WeekOfMonth, CountsWeeksByTheirThursday) {
    const WeekCase& c = GetParam();
    // Adding 0.75 puts the moment at 18:00 of the day, which shows that the time of day does not
    // move the week.
    EXPECT_EQ(WeekOfTheMonth(EncodeDate(c.year, c.month, c.day) + 0.75), c.week);
}

INSTANTIATE_TEST_SUITE_P(Table, WeekOfMonth,
                         testing::Values(WeekCase{2024, 1, 1, 1},   // Monday, Thursday the 4th
                                         WeekCase{2024, 2, 29, 5},  // a Thursday
                                         WeekCase{2024, 3, 31, 4},  // Sunday of Thursday the 28th
                                         WeekCase{2024, 4, 1, 1},   // Monday, Thursday the 4th
                                         WeekCase{2024, 7, 31, 1},  // Thursday is August 1st
                                         WeekCase{2024, 8, 4, 1},   // Sunday of the same week
                                         WeekCase{2024, 8, 5, 2},   // next Monday
                                         WeekCase{1899, 12, 30, 4}, // day 0
                                         WeekCase{2023, 1, 1, 5})); // Sunday of Dec 29th's week

// The frequency is a raw byte, so values outside the named constants, such as 7, can be fed in.
struct DueCase {
    const char* name;
    std::uint8_t frequency;
    TDateTime last;
    TDateTime now;
    bool due;
    friend std::ostream& operator<<(std::ostream& out, const DueCase& c) { return out << c.name; }
};

class JobDue : public testing::TestWithParam<DueCase> {};

// Only the frequency and LastPerformed are set; IsDue then compares them against now.
TEST_P(JobDue, FollowsTheFrequency) {
    const DueCase& c = GetParam();
    TPCJobAction job;
    job.SetFrequency(c.frequency);
    job.LastPerformed = c.last;
    EXPECT_EQ(job.IsDue(c.now), c.due);
}

// The cases expect a job to be due when its period differs between LastPerformed and now. Daily
// compares the weekday, so Monday 4 March against Monday 11 March is not due. Monthly compares the
// month. Weekly compares the week of the month, so 12 March (week 2) against 10 April (week 2) is
// not due, while 3 April (week 1) is due.
INSTANTIATE_TEST_SUITE_P(
    Table, JobDue,
    testing::Values(
        // Never performed counts as Saturday 1899-12-30.
        DueCase{"DailyNeverRunNotDueOnSaturday", kJobDaily, 0, EncodeDate(2024, 3, 2) + 0.5, false},
        DueCase{"DailyNeverRunDueOnSunday", kJobDaily, 0, EncodeDate(2024, 3, 3), true},
        DueCase{"DailySameWeekdayAWeekLater", kJobDaily, EncodeDate(2024, 3, 4),
                EncodeDate(2024, 3, 11) + 0.9, false},
        DueCase{"DailyNextDay", kJobDaily, EncodeDate(2024, 3, 4) + 0.99, EncodeDate(2024, 3, 5),
                true},
        DueCase{"MonthlyNeverRunNotDueInDecember", kJobMonthly, 0, EncodeDate(2024, 12, 10), false},
        DueCase{"MonthlyNeverRunDueInJanuary", kJobMonthly, 0, EncodeDate(2025, 1, 1), true},
        DueCase{"WeeklySecondWeekOfMarchAndOfApril", kJobWeekly, EncodeDate(2024, 3, 12),
                EncodeDate(2024, 4, 10), false},
        DueCase{"WeeklyFirstWeekOfApril", kJobWeekly, EncodeDate(2024, 3, 12),
                EncodeDate(2024, 4, 3), true},
        DueCase{"WeeklyThirdWeekOfApril", kJobWeekly, EncodeDate(2024, 3, 12),
                EncodeDate(2024, 4, 17), true},
        DueCase{"OffNeverDue", kJobNever, 0, EncodeDate(2024, 3, 3), false},
        DueCase{"FrequencySevenNeverDue", 7, 0, EncodeDate(2024, 3, 3), false}));

// A new job is of type kJobDefrag with frequency kJobNever. Setting the value it already has
// leaves Modified false; only a real change sets it.
TEST(PCJob, FrequencyChangesMarkModified) {
    TPCJobAction job;
    EXPECT_EQ(job.JobType(), kJobDefrag);
    job.SetFrequency(kJobNever);
    EXPECT_FALSE(job.Modified());
    job.SetFrequency(kJobWeekly);
    EXPECT_TRUE(job.Modified());
    // Any nonzero day count works here; it makes Reset's zeroing of LastPerformed visible.
    job.LastPerformed = 45000;
    job.Reset();
    EXPECT_EQ(job.Frequency(), kJobNever);
    EXPECT_FALSE(job.Modified());
    EXPECT_EQ(job.LastPerformed, 0.0);
}

// The payload is a "[Jobs]" header followed by one "<index> Frequency=<number>" line per job;
// kJobDaily is written as 1. The client side reads it into TPCJobAction objects.
TEST(PCJob, PayloadIsTheJobsFile) {
    std::vector<TPCJobInfo> jobs(1);
    jobs[0].SetFrequency(kJobDaily);
    const auto lines = JobsPayload(jobs);
    EXPECT_EQ(lines, (std::vector<std::string>{"[Jobs]", "0 Frequency=1"}));

    IniDocument file;
    file.LoadFromLines(lines);
    std::vector<TPCJobAction> client(1);
    LoadJobFrequencies(file, client);
    EXPECT_EQ(client[0].Frequency(), kJobDaily);
}

// Loading turns the frequency off whenever a key is absent. It does not keep the previous value,
// so monthly becomes kJobNever.
TEST(PCJob, MissingOrBadFrequenciesAreOff) {
    std::vector<TPCJobAction> jobs(1);
    jobs[0].SetFrequency(kJobMonthly);
    LoadJobFrequencies(IniDocument{}, jobs);
    EXPECT_EQ(jobs[0].Frequency(), kJobNever);

    // The bad texts are a number too big for a byte, a negative number, a word and empty text. All
    // of them must load as kJobNever. The lower-case section and upper-case key show that names
    // match regardless of case.
    for (const char* text : {"300", "-1", "daily", ""}) {
        IniDocument file;
        file.LoadFromLines({"[jobs]", std::string("0 FREQUENCY=") + text});
        // The frequency is set back to monthly on each pass, so each text must switch it off by
        // itself.
        jobs[0].SetFrequency(kJobMonthly);
        LoadJobFrequencies(file, jobs);
        EXPECT_EQ(jobs[0].Frequency(), kJobNever) << text;
    }
}

// Times are saved as MM/DD/YYYY HH:MM:SS under "<index> Last Performed". A zeroed time is saved as
// the day-0 date. Text that does not parse loads as 0 instead of keeping the old value of 5.
TEST(PCJob, LastPerformedTimesRoundTripThroughSession) {
    std::vector<TPCJobAction> jobs(1);
    jobs[0].LastPerformed = EncodeDateTime(2024, 3, 5, 7, 8, 9);
    IniDocument session;
    SaveJobTimes(session, jobs);
    EXPECT_EQ(session.ToLines(),
              (std::vector<std::string>{"[Jobs]", "0 Last Performed=03/05/2024 07:08:09"}));
    jobs[0].LastPerformed = 0;
    LoadJobTimes(session, jobs);
    EXPECT_DOUBLE_EQ(jobs[0].LastPerformed, EncodeDateTime(2024, 3, 5, 7, 8, 9));

    jobs[0].Reset();
    SaveJobTimes(session, jobs);
    EXPECT_EQ(session.ReadString("Jobs", "0 Last Performed", ""), "12/30/1899 00:00:00");

    session.WriteString("Jobs", "0 Last Performed", "not a date");
    jobs[0].LastPerformed = 5;
    LoadJobTimes(session, jobs);
    EXPECT_EQ(jobs[0].LastPerformed, 0.0);
}

} // namespace
} // namespace glx
