#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// Adds the engine's subcommands: "config", "pc add|list|remove-client", "scheme create|assign|
// list", "poll" and "wake".
void AddEngineCommands(CLI::App& app, CommandContext& context);

} // namespace glx::glxctl
