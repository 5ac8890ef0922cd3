#pragma once

#include "console/reports/conversions.h"
#include "console/reports/csv_report.h"
#include "console/reports/render_template.h"
#include "console/reports/report_rows.h"

#include <optional>
#include <vector>

namespace glx {

// The data sources of the five printed reports: the fixed variables (titles, column titles, the
// date of printing), one data-band row per list row in display order and the footer's running
// totals. The format gives the locale, the moment of printing and the conversion factors.

// "TimeRep": hours saved per PC (mode 0, or 1 with power tasks only).
TReportData HoursReportData(const std::vector<TPCSavingsRow>& rows, bool power_tasks,
                            const TReportPeriod& period, const TCsvFormat& format);
// "CostRep": cost saved (modes 2, 3) or carbon emissions reduced (modes 4, 5) per PC. When the
// rows' carbon figures are given (kg, one per row, e.g. with a factor per year), the carbon texts
// and their running total use them instead of the single factor.
TReportData CostReportData(const std::vector<TPCSavingsRow>& rows, TReportMode mode,
                           const TReportPeriod& period, const TCsvFormat& format,
                           const std::optional<std::vector<double>>& kg_per_row = {});
// "MonthRep": the twelve months of a year, with a chart of the hours saved per month.
TReportData MonthReportData(const TMonthlySavings& months, int year, bool power_tasks,
                            const TCsvFormat& format);
// "PCRep": the PCs suspended by power tasks.
TReportData PCReportData(const std::vector<TPCListRow>& rows, const TReportPeriod& period,
                         const TCsvFormat& format);
// "SchemeRep": every PC's group and day schemes.
TReportData SchemeReportData(const std::vector<TPCSchemesRow>& rows, const TCsvFormat& format);
// "WakeRep": the PCs that did not wake when asked, with when the wake-up was sent.
TReportData WakeReportData(const std::vector<TFailedWake>& rows, const TCsvFormat& format);
// When a wake-up was sent, as the wake report shows it.
QString WakeSentText(const TFailedWake& row, const QLocale& locale);

// The report titles of the hours and cost windows, with " between <start> and <end>" in the
// short date format for a dated period.
QString SavingsReportTitle(TReportMode mode, const TReportPeriod& period, const QLocale& locale);
QString MonthReportTitle(int year, bool power_tasks);

} // namespace glx
