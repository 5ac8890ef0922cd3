#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// Adds "store create FILE" and "store upgrade FILE".
void AddStoreCommands(CLI::App& app, CommandContext& context);

} // namespace glx::glxctl
