#pragma once

// Every report window, the conversion window and the backups window, for the callers that open
// them.
#include "console/reports/forms/backups_form.h"
#include "console/reports/forms/conversion_rates_form.h"
#include "console/reports/forms/cost_report_form.h"
#include "console/reports/forms/hours_report_form.h"
#include "console/reports/forms/pc_report_form.h"
#include "console/reports/forms/pc_schemes_report_form.h"
#include "console/reports/forms/report_form_base.h"
#include "console/reports/forms/wake_report_form.h"
#include "console/reports/forms/yearly_summary_report.h"
