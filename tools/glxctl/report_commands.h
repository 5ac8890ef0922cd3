#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// Adds "report": the hours, cost and carbon saved per PC and in total, the PCs suspended by power
// tasks and the monthly breakdown, printed and, with --csv, written as the console's CSV files.
void AddReportCommands(CLI::App& app, CommandContext& context);

} // namespace glx::glxctl
