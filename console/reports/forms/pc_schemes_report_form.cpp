/*
 * Shows each PC with its group and one scheme per weekday. There is no date filter, so Query reads
 * the schemes with only the connection and the data folder. Fill shows "None" in place of an empty
 * group or scheme name. The print and CSV builders take the rows in display order, and both stay
 * enabled even with no rows.
 */
#include "console/reports/forms/pc_schemes_report_form.h"

#include "console/reports/render_data.h"

#include <QLabel>

namespace glx {

TPCSchemesReportForm::TPCSchemesReportForm(const TReportFormContext& context, QWidget* parent)
    : TReportFormBase(context, QStringLiteral("PC Schemes List"), false, parent) {
    heading_->setText(QStringLiteral("Schemes in use"));
    setWindowTitle(heading_->text());
    std::vector<TReportTableModel::Column> columns;
    const char* titles[] = {"Computer", "Group",  "Monday",   "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday", "Sunday"};
    // Column i reads Texts[i]; value() yields an empty string when a row has fewer texts, e.g.
    // fewer than seven schemes.
    for (int i = 0; i < 9; ++i) {
        columns.push_back({QLatin1String(titles[i]),
                           [i](const TReportTableModel::Row& r) { return r.Texts.value(i); }});
    }
    model_->SetColumns(std::move(columns));
    // Replaces the base's 760x480; RestorePlace may later swap it for a saved place.
    resize(1000, 480);
}

std::function<std::any()> TPCSchemesReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const QString folder = context_.DataFolder;
    return [params, folder]() -> std::any { return ReadPCSchemes(params, folder); };
}

void TPCSchemesReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TPCSchemesRow>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TPCSchemesRow& row : rows_) {
        QStringList texts{row.Computer, row.Group.isEmpty() ? QStringLiteral("None") : row.Group};
        for (const QString& scheme : row.Schemes) {
            // Schemes are appended in the order the row holds them, filling the weekday columns
            // from Monday on.
            texts << (scheme.isEmpty() ? QStringLiteral("None") : scheme);
        }
        list.push_back({texts, 0, -1, 0});
    }
    model_->SetRows(std::move(list));
}

TReportData TPCSchemesReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCSchemesRow> ordered;
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return SchemeReportData(ordered, format);
}

TCsvReport TPCSchemesReportForm::CsvReport() const {
    std::vector<TPCSchemesRow> ordered;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return SchemesCsvReport(ordered, format);
}

} // namespace glx
