/*
 * Turns the rows of each report into the data a print template consumes: a template name, a table
 * of fixed variables, one field table per data-band row and a function that builds the footer's
 * values from running totals. Every builder starts from CommonValues, which holds the title under
 * both "Title" and the template's own title variable, the date and time of printing, and fixed
 * captions. Each builder then adds its column titles, its rows and its totals callback. The keys
 * written here must match the bracketed variable names in the templates that LayoutReport expands;
 * a key that matches no name is never shown.
 */
#include "console/reports/render_data.h"

#include "console/reports/conversions.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace glx {

namespace {

// The TDateTime is split with DecodeDate and shown as a date only, in the locale's short format;
// any time part is dropped.
QString ShortDate(TDateTime value, const QLocale& locale) {
    const DateParts parts = DecodeDate(value);
    return locale.toString(QDate(parts.year, parts.month, parts.day), QLocale::ShortFormat);
}

// The variables every report has: the date and time of printing and the footer's caption.
QHash<QString, QString> CommonValues(const TCsvFormat& format, const QString& title,
                                     const char* title_variable) {
    // An invalid Now, such as a default-constructed QDateTime, falls back to the system clock at
    // the moment of the call.
    const QDateTime now = format.Now.isValid() ? format.Now : QDateTime::currentDateTime();
    // The title is stored twice so that both the generic [Title] and the template's own title
    // variable expand to it.
    return {
        {QStringLiteral("Title"), title},
        {QLatin1String(title_variable), title},
        {QStringLiteral("Date"), format.Locale.toString(now.date(), QLocale::ShortFormat)},
        {QStringLiteral("Time"), format.Locale.toString(now.time(), QLocale::ShortFormat)},
        {QStringLiteral("RunningTotalTitle"), QStringLiteral("Running total:")},
        {QStringLiteral("ComputerTitle"), QStringLiteral("Computer")},
        {QStringLiteral("IPTitle"), QStringLiteral("IP Address")},
    };
}

// Used for month durations, groups and day schemes, so an empty value prints as "None" rather than
// leaving a gap.
QString NoneWhenEmpty(const QString& text) {
    return text.isEmpty() ? QStringLiteral("None") : text;
}

} // namespace

QString SavingsReportTitle(TReportMode mode, const TReportPeriod& period, const QLocale& locale) {
    // The titles are indexed by mode: even entries count all savings and odd entries count those
    // via power tasks, in pairs for hours, cost and carbon.
    static const char* const kTitles[] = {
        "Total hours saved",        "Total hours saved via power tasks",
        "Total cost saved",         "Total cost saved via power tasks",
        "Carbon emissions reduced", "Carbon emissions reduced via power tasks",
    };
    // The clamp keeps any mode value inside the table: 7 becomes 5 and -1 becomes 0.
    const int index = std::clamp(static_cast<int>(mode), 0, 5);
    QString title = QLatin1String(kTitles[index]);
    // Only a dated period gets the range suffix, with both ends in the locale's short date form.
    // An undated period yields the bare title.
    if (period.Dated()) {
        title += QStringLiteral(" between %1 and %2")
                     .arg(ShortDate(period.Start, locale), ShortDate(period.End, locale));
    }
    return title;
}

QString MonthReportTitle(int year, bool power_tasks) {
    return (power_tasks ? QStringLiteral("Monthly Breakdown - Total Savings via Power Tasks for "
                                         "year: %1")
                        : QStringLiteral("Monthly Breakdown - Total Savings for year: %1"))
        .arg(year);
}

// Builds the "TimeRep" data: one row per PC with its name, address and saved time.
TReportData HoursReportData(const std::vector<TPCSavingsRow>& rows, bool power_tasks,
                            const TReportPeriod& period, const TCsvFormat& format) {
    TReportData data;
    data.TemplateName = QStringLiteral("TimeRep");
    data.Values = CommonValues(
        format,
        SavingsReportTitle(power_tasks ? TReportMode::HoursByPowerTasks : TReportMode::Hours,
                           period, format.Locale),
        "TimeReportTitle");
    data.Values.insert(QStringLiteral("DurationTitle"), QStringLiteral("Total Time"));
    for (const TPCSavingsRow& row : rows) {
        TReportRow out;
        // Days is copied onto the row so LayoutReport can add it to the running totals that the
        // footer callback receives.
        out.Days = row.Days;
        out.Fields = {{QStringLiteral("Computer"), row.Computer},
                      {QStringLiteral("IP"), row.IPAddress},
                      {QStringLiteral("Duration"), SavedDurationText(row.Days)}};
        data.Rows.push_back(std::move(out));
    }
    // The footer shows how many rows have been printed so far and their summed saved time.
    data.Totals = [](const TRunningTotals& totals) {
        return QHash<QString, QString>{
            {QStringLiteral("PCSubTotal"), QString::number(totals.Rows)},
            {QStringLiteral("DurationSubTotal"), SavedDurationText(totals.Days)}};
    };
    return data;
}

