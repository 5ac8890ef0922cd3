#pragma once

#include "console/reports/forms/hours_report_form.h"

namespace glx {

// Cost saved (modes 2, 3) or carbon emissions reduced (modes 4, 5) per PC; template "CostRep",
// Screens.ini "PC Cost". Carbon uses the factor of each saving's year where defaults.ini has one.
class TCostReportForm : public THoursReportForm {
    Q_OBJECT
public:
    TCostReportForm(const TReportFormContext& context, TReportMode mode, QWidget* parent = nullptr);
    TCsvReport CsvReport() const override;

protected:
    std::function<std::any()> Query() const override;
    void Fill(const std::any& rows) override;
    TReportData PrintData(const std::vector<int>& display_order) const override;
    bool UsesFactors() const override { return true; }

private:
    std::vector<double> kg_; // per row, with the factors by year; empty without them
};

} // namespace glx
