#pragma once

#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>

namespace glx::glxctl {

// The site key options of "config": --site-key-file imports another console's key into the data
// folder, --export-site-key copies this console's key to a new owner-only file. They run before
// the rest of "config".
void AddSiteKeyConfigOptions(CLI::App& config, CommandContext& context);

} // namespace glx::glxctl
