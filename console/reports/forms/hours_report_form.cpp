/*
 * Lists hours saved per PC and serves as the base of the cost report. The constructor sets the
 * heading, window title and three columns. Query captures copies of the connection, mode and
 * period and reads the savings rows on a worker. Fill turns those rows into table rows, and the
 * print and CSV builders walk the view's display order so the output follows the screen.
 */
#include "console/reports/forms/hours_report_form.h"

#include "console/reports/conversions.h"
#include "console/reports/forms/report_rules.h"
#include "console/reports/render_data.h"

#include <QLabel>

namespace glx {

THoursReportForm::THoursReportForm(const TReportFormContext& context, TReportMode mode,
                                   QWidget* parent)
    : TReportFormBase(context,
                      static_cast<int>(mode) < 2 ? QStringLiteral("PC Time")
                                                 : QStringLiteral("PC Cost"),
                      true, parent),
      mode_(mode) {
    heading_->setText(SavingsWindowHeading(mode));
    setWindowTitle(heading_->text());
    const QStringList titles = SavingsWindowColumns(mode);
    // Computer and IP come from Texts; the third column shows Days as a duration but sorts by the
    // number, not the text.
    std::vector<TReportTableModel::Column> columns{
        {titles[0], [](const TReportTableModel::Row& r) { return r.Texts.value(0); }},
        {titles[1], [](const TReportTableModel::Row& r) { return r.Texts.value(1); }},
        {titles[2], [](const TReportTableModel::Row& r) { return SavedDurationText(r.Days); },
         TReportTableModel::SortKind::Days}};
    model_->SetColumns(std::move(columns));
}

std::function<std::any()> THoursReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const TReportMode mode = mode_;
    const TReportPeriod period = Period();
    return [params, mode, period]() -> std::any { return ReadPCSavings(params, mode, period); };
}

void THoursReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TPCSavingsRow>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TPCSavingsRow& row : rows_) {
        // Hours carry no carbon figure, so KgCO2 is -1.
        list.push_back({{row.Computer, row.IPAddress}, row.Days, -1, 0});
    }
    model_->SetRows(std::move(list));
}

TReportData THoursReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCSavingsRow> ordered;
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    // The flag picks the power-tasks form of the hours report.
    return HoursReportData(ordered, mode_ == TReportMode::HoursByPowerTasks, Period(), format);
}

TCsvReport THoursReportForm::CsvReport() const {
    std::vector<TPCSavingsRow> ordered;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return HoursCsvReport(ordered, mode_ == TReportMode::HoursByPowerTasks, Period(), format);
}

} // namespace glx
