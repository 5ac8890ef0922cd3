#pragma once

#include "console/data/connection.h"
#include "console/engine/console_settings.h"
#include "console/reports/carbon_factors.h"
#include "shared/model/datetime.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <array>
#include <map>
#include <vector>

namespace glx {

// The figures the dashboard shows, read from the store at one moment.
struct TDashFigures {
    TDateTime Now = 0;
    int PCs = 0;    // PCs in the store
    int Asleep = 0; // PCs whose last power action (suspend) has not woken yet
    int Off = 0;    // ... shut down or hibernated, not woken yet
    int Awake() const { return PCs - Asleep - Off; }
    // Saved days of the events that woke today, this week (from Monday) and this year.
    double DaysToday = 0;
    double DaysWeek = 0;
    double DaysYear = 0;
    // The part of this week's saved days that woke before the 1st of January of this year (a week
    // that began in the old year), so that each part takes its own year's carbon factor.
    double DaysWeekLastYear = 0;
    // Saved days per day of the last 30 days, oldest first (the last is today).
    std::array<double, 30> Last30Days{};
    QDate FirstChartDay;
};

// Reads the figures at `now` (local date-time) with an attachment of its own. Throws StoreError
// when the store cannot be read.
TDashFigures ReadDashFigures(const TConnectionParams& params, TDateTime now);

// One saved time in the dashboard's units: hours, kWh, cost and kgCO2. The energy, cost and carbon
// read "-" when the factors are not usable (their problems are said instead).
struct TDashSaving {
    QString Hours;
    QString Kwh;
    QString Cost;
    QString KgCO2;
};
// A saved time given as days by the year the events woke in; the carbon takes each year's factor.
TDashSaving DashSaving(const std::map<int, double>& days_by_year, const TSavingsFactors& factors,
                       const QLocale& locale);

} // namespace glx