TReportData CostReportData(const std::vector<TPCSavingsRow>& rows, TReportMode mode,
                           const TReportPeriod& period, const TCsvFormat& format,
                           const std::optional<std::vector<double>>& kg_per_row) {
    const bool carbon = mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks;
    // Per-row kilograms are used only in a carbon mode and only when exactly one value is given
    // per row. With a count mismatch, for example 9 values for 10 rows, every row falls back to
    // the single factor.
    const bool own_kg = carbon && kg_per_row && kg_per_row->size() == rows.size();
    const TConversionFactors f = format.Factors;
    const QLocale locale = format.Locale;
    TReportData data;
    data.TemplateName = QStringLiteral("CostRep");
    data.Values = CommonValues(format, SavingsReportTitle(mode, period, locale), "CostReportTitle");
    data.Values.insert(QStringLiteral("DurationTitle"), QStringLiteral("Total Time"));
    data.Values.insert(QStringLiteral("CostTitle"),
                       carbon ? QStringLiteral("kgCO2 Reduced") : QStringLiteral("Cost Saved"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TPCSavingsRow& row = rows[i];
        TReportRow out;
        out.Days = row.Days;
        // KgCO2 is filled in every mode so the running totals can always add it up; only the
        // carbon footer with per-row figures reads that sum.
        out.KgCO2 =
            own_kg ? (*kg_per_row)[i] : static_cast<double>(SavedFigures(f, row.Days).KgCO2);
        // Cost modes show money. Carbon modes show the given kilograms when they are available,
        // and otherwise convert Days with the single CO2 factor.
        const QString value = !carbon ? CostText(f.CostPerKwh, f.WattagePerPC, row.Days, locale)
                              : own_kg
                                  ? KgCO2Text(out.KgCO2, locale)
                                  : CarbonText(true, f.CO2PerKwh, f.WattagePerPC, row.Days, locale);
        out.Fields = {{QStringLiteral("Computer"), row.Computer},
                      {QStringLiteral("IP"), row.IPAddress},
                      {QStringLiteral("Duration"), SavedDurationText(row.Days)},
                      {QStringLiteral("Cost"), value}};
        data.Rows.push_back(std::move(out));
    }
    // The footer repeats the same three-way choice on the totals. Only with per-row figures does
    // it read the summed KgCO2, because only then do the rows' KgCO2 values carry those figures.
    // The captures are copies, so the callback stays valid after this function returns.
    data.Totals = [carbon, own_kg, f, locale](const TRunningTotals& totals) {
        const QString value =
            !carbon  ? CostText(f.CostPerKwh, f.WattagePerPC, totals.Days, locale)
            : own_kg ? KgCO2Text(totals.KgCO2, locale)
                     : CarbonText(true, f.CO2PerKwh, f.WattagePerPC, totals.Days, locale);
        return QHash<QString, QString>{
            {QStringLiteral("PCSubTotal"), QString::number(totals.Rows)},
            {QStringLiteral("DurationSubTotal"), SavedDurationText(totals.Days)},
            {QStringLiteral("CostSubTotal"), value}};
    };
    return data;
}

// Builds the "MonthRep" data: twelve rows with time, cost and carbon, plus one chart of the hours
// saved per month.
TReportData MonthReportData(const TMonthlySavings& months, int year, bool power_tasks,
                            const TCsvFormat& format) {
    const TConversionFactors f = format.Factors;
    const QLocale locale = format.Locale;
    TReportData data;
    data.TemplateName = QStringLiteral("MonthRep");
    data.Values = CommonValues(format, MonthReportTitle(year, power_tasks), "MonthReportTitle");
    data.Values.insert(QStringLiteral("MonthTitle"), QStringLiteral("Month"));
    data.Values.insert(QStringLiteral("DurationTitle"), QStringLiteral("Time Saved"));
    data.Values.insert(QStringLiteral("CostTitle"), QStringLiteral("Cost Saved"));
    data.Values.insert(QStringLiteral("CarbonTitle"), QStringLiteral("kgCO2 Reduced"));
    TReportChart chart;
    chart.Title = QStringLiteral("Hours saved per month, %1").arg(year);
    chart.ValueUnit = QStringLiteral("hours");
    for (int month = 1; month <= 12; ++month) {
        // Months 1 to 12 read array indices 0 to 11.
        const double days = months[static_cast<std::size_t>(month - 1)];
        TReportRow out;
        out.Days = days;
        out.Fields = {
            {QStringLiteral("Month"), MonthName(month)},
            {QStringLiteral("Duration"), NoneWhenEmpty(SavedDurationText(days))},
            {QStringLiteral("Cost"), CostText(f.CostPerKwh, f.WattagePerPC, days, locale)},
            {QStringLiteral("Carbon"),
             CarbonText(true, f.CO2PerKwh, f.WattagePerPC, days, locale)}};
        data.Rows.push_back(std::move(out));
        chart.Labels << MonthName(month).left(3);
        // Chart values are in hours, so 1.5 days become 36.
        chart.Values.push_back(days * 24);
    }
    // One chart here makes LayoutReport add one chart page after the table pages.
    data.Charts.push_back(std::move(chart));
    // This footer has no row count; it shows the year's summed time, cost and carbon up to that
    // page.
    data.Totals = [f, locale](const TRunningTotals& totals) {
        return QHash<QString, QString>{
            {QStringLiteral("DurationSubTotal"), NoneWhenEmpty(SavedDurationText(totals.Days))},
            {QStringLiteral("CostSubTotal"),
             CostText(f.CostPerKwh, f.WattagePerPC, totals.Days, locale)},
            {QStringLiteral("CarbonSubTotal"),
             CarbonText(true, f.CO2PerKwh, f.WattagePerPC, totals.Days, locale)}};
    };
    return data;
}

TReportData PCReportData(const std::vector<TPCListRow>& rows, const TReportPeriod& period,
                         const TCsvFormat& format) {
    (void)period; // the title of this report names no period
    TReportData data;
    data.TemplateName = QStringLiteral("PCRep");
    // A fixed title, because the period is not used.
    data.Values =
        CommonValues(format, QStringLiteral("PCs suspended by power tasks"), "PCReportTitle");
    for (const TPCListRow& row : rows) {
        TReportRow out;
        out.Fields = {{QStringLiteral("Computer"), row.Computer},
                      {QStringLiteral("IP"), row.IPAddress}};
        data.Rows.push_back(std::move(out));
    }
    data.Totals = [](const TRunningTotals& totals) {
        return QHash<QString, QString>{
            {QStringLiteral("PCSubTotal"), QString::number(totals.Rows)}};
    };
    return data;
}

// A sent value of zero or below means there is no wake-up time and gives an empty text. Otherwise
// the date and time parts are decoded separately and joined in the locale's short date-and-time
// format.
QString WakeSentText(const TFailedWake& row, const QLocale& locale) {
    if (row.sent <= 0) {
        return {};
    }
    const DateParts date = DecodeDate(row.sent);
    const TimeParts time = DecodeTime(row.sent);
    return locale.toString(QDateTime(QDate(date.year, date.month, date.day),
                                     QTime(time.hour, time.minute, time.second)),
                           QLocale::ShortFormat);
}

TReportData WakeReportData(const std::vector<TFailedWake>& rows, const TCsvFormat& format) {
    TReportData data;
    data.TemplateName = QStringLiteral("WakeRep");
    // Besides the common values, the wake report adds only the caption of its "Sent" column.
    data.Values =
        CommonValues(format, QStringLiteral("PCs that did not wake when asked"), "WakeReportTitle");
    data.Values.insert(QStringLiteral("SentTitle"), QStringLiteral("Wake-up sent"));
    for (const TFailedWake& row : rows) {
        TReportRow out;
        out.Fields = {{QStringLiteral("Computer"), row.name},
                      {QStringLiteral("IP"), row.ip},
                      {QStringLiteral("Sent"), WakeSentText(row, format.Locale)}};
        data.Rows.push_back(std::move(out));
    }
    data.Totals = [](const TRunningTotals& totals) {
        return QHash<QString, QString>{
            {QStringLiteral("PCSubTotal"), QString::number(totals.Rows)}};
    };
    return data;
}

TReportData SchemeReportData(const std::vector<TPCSchemesRow>& rows, const TCsvFormat& format) {
    static const char* const kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    TReportData data;
    data.TemplateName = QStringLiteral("SchemeRep");
    data.Values = CommonValues(format, QStringLiteral("Schemes in Use"), "SchemeReportTitle");
    data.Values.insert(QStringLiteral("GroupTitle"), QStringLiteral("Group"));
    // Each day name yields a title variable, such as "MondayTitle", whose value is the name
    // itself.
    for (const char* day : kDays) {
        data.Values.insert(QLatin1String(day) + QStringLiteral("Title"), QLatin1String(day));
    }
    for (const TPCSchemesRow& row : rows) {
        TReportRow out;
        out.Fields = {{QStringLiteral("Computer"), row.Computer},
                      {QStringLiteral("Group"), NoneWhenEmpty(row.Group)}};
        // Schemes is read at indices 0 to 6 in kDays order, Monday first, so for example
        // "TuesdayScheme" comes from Schemes[1].
        for (std::size_t day = 0; day < 7; ++day) {
            out.Fields.insert(QLatin1String(kDays[day]) + QStringLiteral("Scheme"),
                              NoneWhenEmpty(row.Schemes[day]));
        }
        data.Rows.push_back(std::move(out));
    }
    data.Totals = [](const TRunningTotals& totals) {
        return QHash<QString, QString>{
            {QStringLiteral("PCSubTotal"), QString::number(totals.Rows)}};
    };
    return data;
}

} // namespace glx
