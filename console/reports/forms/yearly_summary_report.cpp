/*
 * Shows one year's savings month by month, as a table of twelve rows with a bar chart of hours
 * beside it, either for all savings or only for those made via power tasks. The constructor builds
 * the year picker, the four table columns and an empty chart. Query captures the picked year and
 * returns a task that reads that year's monthly savings. Fill stores the year that was read and
 * the twelve values, then rebuilds both the table rows and the chart. PrintData, CsvReport and the
 * cost and carbon cells all use the stored months and year through YearFormat, which supplies the
 * carbon factor for that year.
 */
#include "console/reports/forms/yearly_summary_report.h"

#include "console/reports/conversions.h"
#include "console/reports/forms/report_rules.h"
#include "console/reports/render_data.h"
#include "console/reports/render_template.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QValueAxis>
#include <algorithm>

namespace glx {

namespace {

// A month without savings reads "None".
QString DurationOrNone(double days) {
    // An empty duration text becomes "None", so a month cell in the table never shows a blank.
    const QString text = SavedDurationText(days);
    return text.isEmpty() ? QStringLiteral("None") : text;
}

} // namespace

TYearlySummaryReport::TYearlySummaryReport(const TReportFormContext& context, bool power_tasks,
                                           QWidget* parent)
    : TReportFormBase(context, QStringLiteral("Monthly Breakdown"), false, parent),
      power_tasks_(power_tasks) {
    // The heading wording depends on power_tasks, and the window title copies it so the two always
    // match.
    heading_->setText(MonthlyWindowHeading(power_tasks));
    setWindowTitle(heading_->text());
    // The picker sits in the base form's Extra area and starts at the context's current year. Its
    // range of 2000 to 3000 bounds the year that Query can send.
    year_ = new QSpinBox(Extra());
    year_->setRange(2000, 3000);
    year_->setValue(context_.Now().date().year());
    // The cast requires Extra()'s layout to be a QHBoxLayout. Inserting at positions 0, 1 and 2
    // puts the label, the picker and a stretch ahead of anything already in that row, which pushes
    // those items to the right.
    auto* row = static_cast<QHBoxLayout*>(Extra()->layout());
    row->insertWidget(0, new QLabel(QStringLiteral("Summary for year:"), Extra()));
    row->insertWidget(1, year_);
    row->insertStretch(2);

    // The locale is captured by copy. The cost and carbon lambdas also capture this and call
    // YearFormat for every cell, so each cell uses the carbon factor of the year currently shown,
    // not the year at construction.
    const QLocale locale = context_.Locale;
    // Time, cost and carbon all sort by Days, so sorting on any of those three columns gives the
    // same row order.
    std::vector<TReportTableModel::Column> columns{
        {QStringLiteral("Month"),
         [](const TReportTableModel::Row& r) { return MonthName(r.Number); },
         TReportTableModel::SortKind::Number},
        {QStringLiteral("Time Saved"),
         [](const TReportTableModel::Row& r) { return DurationOrNone(r.Days); },
         TReportTableModel::SortKind::Days},
        {QStringLiteral("Cost Saved"),
         [this, locale](const TReportTableModel::Row& r) {
             const TConversionFactors f = YearFormat().Factors;
             return CostText(f.CostPerKwh, f.WattagePerPC, r.Days, locale);
         },
         TReportTableModel::SortKind::Days},
        {QStringLiteral("kgCO2 Saved"),
         [this, locale](const TReportTableModel::Row& r) {
             const TConversionFactors f = YearFormat().Factors;
             return CarbonText(true, f.CO2PerKwh, f.WattagePerPC, r.Days, locale);
         },
         TReportTableModel::SortKind::Days}};
    model_->SetColumns(std::move(columns));

    // This title is a placeholder until Fill appends the year. The old series and axes are cleared
    // there before each rebuild.
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Hours saved per month"));
    chart->legend()->hide();
    chart_ = new QChartView(chart, Side());
    chart_->setRenderHint(QPainter::Antialiasing);
    // Wide enough for twelve upright month names on a small screen (800 pixels).
    chart_->setMinimumWidth(460);
    Side()->layout()->addWidget(chart_);
    Side()->show();
    resize(1100, 520);
}

// Starts from the context's locale and time and the form's factors, then replaces only the CO2
// factor with carbon_'s value for the displayed year. For example, after 2022 is filled the factor
// is ForYear(2022) even if the picker now reads 2023. Before any fill, year_shown_ is 0 and the
// picker's year is used instead.
TCsvFormat TYearlySummaryReport::YearFormat() const {
    TCsvFormat format{context_.Locale, context_.Now(), factors_};
    format.Factors.CO2PerKwh = carbon_.ForYear(year_shown_ != 0 ? year_shown_ : year_->value());
    return format;
}

// The task copies the connection parameters, the year and the flag, so it holds no reference to
// the form. The year is returned together with the savings so that Fill labels the data with the
// year actually read, not the picker's value at the time Fill runs.
std::function<std::any()> TYearlySummaryReport::Query() const {
    const TConnectionParams params = context_.Params;
    const int year = year_->value();
    const bool power_tasks = power_tasks_;
    return [params, year, power_tasks]() -> std::any {
        return std::make_pair(year, ReadMonthlySavings(params, year, power_tasks));
    };
}

void TYearlySummaryReport::Fill(const std::any& rows) {
    // std::any_cast throws std::bad_any_cast unless rows holds exactly a pair<int,
    // TMonthlySavings>, so this cast and the lambda in Query must produce and expect the same
    // type.
    const auto [year, months] = std::any_cast<std::pair<int, TMonthlySavings>>(rows);
    year_shown_ = year;
    months_ = months;
    std::vector<TReportTableModel::Row> list;
    auto* set = new QBarSet(QStringLiteral("Hours"));
    set->setColor(QColor(46, 125, 50));
    QStringList labels;
    double largest = 0;
    // Months 1 to 12 map to array indices 0 to 11. Each row carries the month number in its last
    // field, which the Month column formats and sorts by.
    for (int month = 1; month <= 12; ++month) {
        const double days = months_[static_cast<std::size_t>(month - 1)];
        list.push_back({{}, days, -1, month});
        *set << SavedDays(days) * 24;
        // The largest bar sets the y axis. For example, if SavedDays returns 3.5, the bar is 84
        // hours.
        largest = std::max(largest, SavedDays(days) * 24);
        labels << MonthName(month).left(3);
    }
    model_->SetRows(std::move(list));
    QChart* chart = chart_->chart();
    // Old series and axes are removed, and the axes deleted, before new ones are added, so a
    // refill leaves no stale bars and no duplicate axes.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(labels);
    // Twelve months share the chart's width: upright, their names would be cut to "...".
    x->setLabelsAngle(-90);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("hours"));
    // For 84 hours, ChartScale gives a step of 50, three ticks and a top of 100, so the labels are
    // 0, 50 and 100 with no decimals.
    const TChartScale scale = ChartScale(largest);
    y->setRange(0, scale.Top);
    y->setTickCount(scale.Ticks);
    y->setLabelFormat(scale.LabelFormat());
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    chart->setTitle(QStringLiteral("Hours saved per month, %1").arg(year));
}

TReportData TYearlySummaryReport::PrintData(const std::vector<int>& display_order) const {
    (void)display_order; // the printed report always lists January to December
    // Before any fill, the picker's year stands in for the year of the still-empty months.
    return MonthReportData(months_, year_shown_ != 0 ? year_shown_ : year_->value(), power_tasks_,
                           YearFormat());
}

TCsvReport TYearlySummaryReport::CsvReport() const {
    return MonthlyCsvReport(months_, year_shown_ != 0 ? year_shown_ : year_->value(), power_tasks_,
                            YearFormat());
}

} // namespace glx
