/*
 * Converts between TDateTime (a double counting days from day zero, with the time of day as its
 * fraction) and calendar dates, times of day, system clock time points and fixed text formats.
 * Every decode goes through SplitValue, which rounds to the millisecond and rejects non-finite
 * values and anything outside years 1 to 9999. Encoders check each field and return an empty
 * optional, while the non-Try forms throw. Negative values keep the time as a positive fraction
 * that points away from zero, so Combine subtracts it and SplitValue takes it from the absolute
 * value.
 */
#include "shared/model/datetime.h"

#include "shared/model/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace glx {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kFirstDay = -693593; // 0001-01-01
constexpr std::int64_t kLastDay = 2958465;  // 9999-12-31
// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kDayZeroFromUnixEpoch = -25569;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Moves the start of the year to March so a leap day falls at the end. era is floor division
    // by 400, which also holds for negative years.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1; for example, April 1 gives (153 * 1 + 2) / 5 + 0 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The final constant shifts the count so 1970-01-01 comes out as day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: a Unix day number becomes year, month and day, with months again
// counted from March inside the era.
DateParts CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
}

// The value split into a day number and milliseconds into that day, rounded to the millisecond.
struct Split {
    std::int64_t day = 0;
    std::int64_t ms = 0;
};

// The raw value is range-checked before scaling, so llround never sees non-finite or huge input.
// The day is checked again after rounding, because a value just under the end of the last day can
// round up into the next day.
std::optional<Split> SplitValue(TDateTime value) {
    if (!std::isfinite(value) || value <= static_cast<double>(kFirstDay - 1) ||
        value >= static_cast<double>(kLastDay + 1)) {
        return std::nullopt;
    }
    const auto total = std::llround(value * static_cast<double>(kMsPerDay));
    // Division truncates toward zero and the milliseconds come from the absolute total; for
    // example, -1.25 days splits into day -1 and 21,600,000 ms (6 hours).
    Split split{total / kMsPerDay, (total < 0 ? -total : total) % kMsPerDay};
    if (split.day < kFirstDay || split.day > kLastDay) {
        return std::nullopt;
    }
    return split;
}

TDateTime Combine(TDateTime date, TDateTime time) {
    // Example: date -1 with time 0.25 gives -1.25, which matches how SplitValue reads it back.
    return date >= 0 ? date + time : date - time;
}

// Reads one to max_digits decimal digits at pos.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos, std::size_t max_digits) {
    std::size_t end = pos;
    // Stops after max_digits, so reading "123" with a maximum of 2 gives 12 and leaves pos on the
    // 3.
    while (end < text.size() && end - pos < max_digits && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (end == pos) {
        return std::nullopt;
    }
    int value = 0;
    // The digits are already checked and there are at most four, so from_chars cannot fail or
    // overflow here.
    std::from_chars(text.data() + pos, text.data() + end, value);
    pos = end;
    return value;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidDateTime(TDateTime value) {
    return SplitValue(value).has_value();
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
    // DaysInMonth returns 0 for a month out of range, and that rejects every day.
    if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) {
        return std::nullopt;
    }
    const auto days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Example: 1900-01-01 is Unix day -25567, so the result is -25567 + 25569 = 2.
    return static_cast<TDateTime>(days - kDayZeroFromUnixEpoch);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999) {
        return std::nullopt;
    }
    // Computed in 64-bit milliseconds and divided once; for example, 12:00:00.000 gives 43,200,000
    // / 86,400,000 = 0.5.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<TDateTime>(ms) / static_cast<TDateTime>(kMsPerDay);
}

std::optional<TDateTime> TryEncodeDateTime(int year, int month, int day, int hour, int minute,
                                           int second, int millisecond) {
    const auto date = TryEncodeDate(year, month, day);
    const auto time = TryEncodeTime(hour, minute, second, millisecond);
    if (!date || !time) {
        return std::nullopt;
    }
    return Combine(*date, *time);
}

TDateTime EncodeDate(int year, int month, int day) {
    if (const auto value = TryEncodeDate(year, month, day)) {
        return *value;
    }
    throw std::out_of_range("invalid date");
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (const auto value = TryEncodeTime(hour, minute, second, millisecond)) {
        return *value;
    }
    throw std::out_of_range("invalid time of day");
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    return Combine(EncodeDate(year, month, day), EncodeTime(hour, minute, second, millisecond));
}

DateParts DecodeDate(TDateTime value) {
    const auto split = SplitValue(value);
    if (!split) {
        return {};
    }
    return CivilFromDays(split->day + kDayZeroFromUnixEpoch);
}

