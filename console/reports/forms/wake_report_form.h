#pragma once

#include "console/data/wake_records.h"
#include "console/reports/forms/report_form_base.h"

namespace glx {

// The PCs that did not wake when asked, with when the wake-up went out; template "WakeRep",
// Screens.ini "Wake Report".
class TWakeReportForm : public TReportFormBase {
    Q_OBJECT
public:
    explicit TWakeReportForm(const TReportFormContext& context, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;

private:
    std::vector<TFailedWake> Ordered(const std::vector<int>& display_order) const;
    std::vector<TFailedWake> rows_;
};

} // namespace glx
