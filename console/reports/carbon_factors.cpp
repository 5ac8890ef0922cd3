#include "console/reports/carbon_factors.h"

#include "console/data/report_queries.h"
#include "console/reports/conversions.h"
#include "shared/model/ini_document.h"

#include <charconv>
#include <string_view>

namespace glx {

namespace {

bool ParseNumber(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The saved days per PC and wake year, with the same events as the per-PC savings query.
class TTimeByYearQuery : public TQueryBrowser {
public:
    explicit TTimeByYearQuery(bool power_tasks) : power_tasks_(power_tasks) {}

    void BuildSQL() override {
        ClearSQL();
        AddLine(QStringLiteral("SELECT PWREvents.ComputerID, EXTRACT(YEAR FROM "
                               "PWREvents.WakeDateTime) as YearValue,"));
        AddLine(QStringLiteral("SUM(PwrEvents.WakeDateTime - PWrEvents.SleepDateTime) as Dur"));
        AddLine(QStringLiteral("FROM PWREvents"));
        if (power_tasks_) {
            AddLine(QStringLiteral("WHERE (PWREvents.ActionType in (0,1,2, 8, 9)) and "
                                   "(PWREvents.completed=1)"));
        } else {
            AddLine(QStringLiteral("WHERE PWREvents.completed=1"));
        }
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
    return it != ByYear.end() ? it->second : Fallback;
}

TCarbonFactorTable TCarbonFactorTable::Read(const std::filesystem::path& defaults_ini) {
    TCarbonFactorTable table;
    table.Fallback = TConversionFactors::Read(defaults_ini).CO2PerKwh;
    IniDocument ini;
    if (!ini.LoadFromFile(defaults_ini)) {
        return table;
    }
    for (const std::string& key : ini.ReadSection("CO2 By Year")) {
        double year = 0;
        double factor = 0;
        if (ParseNumber(key, year) && year == static_cast<int>(year) && year >= 1900 &&
            year <= 9999 && ParseNumber(ini.ReadString("CO2 By Year", key, ""), factor) &&
            factor >= 0) {
            table.ByYear[static_cast<int>(year)] = factor;
        }
    }
    return table;
}

QString TCarbonFactorTable::Describe(const QLocale& locale) const {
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
    if (period.Dated()) {
        query.AddDateFilter(period.Start, period.End);
    }
    query.Run();
    std::map<qint64, std::map<int, double>> result;
    for (; !query.Eof(); query.Next()) {
        result[query.ComputerID()][query.Year()] += query.Dur();
    }
    return result;
}

double KgCO2ByYear(const std::map<int, double>& days_by_year, double wattage,
                   const TCarbonFactorTable& table) {
    long double kg = 0;
    for (const auto& [year, days] : days_by_year) {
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
