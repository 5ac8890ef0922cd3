/*
 * Turns saved PC days into energy, cost and carbon figures and texts, and a span of days into "1
 * year 2 months 3 days"-style text. DurationText decodes both ends as calendar dates. Values past
 * kMaxDateTime are first folded down by whole 400-year cycles, which are then counted back as
 * years. Cost and carbon texts follow the user's locale. CostNumberText and CarbonNumberText read
 * them back through PlainNumber as plain numbers with a full stop.
 */
#include "console/reports/conversions.h"

#include <algorithm>
#include <cmath>

namespace glx {

namespace {

// The Gregorian calendar repeats after 400 years, which are exactly this many days.
constexpr double kDaysPer400Years = 146097.0;

// Moves a day count above the last representable date down by whole 400-year cycles, so that its
// month and day stay the same. Returns the number of cycles taken off.
long long FoldIntoDateRange(TDateTime& value) {
    if (value <= kMaxDateTime) {
        return 0;
    }
    // One day past kMaxDateTime gives ceil(1/146097) = 1 cycle, so the value moves down by 146097
    // days.
    const long long cycles =
        static_cast<long long>(std::ceil((value - kMaxDateTime) / kDaysPer400Years));
    value -= static_cast<double>(cycles) * kDaysPer400Years;
    return cycles;
}

void AddPart(QString& text, long long count, const char* singular, const char* plural) {
    // Zero or negative counts add nothing, so empty units never show.
    if (count <= 0) {
        return;
    }
    if (!text.isEmpty()) {
        text += QLatin1Char(' ');
    }
    text += count == 1 ? QStringLiteral("1 ") + QLatin1String(singular)
                       : QString::number(count) + QLatin1Char(' ') + QLatin1String(plural);
}

// Keeps the digits and the locale's decimal separator (as a full stop), and the sign of a negative
// amount: a minus sign before the digits or, as some currency formats show it, parentheses.
QString PlainNumber(const QString& text, const QLocale& locale) {
    const QString decimal = locale.decimalPoint();
    const QString minus = locale.negativeSign();
    const QString trimmed = text.trimmed();
    QString result;
    // The parentheses are checked on the trimmed text; the digits are then read from the full
    // text.
    if (trimmed.startsWith(QLatin1Char('(')) && trimmed.endsWith(QLatin1Char(')'))) {
        result += QLatin1Char('-');
    }
    // In en-GB, "(£1,234.50)" gives "-1234.50": the symbol and thousands separators are dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            result += c;
        } else if (!decimal.isEmpty() && text.mid(i, decimal.size()) == decimal) {
            result += QLatin1Char('.');
            // Skips the rest of a separator that is longer than one character.
            i += decimal.size() - 1;
        } else if (result.isEmpty() && !minus.isEmpty() && text.mid(i, minus.size()) == minus) {
            result += QLatin1Char('-');
            i += minus.size() - 1;
        }
    }
    return result;
}

} // namespace

double SavedDays(double days) {
    // NaN, infinity, zero and negative values all count as nothing saved.
    return std::isfinite(days) && days > 0 ? days : 0.0;
}

long double SavedKwh(double wattage, double days) {
    // Days to minutes to hours to watt-hours to kWh: 1 day at 100 W is 2.4 kWh.
    const long double minutes = static_cast<long double>(SavedDays(days)) * 1440.0L;
    const long double hours = minutes / 60.0L;
    const long double watt_hours = static_cast<long double>(wattage) * hours;
    return watt_hours / 1000.0L;
}

TSavedFigures SavedFigures(const TConversionFactors& factors, double days) {
    TSavedFigures figures;
    figures.Kwh = SavedKwh(factors.WattagePerPC, days);
    figures.Cost = figures.Kwh * static_cast<long double>(factors.CostPerKwh);
    figures.KgCO2 = figures.Kwh * static_cast<long double>(factors.CO2PerKwh);
    return figures;
}

