#pragma once

#include "console/engine/console_settings.h"
#include "shared/model/datetime.h"

#include <QLocale>
#include <QString>

namespace glx {

// What a saved time is worth: the energy not drawn, its price and the carbon not emitted. Every
// figure starts from a number of saved days and is computed in extended precision.
struct TSavedFigures {
    long double Kwh = 0;
    long double Cost = 0;
    long double KgCO2 = 0;
};

// A saved time as every figure counts it: a negative time (a wake recorded before its sleep) or
// one that is not a number saves nothing, so its duration, cost, carbon and CSV time all read 0.
double SavedDays(double days);
// Energy of a saved time: days x 1440 minutes / 60 = hours; x wattage = Wh; / 1000 = kWh.
long double SavedKwh(double wattage, double days);
// The three figures with the factors of defaults.ini [Conversions].
TSavedFigures SavedFigures(const TConversionFactors& factors, double days);

// The duration between two date-times in calendar parts: "1 month 1 week 2 days", "1 day 12 hrs".
// Reports pass the saved days and 0, so months count from the zero date-time. Milliseconds appear
// only when asked for and nothing else is shown. Zero gives an empty text; so does a value that
// is not a date-time (NaN, infinite, before the year 1).
QString DurationText(TDateTime a, TDateTime b, bool with_milliseconds = false);

// The duration text of a saved time counted as SavedDays does (the reports' figures).
QString SavedDurationText(double days);

// The locale whose currency format shows costs: the locale itself, or where it has no currency
// (the C and POSIX locales of a program started by cron or a service), British English, the
// currency the default price per kWh is given in; so a cost never appears as a bare number.
QLocale CurrencyLocale(const QLocale& locale);

// The cost of a saved time in the currency format of CurrencyLocale ("£1.25").
QString CostText(double cost_per_kwh, double wattage, double days,
                 const QLocale& locale = QLocale::system());
// The carbon not emitted: "%5.3f kgCO2" in the short form (reports), "%f kgCO2" otherwise, with the
// locale's decimal separator.
QString CarbonText(bool short_form, double factor, double wattage, double days,
                   const QLocale& locale = QLocale::system());
// A carbon mass as the reports show it: "%5.3f kgCO2" with the locale's decimal separator.
QString KgCO2Text(double kg, const QLocale& locale = QLocale::system());

// The currency symbol of a column title: what CurrencyLocale's currency format puts before the
// first "0" of the amount 0 ("£" for en_GB), or where the symbol follows the amount, what comes
// after its last digit ("€" for de_DE and fr_FR).
QString CurrencySymbol(const QLocale& locale = QLocale::system());

// A cost text as a plain number for a CSV file: its digits and its decimal separator, written as a
// full stop ("£1,254.50" gives "1254.50", "1.254,50 €" gives "1254.50"). A negative amount
// keeps its minus sign, also when the currency format puts it in parentheses.
QString CostNumberText(const QString& cost_text, const QLocale& locale = QLocale::system());
// A carbon text as a plain number: the "2" of "kgCO2" goes first, then as CostNumberText.
QString CarbonNumberText(const QString& carbon_text, const QLocale& locale = QLocale::system());

} // namespace glx
