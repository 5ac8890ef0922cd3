/*
 * Tests the day-count date and time type. It checks encoding and decoding against known moments,
 * the rejection of bad dates, weekday numbering, the fixed text forms for dates, task times and
 * day counts, conversion to system time points, and the system and fake clocks. Day 0 is
 * 1899-12-30 at midnight, and the fraction is the time of day.
 */
#include "shared/model/clock.h"
#include "shared/model/datetime.h"
#include "shared/model/testing/fake_clock.h"

#include <gtest/gtest.h>
#include <ostream>
#include <thread>

namespace glx {
namespace {

struct Moment {
    DateParts date;
    TimeParts time;
    TDateTime value;
    // Prints a case as its date, time and value, so a failing table row can be identified.
    friend std::ostream& operator<<(std::ostream& out, const Moment& m) {
        return out << m.date.year << '-' << m.date.month << '-' << m.date.day << ' ' << m.time.hour
                   << ':' << m.time.minute << " = " << m.value;
    }
};

// Calendar moments and their day counts, including the convention before 1899-12-30.
const Moment kMoments[] = {
    {{1899, 12, 30}, {0, 0, 0, 0}, 0.0},       {{1899, 12, 30}, {6, 0, 0, 0}, 0.25},
    {{1899, 12, 29}, {6, 0, 0, 0}, -1.25},     {{1899, 12, 29}, {0, 0, 0, 0}, -1.0},
    {{1900, 1, 1}, {0, 0, 0, 0}, 2.0},         {{2024, 2, 29}, {12, 0, 0, 0}, 45351.5},
    {{2000, 3, 1}, {18, 0, 0, 0}, 36586.75},   {{1, 1, 1}, {0, 0, 0, 0}, -693593.0},
    {{9999, 12, 31}, {0, 0, 0, 0}, 2958465.0},
};

// Before day 0 the whole part counts down while the fraction still adds the time, so 1899-12-29
// 06:00 is -1 - 0.25 = -1.25, not -0.75.
class DateTimeMoment : public testing::TestWithParam<Moment> {};

// Encodes the parts and checks the value, then decodes the expected value back, so both directions
// are tested against the same row.
TEST_P(DateTimeMoment, EncodesAndDecodes) {
    const Moment& m = GetParam();
    const TDateTime value = EncodeDateTime(m.date.year, m.date.month, m.date.day, m.time.hour,
                                           m.time.minute, m.time.second, m.time.millisecond);
    EXPECT_DOUBLE_EQ(value, m.value);
    EXPECT_EQ(DecodeDate(m.value), m.date);
    EXPECT_EQ(DecodeTime(m.value), m.time);
}

INSTANTIATE_TEST_SUITE_P(Table, DateTimeMoment, testing::ValuesIn(kMoments));

TEST(DateTime, NegativeFractionBelongsToDayZero) {
    // -0.25: whole part 0, so it is 1899-12-30 06:00, not the day before.
    EXPECT_EQ(DecodeDate(-0.25), (DateParts{1899, 12, 30}));
    EXPECT_EQ(DecodeTime(-0.25), (TimeParts{6, 0, 0, 0}));
}

TEST(DateTime, DecodesMillisecondsAndRoundsIntoTheNextDay) {
    const TDateTime value = EncodeDateTime(2024, 3, 5, 23, 59, 59, 999);
    EXPECT_EQ(DecodeTime(value), (TimeParts{23, 59, 59, 999}));
    // Less than half a millisecond before midnight belongs to the next day.
    const TDateTime almost = EncodeDate(2024, 3, 6) - 0.0001 / kSecondsPerDay;
    EXPECT_EQ(DecodeDate(almost), (DateParts{2024, 3, 6}));
    EXPECT_EQ(DecodeTime(almost), (TimeParts{0, 0, 0, 0}));
}

TEST(DateTime, RejectsInvalidDatesAndTimes) {
    // 2023 is not a leap year, and 1900 is a century year not divisible by 400, while 2000 is;
    // year 0 lies below the first calendar year, 1.
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29));
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000));
    // The Try forms report failure, while EncodeDate throws std::out_of_range for April 31.
    EXPECT_THROW(EncodeDate(2024, 4, 31), std::out_of_range);
    // Values outside the calendar decode to zero parts instead of garbage.
    EXPECT_EQ(DecodeDate(1e300), DateParts{});
    EXPECT_EQ(DecodeDate(std::numeric_limits<double>::quiet_NaN()), DateParts{});
    EXPECT_EQ(DayOfTheWeek(-1e9), 0);
}

