#pragma once

#include "console/reports/report_rows.h"

#include <QLocale>
#include <QRect>
#include <QString>
#include <QStringList>

namespace glx {

// The rules of the report windows that need no widgets: their headings and columns by mode, the
// checks of the conversion window and the window placement kept in Screens.ini.

// The heading above the hours and cost windows' lists, e.g. "Total PC Downtime via power tasks".
QString SavingsWindowHeading(TReportMode mode);
// The list's column titles of the hours (modes 0, 1) and cost (2 to 5) windows.
QStringList SavingsWindowColumns(TReportMode mode);
QString MonthlyWindowHeading(bool power_tasks);

// Compares two saved times as the value columns sort: by their difference rounded to whole days,
// so times less than half a day apart are equal. Negative, 0 or positive.
int CompareSavedDays(double a, double b);

// What OK of the conversion window finds: the field to fix (0 wattage, 1 unit cost, 2 conversion
// factor, -1 none) with its message, and the three values read in the locale's number format.
struct TConversionCheck {
    int Field = -1;
    QString Message;
    double Wattage = 0;
    double CostPerKwh = 0;
    double CO2PerKwh = 0;
};
// Checks in this order that the wattage, the unit cost and the conversion factor are numbers
// greater than zero, each read as defaults.ini is (ReadDecimal: the locale's decimal sign or a
// full stop, no thousands separators): "Not a valid power value", "Not a valid unit cost", "Not a
// valid conversion factor".
TConversionCheck CheckConversionRates(const QString& wattage, const QString& cost_per_kwh,
                                      const QString& co2_factor, const QLocale& locale);
// Writes the three factors into defaults.ini [Conversions] in the locale's number format, keeping
// the rest of the file. False when the file cannot be written.
bool WriteConversionRates(const QString& defaults_ini, double wattage, double cost_per_kwh,
                          double co2_factor, const QLocale& locale);

// A window's place as Screens.ini keeps it: 0 normal, 1 minimised, 2 maximised.
struct TWindowPlacement {
    QRect Geometry;
    int State = 0;
};
// A saved rectangle corrected against the window's design rectangle and the screen: too small
// gives the design size (and with a negative edge the design position too), a negative left or
// top edge becomes 20 with the size reduced by the overlap, and a window past the screen's right
// or bottom edge ends at it.
QRect CorrectPlacement(const QRect& saved, const QRect& design, const QRect& screen);
// Reads the window's section: the state, and for the normal state the size and position (each
// defaulting to the window's current one), corrected as above.
TWindowPlacement RestorePlacement(const QString& screens_ini, const QString& section,
                                  const QRect& design, const QRect& screen);
// Writes the window's section; false when the file cannot be written (callers ignore it).
bool SavePlacement(const QString& screens_ini, const QString& section,
                   const TWindowPlacement& placement);

} // namespace glx
