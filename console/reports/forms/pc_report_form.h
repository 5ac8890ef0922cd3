#pragma once

#include "console/reports/forms/report_form_base.h"

namespace glx {

// The PCs suspended by power tasks; template "PCRep", Screens.ini "PC List".
class TPCReportForm : public TReportFormBase {
    Q_OBJECT
public:
    explicit TPCReportForm(const TReportFormContext& context, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

private:
    std::vector<TPCListRow> rows_;
};

} // namespace glx