TimeParts DecodeTime(TDateTime value) {
    const auto split = SplitValue(value);
    if (!split) {
        return {};
    }
    const auto ms = split->ms;
    return {static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
            static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
}

// Gives 1 for Monday through 7 for Sunday: day 0 maps to 6 and day 2 to 1. The double modulo keeps
// negative days in range, and an invalid value gives 0.
int DayOfTheWeek(TDateTime value) {
    const auto split = SplitValue(value);
    if (!split) {
        return 0;
    }
    // Day 0, 1899-12-30, was a Saturday.
    return static_cast<int>(((split->day + 5) % 7 + 7) % 7) + 1;
}

// The day part truncates toward zero, so a negative value keeps its own day; an invalid value
// gives 0.
TDateTime DateOf(TDateTime value) {
    const auto split = SplitValue(value);
    return split ? static_cast<TDateTime>(split->day) : 0.0;
}

TDateTime TimeOf(TDateTime value) {
    const auto split = SplitValue(value);
    return split ? static_cast<TDateTime>(split->ms) / static_cast<TDateTime>(kMsPerDay) : 0.0;
}

TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // The milliseconds are split off first because the local time breakdown works in whole
    // seconds, and floor keeps the remainder positive for times before the epoch.
    const auto since_epoch = duration_cast<milliseconds>(moment.time_since_epoch());
    auto seconds_part = floor<seconds>(since_epoch);
    const auto ms = static_cast<int>((since_epoch - seconds_part).count());
    const auto secs = static_cast<std::time_t>(seconds_part.count());
    std::tm local{};
#ifdef _WIN32
    // localtime_s takes the result first and returns an error code, while localtime_r returns null
    // on failure; both paths give 0.
    if (localtime_s(&local, &secs) != 0) {
        return 0.0;
    }
#else
    if (localtime_r(&secs, &local) == nullptr) {
        return 0.0;
    }
#endif
    // A leap second reported as 60 is clamped to 59 so the encoder accepts it.
    return TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, ms)
        .value_or(0.0);
}

// Builds a local broken-down time and hands it to mktime. tm_isdst = -1 lets mktime decide whether
// daylight saving applies, and an invalid value gives the epoch time point.
std::chrono::system_clock::time_point TimePointFromDateTime(TDateTime value) {
    const auto split = SplitValue(value);
    if (!split) {
        return {};
    }
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    std::tm local{};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;
    const std::time_t secs = std::mktime(&local);
    return std::chrono::system_clock::from_time_t(secs) +
           std::chrono::milliseconds(time.millisecond);
}

// Prints month first, as MM/DD/YYYY HH:MM:SS, without milliseconds.
std::string FormatDateTimeText(TDateTime value) {
    const DateParts d = DecodeDate(value);
    const TimeParts t = DecodeTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", d.month, d.day, d.year,
                  t.hour, t.minute, t.second);
    return text;
}

// Accepts the layout of FormatDateTimeText, with one or two digits for month, day, hour, minute
// and second, exactly four year digits, and a time part that may be left out; seconds default to 0
// when absent.
std::optional<TDateTime> ParseDateTimeText(std::string_view text) {
    text = TrimBlanks(text);
    std::size_t pos = 0;
    const auto month = ReadNumber(text, pos, 2);
    if (!month || !Expect(text, pos, '/')) {
        return std::nullopt;
    }
    const auto day = ReadNumber(text, pos, 2);
    if (!day || !Expect(text, pos, '/')) {
        return std::nullopt;
    }
    const std::size_t year_start = pos;
    const auto year = ReadNumber(text, pos, 4);
    if (!year || pos - year_start != 4) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    // After the year only a time part led by a space may follow; further spaces before the hour
    // are skipped.
    if (pos < text.size()) {
        if (!Expect(text, pos, ' ')) {
            return std::nullopt;
        }
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        const auto h = ReadNumber(text, pos, 2);
        if (!h || !Expect(text, pos, ':')) {
            return std::nullopt;
        }
        const auto n = ReadNumber(text, pos, 2);
        if (!n) {
            return std::nullopt;
        }
        hour = *h;
        minute = *n;
        if (Expect(text, pos, ':')) {
            const auto s = ReadNumber(text, pos, 2);
            if (!s) {
                return std::nullopt;
            }
            second = *s;
        }
        // Any text left after the minutes or seconds rejects the whole string.
        if (pos != text.size()) {
            return std::nullopt;
        }
    }
    // Range checks, including the day against the month's length, happen only in
    // TryEncodeDateTime.
    return TryEncodeDateTime(*year, *month, *day, hour, minute, second);
}

std::string FormatTaskTime(TDateTime value) {
    const TimeParts t = DecodeTime(value);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    return text;
}

// The hour may have one or two digits, but the minute needs exactly two with nothing after it; no
// blanks are trimmed here.
std::optional<TDateTime> ParseTaskTime(std::string_view text) {
    std::size_t pos = 0;
    const auto hour = ReadNumber(text, pos, 2);
    if (!hour || !Expect(text, pos, ':')) {
        return std::nullopt;
    }
    const std::size_t minute_start = pos;
    const auto minute = ReadNumber(text, pos, 2);
    if (!minute || pos - minute_start != 2 || pos != text.size()) {
        return std::nullopt;
    }
    return TryEncodeTime(*hour, *minute, 0);
}

std::string FormatTimeText(TDateTime value) {
    const TimeParts t = DecodeTime(value);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

std::string FormatDayCount(TDateTime value) {
    char text[64];
    // Uses up to 15 significant digits in general format, which switches between fixed and
    // exponent form in the printf %g style.
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    if (ec != std::errc{}) {
        return "0";
    }
    return std::string(text, end);
}

// A leading plus is removed because from_chars accepts none. The first-character check refuses
// text such as a second plus, the whole text must be consumed, and isfinite rejects infinity and
// NaN.
std::optional<TDateTime> ParseDayCount(std::string_view text) {
    text = TrimBlanks(text);
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || !(text[0] == '-' || text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace glx
