/*
 * Turns saved PC days into CO2 using a carbon factor per year. ReadSavingsFactors reads the
 * conversion factors first and makes their CO2 factor the fallback. It then adds each valid [CO2
 * By Year] entry and writes one problem line for each invalid one. ReadPCSavingsByYear sums saved
 * days per PC and wake year from the store. KgCO2PerRow applies each year's factor to those sums.
 * A row whose PC has no split uses its total days with the fallback factor.
 */
#include "console/reports/carbon_factors.h"

#include "console/data/report_queries.h"
#include "console/reports/conversions.h"
#include "shared/model/ini_document.h"

#include <charconv>
#include <string_view>

namespace glx {

namespace {

// The saved days per PC and wake year, with the same events as the per-PC savings query.
class TTimeByYearQuery : public TQueryBrowser {
public:
    explicit TTimeByYearQuery(bool power_tasks) : power_tasks_(power_tasks) {}

    void BuildSQL() override {
        ClearSQL();
        // Grouped by PC and the wake year, so each result row is one PC's saved days in one year.
        AddLine(QStringLiteral("SELECT PWREvents.ComputerID, EXTRACT(YEAR FROM "
                               "PWREvents.WakeDateTime) as YearValue,"));
        AddLine(SavedDaysSum() + QStringLiteral(" as Dur"));
        AddLine(QStringLiteral("FROM PWREvents"));
        if (power_tasks_) {
            AddLine(QStringLiteral("WHERE (PWREvents.ActionType in (0,1,2, 8, 9)) and "
                                   "(PWREvents.completed=1)"));
        } else {
            AddLine(QStringLiteral("WHERE PWREvents.completed=1"));
        }
        // Extra conditions go after the WHERE clause and before the GROUP BY.
        AddConditionLines();
        AddLine(QStringLiteral(
            "GROUP BY PWREvents.ComputerID, EXTRACT(YEAR FROM PWREvents.WakeDateTime)"));
    }

    qint64 ComputerID() const { return Field("COMPUTERID").toLongLong(); }
    int Year() const { return Field("YEARVALUE").toInt(); }
    double Dur() const { return DaysField("DUR"); }

private:
    bool power_tasks_;
};

} // namespace

double TCarbonFactorTable::ForYear(int year) const {
    const auto it = ByYear.find(year);
    // A year without its own entry uses the fallback factor.
    return it != ByYear.end() ? it->second : Fallback;
}

QString TSavingsFactors::ProblemText() const {
    if (Problems.isEmpty()) {
        return {};
    }
    return Problems.join(QLatin1Char('\n')) +
           QStringLiteral("\nCorrect it in Average Conversion rates ... or with glxctl config "
                          "--wattage, --cost-per-kwh or --co2-factor.");
}

TSavingsFactors ReadSavingsFactors(const std::filesystem::path& defaults_ini,
                                   const QLocale& locale) {
    TSavingsFactors result;
    std::vector<std::string> problems;
    result.Conversions = TConversionFactors::Read(defaults_ini, locale, &problems);
    for (const std::string& problem : problems) {
        result.Problems << QString::fromStdString(problem);
    }
    // Set before the ini file is loaded, so a missing file still leaves the conversions' CO2
    // factor as the fallback.
    result.Carbon.Fallback = result.Conversions.CO2PerKwh;
    IniDocument ini;
    if (!ini.LoadFromFile(defaults_ini)) {
        return result;
    }
    const QString local_half = locale.toString(0.5);
    // A comma locale gives "0,5 or 0.5"; a full-stop locale gives just "0.5".
    const QString example = local_half == QStringLiteral("0.5")
                                ? QStringLiteral("0.5")
                                : local_half + QStringLiteral(" or 0.5");
    for (const std::string& key : ini.ReadSection("CO2 By Year")) {
        const std::string text = ini.ReadString("CO2 By Year", key, "");
        bool year_ok = false;
        const int year = QString::fromStdString(key).trimmed().toInt(&year_ok);
        const std::optional<double> factor = ReadDecimal(text, locale);
        // A key is kept only if, once trimmed, it is an integer year from 1900 to 9999 and its
        // value reads as a number above zero. Anything else becomes a problem line and leaves the
        // year on the fallback.
        if (year_ok && year >= 1900 && year <= 9999 && factor && *factor > 0) {
            result.Carbon.ByYear[year] = *factor;
            continue;
        }
        result.Problems << QStringLiteral(
                               "Not a valid conversion factor: [CO2 By Year] %1=%2 in %3 "
                               "(a year and a number above zero, such as 2025=%4)")
                               .arg(QString::fromStdString(key), QString::fromStdString(text),
                                    QString::fromStdString(defaults_ini.string()), example);
    }
    return result;
}

QString TCarbonFactorTable::Describe(const QLocale& locale) const {
    // 'g' with 6 significant digits, so 0.525 prints as it is.
    QString text = locale.toString(Fallback, 'g', 6) + QStringLiteral(" kgCO2e per kWh");
    if (ByYear.empty()) {
        return text;
    }
    QStringList years;
    for (const auto& [year, factor] : ByYear) {
        years << QString::number(year) + QLatin1Char('=') + locale.toString(factor, 'g', 6);
    }
    return text + QStringLiteral(" for other years; by year: ") + years.join(QStringLiteral(", "));
}

std::map<qint64, std::map<int, double>> ReadPCSavingsByYear(const TConnectionParams& params,
                                                            TReportMode mode,
                                                            const TReportPeriod& period) {
    TTimeByYearQuery query(CountsPowerTasksOnly(mode));
    query.Connect(params);
    // An undated period adds no date filter, so all events count.
    if (period.Dated()) {
        query.AddDateFilter(period.Start, period.End);
    }
    query.Run();
    std::map<qint64, std::map<int, double>> result;
    for (; !query.Eof(); query.Next()) {
        // The map starts each new PC and year at 0, so rows with the same pair add up.
        result[query.ComputerID()][query.Year()] += query.Dur();
    }
    return result;
}

double KgCO2ByYear(const std::map<int, double>& days_by_year, double wattage,
                   const TCarbonFactorTable& table) {
    long double kg = 0;
    for (const auto& [year, days] : days_by_year) {
        // Summed in long double. 10 days at 100 W is 24 kWh; at 0.2 that gives 4.8 kg.
        kg += SavedKwh(wattage, days) * static_cast<long double>(table.ForYear(year));
    }
    return static_cast<double>(kg);
}

std::vector<double> KgCO2PerRow(const std::vector<TPCSavingsRow>& rows,
                                const std::map<qint64, std::map<int, double>>& by_year,
                                double wattage, const TCarbonFactorTable& table) {
    std::vector<double> kg;
    kg.reserve(rows.size());
    for (const TPCSavingsRow& row : rows) {
        const auto it = by_year.find(row.ID);
        kg.push_back(it != by_year.end()
                         ? KgCO2ByYear(it->second, wattage, table)
                         : static_cast<double>(SavedKwh(wattage, row.Days) *
                                               static_cast<long double>(table.Fallback)));
    }
    return kg;
}

} // namespace glx
