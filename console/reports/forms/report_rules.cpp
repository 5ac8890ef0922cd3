/*
 * Turns report modes into the headings and column titles of the savings windows, validates and
 * stores the conversion window's three factors, and restores or saves a window's rectangle and
 * state in an ini file. The conversion path runs CheckConversionRates before WriteConversionRates,
 * because only the check rejects unreadable, zero or negative values. The placement path runs
 * RestorePlacement, which reads a section and passes the saved rectangle through CorrectPlacement,
 * and SavePlacement, which writes the same five keys back. Both placement functions load the file
 * before touching it, so each write starts from the file's current contents.
 */
#include "console/reports/forms/report_rules.h"

#include "console/engine/console_settings.h"
#include "shared/model/ini_document.h"

#include <cmath>

namespace glx {

QString SavingsWindowHeading(TReportMode mode) {
    switch (mode) {
    case TReportMode::Hours:
        return QStringLiteral("Total PC Downtime");
    case TReportMode::HoursByPowerTasks:
        return QStringLiteral("Total PC Downtime via power tasks");
    case TReportMode::Cost:
        return QStringLiteral("Total Cost Saved");
    case TReportMode::CostByPowerTasks:
        return QStringLiteral("Total Cost Saved by Power Tasks");
    case TReportMode::Carbon:
        return QStringLiteral("Reduced Carbon Emissions Report");
    case TReportMode::CarbonByPowerTasks:
        return QStringLiteral("Carbon Emissions Reduced by Power Tasks Report");
    }
    // Reached only for a value outside the six listed modes, and the caller then gets an empty
    // heading.
    return {};
}

QStringList SavingsWindowColumns(TReportMode mode) {
    QStringList columns{QStringLiteral("Computer"), QStringLiteral("IP Address"),
                        QStringLiteral("Total Time")};
    // Hours modes keep only the three base columns; CostByPowerTasks, for example, gives four
    // columns ending in "Cost Saved".
    if (mode == TReportMode::Cost || mode == TReportMode::CostByPowerTasks) {
        columns << QStringLiteral("Cost Saved");
    } else if (mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks) {
        columns << QStringLiteral("kgCO2 Reduced");
    }
    return columns;
}

QString MonthlyWindowHeading(bool power_tasks) {
    return power_tasks ? QStringLiteral("Monthly Breakdown - Total Savings via Power Tasks")
                       : QStringLiteral("Monthly Breakdown - Total Savings");
}

int CompareSavedDays(double a, double b) {
    // std::round sends half-way values away from zero. With a=3.4 and b=3.0 the difference 0.4
    // rounds to 0, so the times are equal. With a=3.6 and b=3.0 it rounds to 1, and exactly half a
    // day apart also counts as unequal.
    const double difference = std::round(a - b);
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

TConversionCheck CheckConversionRates(const QString& wattage, const QString& cost_per_kwh,
                                      const QString& co2_factor, const QLocale& locale) {
    TConversionCheck check;
    // The three arrays are indexed together, so index i picks the field's text, its message and
    // the member it fills. Their order decides which error is reported first.
    const QString texts[] = {wattage, cost_per_kwh, co2_factor};
    const char* messages[] = {"Not a valid power value", "Not a valid unit cost",
                              "Not a valid conversion factor"};
    double* values[] = {&check.Wattage, &check.CostPerKwh, &check.CO2PerKwh};
    for (int i = 0; i < 3; ++i) {
        // The one reader of factors: the locale's decimal sign or a full stop, never a thousands
        // separator ("0.190" in de_DE is 0.19, not 190).
        const std::optional<double> value = ReadDecimal(texts[i].toStdString(), locale);
        // Written as !(*value > 0) so that NaN fails along with zero and negatives. The first
        // failure returns at once: later fields keep 0 and only that one field is reported.
        if (!value || !(*value > 0)) {
            check.Field = i;
            check.Message = QLatin1String(messages[i]);
            return check;
        }
        *values[i] = *value;
    }
    // Field is still -1 here, which tells the caller all three values passed.
    return check;
}

bool WriteConversionRates(const QString& defaults_ini, double wattage, double cost_per_kwh,
                          double co2_factor, const QLocale& locale) {
    TConversionFactors factors;
    factors.WattagePerPC = wattage;
    factors.CostPerKwh = cost_per_kwh;
    factors.CO2PerKwh = co2_factor;
    return factors.Write(defaults_ini.toStdString(), locale);
}

QRect CorrectPlacement(const QRect& saved, const QRect& design, const QRect& screen) {
    int left = saved.left();
    int top = saved.top();
    int width = saved.width();
    int height = saved.height();
    // A window narrower than the design takes the design width. If it was also off the left edge
    // or too short, the whole design rectangle replaces it.
    if (width < design.width()) {
        width = design.width();
        if (left < 0 || height < design.height()) {
            height = design.height();
            left = design.left();
            top = design.top();
        }
    }
    // Runs after the width step, so a rectangle already reset to the design passes this step
    // unchanged.
    if (height < design.height()) {
        height = design.height();
        if (top < 0) {
            width = design.width();
            left = design.left();
            top = design.top();
        }
    }
    // Take saved (-30, 50, 600x200) with design (100, 100, 400x300): the height becomes 300, then
    // left -30 trims the width to 570 and moves left to 20, giving (20, 50, 570x300).
    if (left < 0) {
        width += left;
        left = 20;
    }
    if (top < 0) {
        height += top;
        top = 20;
    }
    // QRect::right() is left+width-1, so right()+1 is the first column past the screen. On a
    // 0..1023 screen, left 900 with width 300 is cut to width 124.
    if (left + width > screen.right() + 1) {
        width = screen.right() + 1 - left;
    }
    if (top + height > screen.bottom() + 1) {
        height = screen.bottom() + 1 - top;
    }
    // A window starting at or past the screen edge can leave a zero or negative size after
    // clamping, so each size is raised to at least 1.
    return {left, top, std::max(1, width), std::max(1, height)};
}

TWindowPlacement RestorePlacement(const QString& screens_ini, const QString& section,
                                  const QRect& design, const QRect& screen) {
    IniDocument ini;
    ini.LoadFromFile(screens_ini.toStdString());
    const std::string name = section.toStdString();
    TWindowPlacement placement;
    placement.Geometry = design;
    // A missing key reads as 0, and any stored value other than 1 or 2 is also treated as normal.
    placement.State = ini.ReadInteger(name, "SectionState", 0);
    if (placement.State != 1 && placement.State != 2) {
        placement.State = 0;
    }
    // Minimised and maximised windows keep the design rectangle and never read the saved geometry.
    if (placement.State != 0) {
        return placement;
    }
    const QRect saved(ini.ReadInteger(name, "Left", design.left()),
                      ini.ReadInteger(name, "Top", design.top()),
                      ini.ReadInteger(name, "Width", design.width()),
                      ini.ReadInteger(name, "Height", design.height()));
    placement.Geometry = CorrectPlacement(saved, design, screen);
    return placement;
}

bool SavePlacement(const QString& screens_ini, const QString& section,
                   const TWindowPlacement& placement) {
    IniDocument ini;
    ini.LoadFromFile(screens_ini.toStdString());
    const std::string name = section.toStdString();
    // All keys are written whatever the state, although RestorePlacement ignores the rectangle for
    // states 1 and 2.
    ini.WriteInteger(name, "Width", placement.Geometry.width());
    ini.WriteInteger(name, "Height", placement.Geometry.height());
    ini.WriteInteger(name, "Left", placement.Geometry.left());
    ini.WriteInteger(name, "Top", placement.Geometry.top());
    ini.WriteInteger(name, "SectionState", placement.State);
    return ini.SaveToFile(screens_ini.toStdString());
}

} // namespace glx