// Numbers run from 1 for Monday to 7 for Sunday. The date comes from the whole part, so -1.5 lies
// on 1899-12-29 and an evening fraction keeps its day.
TEST(DateTime, DayOfTheWeekRunsMondayToSunday) {
    EXPECT_EQ(DayOfTheWeek(0.0), 6);                           // 1899-12-30, a Saturday
    EXPECT_EQ(DayOfTheWeek(-1.5), 5);                          // 1899-12-29, a Friday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(1900, 1, 1)), 1);        // Monday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 2, 29) + 0.9), 4); // Thursday evening
    EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 3, 3)), 7);        // Sunday
}

TEST(DateTime, DateOfAndTimeOf) {
    const TDateTime value = EncodeDateTime(2024, 3, 5, 7, 45, 30);
    EXPECT_DOUBLE_EQ(DateOf(value), EncodeDate(2024, 3, 5));
    EXPECT_NEAR(TimeOf(value), EncodeTime(7, 45, 30), 1e-12);
    // -1.25 is 06:00 on 1899-12-29, so its time part is the positive quarter day.
    EXPECT_NEAR(TimeOf(-1.25), 0.25, 1e-12);
}

TEST(DateTimeText, FixedFormRoundTrips) {
    const TDateTime value = EncodeDateTime(2024, 3, 5, 7, 8, 9, 999);
    // Month first, with fixed two-digit fields and 24-hour time; the 999 milliseconds are dropped,
    // not rounded up.
    EXPECT_EQ(FormatDateTimeText(value), "03/05/2024 07:08:09");
    EXPECT_EQ(FormatDateTimeText(0.0), "12/30/1899 00:00:00");
    const auto parsed = ParseDateTimeText("03/05/2024 07:08:09");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(*parsed, EncodeDateTime(2024, 3, 5, 7, 8, 9));
    // Parsing accepts surrounding blanks, a one-digit month and day, and a missing seconds or time
    // part.
    EXPECT_DOUBLE_EQ(ParseDateTimeText(" 3/5/2024 ").value_or(-1), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(ParseDateTimeText("3/5/2024 7:08").value_or(-1),
                     EncodeDateTime(2024, 3, 5, 7, 8, 0));
}

TEST(DateTimeText, RejectsMalformedDateTimes) {
    // Each text breaks one rule: a month or day out of range, the wrong year order or length, a
    // bad hour, minute or second, trailing text, a time without minutes, or a three-digit field.
    for (const char* text :
         {"", "13/01/2024 00:00:00", "02/30/2024", "2024-01-01", "01/01/24", "01/01/2024 25:00",
          "01/01/2024 10:00:00x", "01/01/2024 10", "01/01/2024 10:00:60", "001/01/2024"}) {
        EXPECT_FALSE(ParseDateTimeText(text)) << text;
    }
}

TEST(DateTimeText, TaskTimes) {
    // Seconds are cut off, not rounded, and any date part is ignored.
    EXPECT_EQ(FormatTaskTime(EncodeTime(7, 5, 59)), "07:05");
    EXPECT_EQ(FormatTaskTime(EncodeDateTime(2024, 1, 1, 23, 55, 0)), "23:55");
    EXPECT_EQ(FormatTimeText(EncodeTime(7, 45, 30)), "07:45:30");
    EXPECT_DOUBLE_EQ(ParseTaskTime("07:45").value_or(-1), EncodeTime(7, 45, 0));
    EXPECT_DOUBLE_EQ(ParseTaskTime("7:45").value_or(-1), EncodeTime(7, 45, 0));
    // A task time is exactly one or two hour digits, a colon and two minute digits, with no blanks
    // and no seconds.
    for (const char* text : {"", "24:00", "07:5", "07:60", "0745", "07:45:00", " 07:45"}) {
        EXPECT_FALSE(ParseTaskTime(text)) << text;
    }
}

TEST(DateTimeText, DayCountsUseADotAndFifteenDigits) {
    EXPECT_EQ(FormatDayCount(45351.5), "45351.5");
    EXPECT_EQ(FormatDayCount(0.0), "0");
    EXPECT_EQ(FormatDayCount(-1.25), "-1.25");
    // Fifteen significant digits: five before the dot and ten after it.
    EXPECT_EQ(FormatDayCount(45351.0 + 1.0 / 3.0), "45351.3333333333");
    const TDateTime value = EncodeDateTime(2024, 3, 5, 7, 8, 9, 123);
    EXPECT_NEAR(ParseDayCount(FormatDayCount(value)).value_or(0), value, 1e-9);
    EXPECT_DOUBLE_EQ(ParseDayCount(" 45351.25 ").value_or(-1), 45351.25);
    EXPECT_DOUBLE_EQ(ParseDayCount("4.5e4").value_or(-1), 45000.0);
    EXPECT_DOUBLE_EQ(ParseDayCount("-.5").value_or(-1), -0.5);
    // A comma decimal, non-finite values, overflow and trailing text are all rejected.
    for (const char* text : {"", "45351,5", "abc", "nan", "inf", "-inf", "1e999", "1.5x", "--1"}) {
        EXPECT_FALSE(ParseDayCount(text)) << text;
    }
}

TEST(DateTimeLocal, TimePointConversionsRoundTrip) {
    // Middays of ordinary days are far from any daylight-saving change in every time zone, so the
    // round trips hold wherever the test runs.
    for (const TDateTime value :
         {EncodeDateTime(2024, 1, 15, 12, 0, 0, 250), EncodeDateTime(2024, 7, 15, 12, 30, 15),
          EncodeDateTime(1999, 12, 31, 11, 59, 59, 999)}) {
        const auto moment = TimePointFromDateTime(value);
        EXPECT_NEAR(DateTimeFromTimePoint(moment), value, 1e-9);
        const auto hour_later = DateTimeFromTimePoint(moment + std::chrono::hours(1));
        // One hour after the time point is 1/24 of a day later.
        EXPECT_NEAR(hour_later - value, 1.0 / 24.0, 1e-9);
    }
}

TEST(Clocks, SystemClockNowIsLocalTimeNow) {
    SystemClock clock;
    const TDateTime expected = DateTimeFromTimePoint(std::chrono::system_clock::now());
    // Allows a minute between the two readings of local time; the monotonic reading must fall
    // between two steady_clock readings taken around it.
    EXPECT_NEAR(clock.Now(), expected, 60.0 / kSecondsPerDay);
    const auto before = std::chrono::steady_clock::now();
    const auto reading = clock.Monotonic();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, std::chrono::steady_clock::now());
}

