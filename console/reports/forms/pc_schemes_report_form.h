#pragma once

#include "console/reports/forms/report_form_base.h"

namespace glx {

// Every PC's group and day schemes; template "SchemeRep", Screens.ini "PC Schemes List".
class TPCSchemesReportForm : public TReportFormBase {
    Q_OBJECT
public:
    explicit TPCSchemesReportForm(const TReportFormContext& context, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;
    bool AlwaysPrintable() const override { return true; }
    int DefaultSortColumn() const override { return 1; }

private:
    std::vector<TPCSchemesRow> rows_;
};

} // namespace glx
