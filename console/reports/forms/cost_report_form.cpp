/*
 * Adds a fourth column to the hours report: money saved, or kilograms of CO2 reduced in the carbon
 * modes. The query runs on a worker thread with copies of the connection, period and factors. In
 * carbon mode with factors by year, it also reads the savings by year and works out one carbon
 * figure per row. Fill keeps the rows and those figures side by side. The print and CSV builders
 * reorder both by the view's display order before handing them on.
 */
#include "console/reports/forms/cost_report_form.h"

#include "console/reports/conversions.h"
#include "console/reports/forms/report_rules.h"
#include "console/reports/render_data.h"

#include <QLabel>

namespace glx {

TCostReportForm::TCostReportForm(const TReportFormContext& context, TReportMode mode,
                                 QWidget* parent)
    : THoursReportForm(context, mode, parent) {
    // Only modes Carbon and CarbonByPowerTasks switch the extra column from cost to carbon.
    const bool carbon = mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks;
    // Factors and locale are copied into the column lambdas, so the columns hold their own values.
    const TConversionFactors f = factors_;
    const QLocale locale = context_.Locale;
    std::vector<TReportTableModel::Column> columns = model_->Columns();
    // Takes the fourth title; value(3) yields an empty string if fewer titles come back.
    const QString title = SavingsWindowColumns(mode).value(3);
    if (carbon) {
        columns.push_back({title,
                           [f, locale](const TReportTableModel::Row& r) {
                               // A non-negative KgCO2 is the per-year figure set in Fill; -1 falls
                               // back to the single CO2 factor applied to the row's Days.
                               return r.KgCO2 >= 0 ? KgCO2Text(r.KgCO2, locale)
                                                   : CarbonText(true, f.CO2PerKwh, f.WattagePerPC,
                                                                r.Days, locale);
                           },
                           TReportTableModel::SortKind::Days});
    } else {
        columns.push_back({title,
                           [f, locale](const TReportTableModel::Row& r) {
                               return CostText(f.CostPerKwh, f.WattagePerPC, r.Days, locale);
                           },
                           TReportTableModel::SortKind::Days});
    }
    model_->SetColumns(std::move(columns));
    // The year factors are listed in the tooltip only when the figures use them.
    if (carbon && carbon_.HasYears()) {
        heading_->setToolTip(QStringLiteral("Carbon factors: ") + carbon_.Describe(locale));
    }
}

// The rows and, with factors by year, each row's carbon figure.
struct TCostRows {
    std::vector<TPCSavingsRow> Rows;
    std::vector<double> Kg;
};

std::function<std::any()> TCostReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const TReportMode mode = mode_;
    const TReportPeriod period = Period();
    const bool carbon = mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks;
    // Copies are taken here on the GUI thread, because the returned lambda runs on a worker and
    // reads only its captures.
    const TCarbonFactorTable table = carbon_;
    const double wattage = factors_.WattagePerPC;
    return [params, mode, period, carbon, table, wattage]() -> std::any {
        TCostRows result;
        result.Rows = ReadPCSavings(params, mode, period);
        if (carbon && table.HasYears()) {
            // One kg figure per row, from the by-year savings, the wattage and each year's factor.
            result.Kg =
                KgCO2PerRow(result.Rows, ReadPCSavingsByYear(params, mode, period), wattage, table);
        }
        return result;
    };
}

void TCostReportForm::Fill(const std::any& rows) {
    const auto result = std::any_cast<TCostRows>(rows);
    rows_ = result.Rows;
    kg_ = result.Kg;
    std::vector<TReportTableModel::Row> list;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Kg figures are used only when there is exactly one per row; otherwise every row gets -1
        // and the single-factor figure.
        list.push_back({{rows_[i].Computer, rows_[i].IPAddress},
                        rows_[i].Days,
                        kg_.size() == rows_.size() ? kg_[i] : -1.0,
                        0});
    }
    model_->SetRows(std::move(list));
}

TReportData TCostReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCSavingsRow> ordered;
    std::vector<double> kg;
    for (int row : display_order) {
        // display_order holds source row indexes from the sort proxy, so rows_ and kg_ are read in
        // on-screen order.
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
        if (kg_.size() == rows_.size()) {
            kg.push_back(kg_[static_cast<std::size_t>(row)]);
        }
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    // Passes nullopt when no per-year figures were kept.
    return CostReportData(ordered, mode_, Period(), format,
                          kg.empty() ? std::nullopt : std::optional<std::vector<double>>(kg));
}

// Same reordering as PrintData, taken from the current DisplayOrder.
TCsvReport TCostReportForm::CsvReport() const {
    std::vector<TPCSavingsRow> ordered;
    std::vector<double> kg;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
        if (kg_.size() == rows_.size()) {
            kg.push_back(kg_[static_cast<std::size_t>(row)]);
        }
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return CostCsvReport(ordered, mode_, Period(), format,
                         kg.empty() ? std::nullopt : std::optional<std::vector<double>>(kg));
}

} // namespace glx
