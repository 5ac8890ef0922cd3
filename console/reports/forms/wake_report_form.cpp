/*
 * Lists the PCs whose wake-up went unanswered, with four text columns. Query returns a closure
 * that reads the failed wakes from a TWakeRecords built on a copy of the connection parameters,
 * and it throws StoreError when the read yields nothing. Fill keeps those rows in rows_ and turns
 * each one into the list's texts. PrintData and CsvReport pass the list's display order to
 * Ordered, so the printout and the CSV follow the on-screen sorting.
 */
#include "console/reports/forms/wake_report_form.h"

#include "console/reports/render_data.h"

#include <QLabel>

namespace glx {

TWakeReportForm::TWakeReportForm(const TReportFormContext& context, QWidget* parent)
    : TReportFormBase(context, QStringLiteral("Wake Report"), false, parent) {
    heading_->setText(QStringLiteral("PCs that did not wake when asked"));
    setWindowTitle(heading_->text());
    model_->SetColumns({{QStringLiteral("Computer"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(0); }},
                        {QStringLiteral("IP Address"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(1); }},
                        {QStringLiteral("Wake-up sent"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(2); }},
                        {QStringLiteral("Watched"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(3); }}});
    resize(720, 420);
}

std::function<std::any()> TWakeReportForm::Query() const {
    // The parameters are captured by value, so the closure carries its own copy and holds no
    // pointer to the form.
    const TConnectionParams params = context_.Params;
    return [params]() -> std::any {
        auto rows = TWakeRecords(params).FailedWakes();
        if (!rows) {
            throw StoreError(QStringLiteral("The wake-ups cannot be read"));
        }
        return *rows;
    };
}

void TWakeReportForm::Fill(const std::any& rows) {
    // std::any_cast throws std::bad_any_cast unless the result holds exactly this vector type.
    // rows_ is kept because Ordered indexes it by list row.
    rows_ = std::any_cast<std::vector<TFailedWake>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TFailedWake& row : rows_) {
        // The watch time is shown in seconds, for example 30 becomes "30 s".
        list.push_back({{row.name, row.ip, WakeSentText(row, context_.Locale),
                         QStringLiteral("%1 s").arg(row.watched_seconds)},
                        0,
                        -1,
                        0});
    }
    model_->SetRows(std::move(list));
}

std::vector<TFailedWake> TWakeReportForm::Ordered(const std::vector<int>& display_order) const {
    std::vector<TFailedWake> ordered;
    // Each entry is an index into rows_ in its filled order, so sorting the view never changes
    // rows_ itself.
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    return ordered;
}

TReportData TWakeReportForm::PrintData(const std::vector<int>& display_order) const {
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return WakeReportData(Ordered(display_order), format);
}

TCsvReport TWakeReportForm::CsvReport() const {
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    return WakeCsvReport(Ordered(DisplayOrder()), format);
}

} // namespace glx
