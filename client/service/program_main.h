#pragma once

#include "client/service/client_service.h"

#include <functional>
#include <string>
#include <vector>

namespace glx {

// What GLXCli's command line asks for; the same on every system.
struct ProgramArguments {
    std::string sim_root;            // --sim DIR: run on the simulated PC rooted at DIR
    std::vector<std::string> params; // every other argument, in order
    std::string first;               // the first of them in upper case ("" when none)
    bool help = false;               // --help, -h or /?
};

ProgramArguments ParseProgramArguments(int argc, char** argv);

// /WAKE, /DEBUG, /IDLETIME and /RESETIDLE: switches for which the program ends at once.
bool EndsAtOnce(const std::string& first);

// How a foreground run hears that it should stop: `started` is called once the service runs and
// arranges for a later stop request to post Stop and Quit to the service's loop; `ended` undoes
// that after the loop has ended.
struct ForegroundHooks {
    std::function<void(TClientService&)> started;
    std::function<void()> ended;
};

// The client service in the foreground on the simulated PC rooted at `sim_root` (created with
// defaults when missing): power on, Start, the loop until a stop, Stop. Prints where it listens
// and how it ended; returns the program's exit code.
int RunOnSimulatedPc(const std::string& sim_root, TClientService::Options options,
                     const ForegroundHooks& hooks);

} // namespace glx
