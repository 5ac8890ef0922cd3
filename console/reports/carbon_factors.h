#pragma once

#include "console/data/connection.h"
#include "console/engine/console_settings.h"
#include "console/reports/report_rows.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <map>
#include <vector>

namespace glx {

// The carbon emitted per kWh, by the year the saving happened: defaults.ini's "CO2 By Year"
// section (e.g. 2024=0.207, 2025=0.177, as published for grid electricity), and for every other
// year [Conversions] "DefraCO2ConversionFactor".
struct TCarbonFactorTable {
    double Fallback = 0.525;
    std::map<int, double> ByYear;

    double ForYear(int year) const;
    bool HasYears() const { return !ByYear.empty(); }
    // "0.525 kgCO2e per kWh; by year: 2024=0.207, 2025=0.177" (only the fallback when no years).
    QString Describe(const QLocale& locale) const;
};

// The savings factors of defaults.ini as every report, window and the dashboard read them: the
// three [Conversions] factors and the carbon factors by year, each in the user's number form or
// the plain one with a full stop (never with thousands separators), and what is wrong with them.
struct TSavingsFactors {
    TConversionFactors Conversions;
    TCarbonFactorTable Carbon;
    // One line per factor that is no number above zero, in the conversion window's words:
    // "Not a valid unit cost: CostPerKwh=abc in <file> (a number above zero, such as 0,5 or 0.5)".
    // Such a factor keeps its default (a year without a factor takes the single one), but the
    // figures made from them must not be shown.
    QStringList Problems;

    bool Usable() const { return Problems.isEmpty(); }
    // The problems, one a line, and how to correct them; empty when there are none.
    QString ProblemText() const;
};
// Reads defaults.ini; a missing file or key gives the defaults without a problem.
TSavingsFactors ReadSavingsFactors(const std::filesystem::path& defaults_ini,
                                   const QLocale& locale = QLocale::system());

// The saved days of each PC split by the year the events woke up in, for a report mode and
// period (the events the per-PC reports count). Throws StoreError when the store cannot be read.
std::map<qint64, std::map<int, double>> ReadPCSavingsByYear(const TConnectionParams& params,
                                                            TReportMode mode,
                                                            const TReportPeriod& period = {});

// Kilograms of CO2 of saved days split by year, each year with its own factor.
double KgCO2ByYear(const std::map<int, double>& days_by_year, double wattage,
                   const TCarbonFactorTable& table);
// The carbon figure of each row: by year where the row's PC has its years, else its days with the
// fallback factor.
std::vector<double> KgCO2PerRow(const std::vector<TPCSavingsRow>& rows,
                                const std::map<qint64, std::map<int, double>>& by_year,
                                double wattage, const TCarbonFactorTable& table);

} // namespace glx
