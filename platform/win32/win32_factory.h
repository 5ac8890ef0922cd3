#pragma once

#include "platform/platform.h"

#include <memory>
#include <string>

namespace glx::win32 {

// The machine the program runs on (Windows builds only); nullptr with `error` when it cannot
// be used.
std::unique_ptr<Platform> CreateWin32Platform(std::string& error);

// The version in the program file's own version resource ("3.2.0.1"); empty when it has none.
std::string ProgramVersionText();

} // namespace glx::win32
