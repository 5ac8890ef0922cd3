#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// Adds "report": the hours, cost and carbon saved per PC and in total, the PCs suspended by power
// tasks and the monthly breakdown, printed and, with --csv, written as the console's CSV files.
void AddReportCommands(CLI::App& app, CommandContext& context);

// Adds to "config" the savings conversion factors of defaults.ini: --wattage, --cost-per-kwh and
// --co2-factor, read and written in the user's number format. "config" shows them in any case.
void AddConversionConfigOptions(CLI::App& config, CommandContext& context);

} // namespace glx::glxctl