QString DurationText(TDateTime a, TDateTime b, bool with_milliseconds) {
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return {};
    }
    // Argument order does not matter; the later value is the end.
    TDateTime end = std::max(a, b);
    TDateTime start = std::min(a, b);
    TDateTime difference = end - start;
    // Folded too, so the time of day is decoded from a valid value.
    FoldIntoDateRange(difference);
    // A fleet's total can pass the year 9999: whole 400-year cycles are counted as years and
    // the rest decoded as usual.
    const long long end_cycles = FoldIntoDateRange(end);
    const long long start_cycles = FoldIntoDateRange(start);
    if (!IsValidDateTime(end) || !IsValidDateTime(start)) {
        return {};
    }
    const DateParts to = DecodeDate(end);
    const DateParts from = DecodeDate(start);

    // Each cycle taken off one end but not the other is worth 400 years.
    long long years = to.year - from.year + 400 * (end_cycles - start_cycles);
    int end_month = to.month;
    // Borrows a year when the end's month comes before the start's.
    if (end_month < from.month) {
        end_month += 12;
        --years;
    }
    long long months = end_month - from.month;
    int end_day = to.day;
    // Borrows the length of the month before the end's month. From 10 Jan to 5 Mar: the end day 5
    // becomes 5+28 = 33 and months drop from 2 to 1, giving 1 month 3 weeks 2 days. With no whole
    // month to borrow, 11 months and one less year are used instead.
    if (end_day < from.day) {
        int previous_month = to.month - 1;
        int previous_year = to.year;
        if (previous_month == 0) {
            previous_month = 12;
            --previous_year;
        }
        end_day += DaysInMonth(previous_year, previous_month);
        if (months > 0) {
            --months;
        } else {
            months += 11;
            --years;
        }
    }
    long long days = end_day - from.day;
    const long long weeks = days / 7;
    days %= 7;
    const TimeParts time = DecodeTime(difference);

    QString text;
    AddPart(text, years, "year", "years");
    AddPart(text, months, "month", "months");
    AddPart(text, weeks, "week", "weeks");
    AddPart(text, days, "day", "days");
    AddPart(text, time.hour, "hr", "hrs");
    AddPart(text, time.minute, "min", "mins");
    AddPart(text, time.second, "sec", "secs");
    // Milliseconds show only when no larger unit did, so a span under a second is not empty.
    if (with_milliseconds && text.isEmpty()) {
        AddPart(text, time.millisecond, "msec", "msecs");
    }
    return text.trimmed();
}

QString SavedDurationText(double days) {
    // Measured from day 0, so the text is the length of the saved time itself.
    return DurationText(SavedDays(days), 0);
}

QLocale CurrencyLocale(const QLocale& locale) {
    // A locale without a currency symbol falls back to en-GB pounds.
    if (!locale.currencySymbol(QLocale::CurrencySymbol).isEmpty()) {
        return locale;
    }
    return QLocale(QLocale::English, QLocale::UnitedKingdom);
}

QString CostText(double cost_per_kwh, double wattage, double days, const QLocale& locale) {
    const long double cost = SavedKwh(wattage, days) * static_cast<long double>(cost_per_kwh);
    return CurrencyLocale(locale).toCurrencyString(static_cast<double>(cost));
}

QString CarbonText(bool short_form, double factor, double wattage, double days,
                   const QLocale& locale) {
    const long double kg = SavedKwh(wattage, days) * static_cast<long double>(factor);
    // Short form is 3 decimals in a width of 5; long form is printf's default of 6 decimals.
    // Neither has group separators.
    QString number = short_form ? QString::asprintf("%5.3Lf", kg) : QString::asprintf("%Lf", kg);
    number.replace(QLatin1Char('.'), locale.decimalPoint());
    return number + QStringLiteral(" kgCO2");
}

QString KgCO2Text(double kg, const QLocale& locale) {
    QString number = QString::asprintf("%5.3f", kg);
    number.replace(QLatin1Char('.'), locale.decimalPoint());
    return number + QStringLiteral(" kgCO2");
}

QString CurrencySymbol(const QLocale& locale) {
    const QString zero = CurrencyLocale(locale).toCurrencyString(0.0);
    // Read from the locale's own text for zero: in "£0.00", the symbol is what comes before the
    // first 0.
    const qsizetype first = zero.indexOf(QLatin1Char('0'));
    if (first < 0) {
        return {};
    }
    const QString before = zero.left(first).trimmed();
    if (!before.isEmpty()) {
        return before;
    }
    // Where the symbol follows the amount ("0,00 €"): what comes after the last digit.
    qsizetype last = zero.size() - 1;
    while (last >= 0 && !zero.at(last).isDigit()) {
        --last;
    }
    QString after = zero.mid(last + 1);
    // No-break and narrow no-break spaces become plain spaces, so trimmed() removes them.
    after.replace(QChar(0x00A0), QLatin1Char(' ')).replace(QChar(0x202F), QLatin1Char(' '));
    return after.trimmed();
}

QString CostNumberText(const QString& cost_text, const QLocale& locale) {
    return PlainNumber(cost_text, CurrencyLocale(locale));
}

QString CarbonNumberText(const QString& carbon_text, const QLocale& locale) {
    QString text = carbon_text;
    // Drops the trailing "2" of "kgCO2" so PlainNumber does not read it as a digit: "1.234 kgCO2"
    // gives "1.234".
    if (text.endsWith(QLatin1Char('2'))) {
        text.chop(1);
    }
    return PlainNumber(text, locale);
}

} // namespace glx
