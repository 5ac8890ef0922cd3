#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// Adds "events import --from DIR": stores the power events another engine of the same store kept
// in its own folder (it stopped and does not come back), each exactly once, and removes each file
// once its events are stored.
void AddEventsCommands(CLI::App& app, CommandContext& context);

} // namespace glx::glxctl
