#pragma once

#include <iosfwd>

namespace glx::glxctl {

// What every subcommand shares: where it writes and the exit code it leaves for main.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    int exit_code = 0;
};

} // namespace glx::glxctl
