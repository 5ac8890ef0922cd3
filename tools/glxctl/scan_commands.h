#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// Adds "scan range|directory|neighbourhood" (finding PCs on the network and adding them to the
// store) and "resolve" (a PC's IP and MAC address as the engine resolves them).
void AddScanCommands(CLI::App& app, CommandContext& context);

} // namespace glx::glxctl