TEST(Clocks, FakeClockMovesOnlyWhenTold) {
    const TDateTime start = EncodeDateTime(2024, 3, 4, 22, 0, 0);
    FakeClock clock(start);
    const auto mono = clock.Monotonic();
    EXPECT_DOUBLE_EQ(clock.Now(), start);

    clock.Advance(std::chrono::hours(8));
    // 22:00 on March 4 plus 8 hours crosses midnight to 06:00 on March 5.
    EXPECT_EQ(DecodeDate(clock.Now()), (DateParts{2024, 3, 5}));
    EXPECT_EQ(DecodeTime(clock.Now()), (TimeParts{6, 0, 0, 0}));
    EXPECT_EQ(clock.Monotonic() - mono, std::chrono::hours(8));

    clock.Set(EncodeDate(2030, 1, 1)); // a wall-clock change leaves the monotonic clock alone
    EXPECT_DOUBLE_EQ(clock.Now(), EncodeDate(2030, 1, 1));
    EXPECT_EQ(clock.Monotonic() - mono, std::chrono::hours(8));

    clock.Advance(-std::chrono::hours(1));
    EXPECT_EQ(clock.Monotonic() - mono, std::chrono::hours(8));
}

TEST(Clocks, FakeClockAdvancesFromSeveralThreads) {
    FakeClock clock(EncodeDate(2024, 1, 1));
    const auto mono = clock.Monotonic();
    auto advance = [&] {
        for (int i = 0; i < 1000; ++i) {
            clock.Advance(std::chrono::seconds(1));
            (void)clock.Now();
        }
    };
    std::thread first(advance);
    std::thread second(advance);
    first.join();
    second.join();
    // Two threads advance 1000 seconds each. With every Advance under the mutex none is lost, and
    // 2000 seconds after midnight reads 00:33:20.
    EXPECT_EQ(clock.Monotonic() - mono, std::chrono::seconds(2000));
    EXPECT_EQ(DecodeTime(clock.Now()), (TimeParts{0, 33, 20, 0}));
}

} // namespace
} // namespace glx
