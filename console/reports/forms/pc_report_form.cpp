/*
 * Lists the PCs suspended by power tasks in the chosen period, by computer name and IP address.
 * Query reads the rows on a worker from copies of the connection and period. Fill stores them and
 * builds two-column table rows with no day or carbon figures. PrintData and CsvReport rebuild the
 * list in the order the view shows.
 */
#include "console/reports/forms/pc_report_form.h"

#include "console/reports/render_data.h"

#include <QLabel>

namespace glx {

TPCReportForm::TPCReportForm(const TReportFormContext& context, QWidget* parent)
    : TReportFormBase(context, QStringLiteral("PC List"), true, parent) {
    heading_->setText(QStringLiteral("PCs suspended by Greenlatch"));
    setWindowTitle(heading_->text());
    model_->SetColumns({{QStringLiteral("Computer"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(0); }},
                        {QStringLiteral("IP Address"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(1); }}});
}

std::function<std::any()> TPCReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const TReportPeriod period = Period();
    return [params, period]() -> std::any { return ReadPowerTaskPCs(params, period); };
}

void TPCReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TPCListRow>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TPCListRow& row : rows_) {
        // Days 0 and KgCO2 -1, since only the texts are shown.
        list.push_back({{row.Computer, row.IPAddress}, 0, -1, 0});
    }
    model_->SetRows(std::move(list));
}

TReportData TPCReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCListRow> ordered;
    for (int row : display_order) {
        // The indexes come from the sort proxy, so printed rows match the screen's order.
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return PCReportData(ordered, Period(), format);
}

TCsvReport TPCReportForm::CsvReport() const {
    std::vector<TPCListRow> ordered;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return PCListCsvReport(ordered, Period(), format);
}

} // namespace glx
