#pragma once

#include "console/reports/forms/report_form_base.h"

namespace glx {

// Hours saved per PC (modes 0 and 1); template "TimeRep", Screens.ini "PC Time".
class THoursReportForm : public TReportFormBase {
    Q_OBJECT
public:
    THoursReportForm(const TReportFormContext& context, TReportMode mode,
                     QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

    std::vector<TPCSavingsRow> rows_;
    TReportMode mode_;
};

} // namespace glx
