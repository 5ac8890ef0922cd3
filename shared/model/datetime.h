#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace glx {

// A date and time as a day count since 1899-12-30 00:00 with the time of day as the fraction.
// Before 1899-12-30 the whole part is negative and the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00, and -0.25 is 1899-12-30 06:00. Local time throughout.
using TDateTime = double;

inline constexpr TDateTime kMinDateTime = -693593.0;        // 0001-01-01 00:00:00.000
inline constexpr TDateTime kMaxDateTime = 2958465.99999999; // 9999-12-31 23:59:59.999
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kOneSecond = 1.0 / kSecondsPerDay; // a second as a day fraction

// Calendar date: year 1..9999, month 1..12, day 1..31.
struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const DateParts&, const DateParts&) = default;
};

// Time of day: hour 0..23, minute and second 0..59, millisecond 0..999.
struct TimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    friend bool operator==(const TimeParts&, const TimeParts&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
bool IsValidDateTime(TDateTime value); // finite and within kMinDateTime..kMaxDateTime

// Encoding. The Try forms return nothing for an invalid date or time; the plain forms throw
// std::out_of_range.
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond = 0);
std::optional<TDateTime> TryEncodeDateTime(int year, int month, int day, int hour, int minute,
                                           int second, int millisecond = 0);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);

// Decoding, rounded to the millisecond. A value that is not valid (IsValidDateTime) decodes to
// all-zero parts.
DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);

// 1 = Monday ... 7 = Sunday; 0 for a value that is not valid.
int DayOfTheWeek(TDateTime value);
// The date alone (time 00:00) and the time of day alone (a fraction 0 <= t < 1).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Conversions between a system clock moment and the local wall-clock day count, through the
// machine's time zone. A local time that falls into a daylight-saving gap moves forward.
TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point moment);
std::chrono::system_clock::time_point TimePointFromDateTime(TDateTime value);

// The fixed text form "mm/dd/yyyy hh:nn:ss" (24-hour, seconds truncated).
std::string FormatDateTimeText(TDateTime value);
// Reads "m/d/yyyy", optionally followed by a blank and "h:n" or "h:n:s" (one or two digits each,
// four-digit year); surrounding blanks are allowed. Nothing for any other text or an invalid date.
std::optional<TDateTime> ParseDateTimeText(std::string_view text);

// Task times: "hh:nn", two digits each, 24-hour.
std::string FormatTaskTime(TDateTime value);
std::optional<TDateTime> ParseTaskTime(std::string_view text); // "h:nn" or "hh:nn"
// "hh:nn:ss", 24-hour.
std::string FormatTimeText(TDateTime value);

// The day count as a decimal number with '.' as separator, in general form with up to 15
// significant digits ("45123.5"); used for since-times on the wire.
std::string FormatDayCount(TDateTime value);
// Reads such a number (blanks around it allowed, an exponent accepted). Nothing for any other text,
// for infinities and NaN.
std::optional<TDateTime> ParseDayCount(std::string_view text);

} // namespace glx
