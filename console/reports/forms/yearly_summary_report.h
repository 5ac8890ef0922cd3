#pragma once

#include "console/reports/forms/report_form_base.h"

class QChartView;
class QSpinBox;

namespace glx {

// The twelve months of a year with a bar chart beside the table; template "MonthRep",
// Screens.ini "Monthly Breakdown".
class TYearlySummaryReport : public TReportFormBase {
    Q_OBJECT
public:
    TYearlySummaryReport(const TReportFormContext& context, bool power_tasks,
                         QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;
    QSpinBox* YearPicker() const { return year_; }
    QChartView* Chart() const { return chart_; }

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;
    bool AlwaysPrintable() const override { return true; }
    bool UsesFactors() const override { return true; }

private:
    TCsvFormat YearFormat() const;

    bool power_tasks_;
    int year_shown_ = 0;
    TMonthlySavings months_{};
    QSpinBox* year_ = nullptr;
    QChartView* chart_ = nullptr;
};

} // namespace glx
