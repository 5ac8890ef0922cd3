/*
 * Turns GLXCli's command line into ProgramArguments and runs the client service in the foreground
 * on a simulated PC. ParseProgramArguments pulls out --sim and the help switches, keeps every
 * other argument in order, and upper-cases the first one so that EndsAtOnce can compare it.
 * RunOnSimulatedPc creates the platform, powers it on and starts the service. It then calls the
 * started hook and blocks in the service loop until Quit. After that it stops the service and
 * calls the ended hook.
 */
#include "client/service/program_main.h"

#include "platform/platform.h"
#include "platform/sim/simulated_pc.h"

#include <cstdio>
#include <memory>

namespace glx {

ProgramArguments ParseProgramArguments(int argc, char** argv) {
    ProgramArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --sim takes the next argument as its directory; a --sim with nothing after it fails this
        // test and is kept as an ordinary parameter.
        if (arg == "--sim" && i + 1 < argc) {
            arguments.sim_root = argv[++i];
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            arguments.help = true;
        } else {
            arguments.params.push_back(arg);
        }
    }
    if (!arguments.params.empty()) {
        arguments.first = arguments.params.front();
        // Only ASCII a-z are raised, so "/wake" becomes "/WAKE" for EndsAtOnce, while params keeps
        // the spelling as typed.
        for (char& c : arguments.first) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
    }
    return arguments;
}

bool EndsAtOnce(const std::string& first) {
    return first == "/WAKE" || first == "/DEBUG" || first == "/IDLETIME" || first == "/RESETIDLE";
}

int RunOnSimulatedPc(const std::string& sim_root, TClientService::Options options,
                     const ForegroundHooks& hooks) {
    PlatformOptions platform_options;
    platform_options.kind = PlatformKind::Simulated;
    platform_options.sim_root = sim_root;
    std::string error;
    auto platform = CreatePlatform(platform_options, error);
    if (!platform) {
        std::fprintf(stderr, "GLXCli: %s\n", error.c_str());
        return 1;
    }
    // The cast is null for any other platform kind; power-on and the shutdown report at the end
    // are then skipped.
    auto* sim = dynamic_cast<SimulatedPc*>(platform.get());
    if (sim) {
        sim->PowerOn();
    }

    SystemClock clock;
    TClientService service(*platform, clock, std::move(options));
    service.Start();
    // A zero port means the bind failed; the service keeps running without a command port rather
    // than ending.
    if (service.CommandPort() == 0) {
        std::fprintf(stderr, "GLXCli: the command port %d could not be bound; running without it\n",
                     service.Settings().comms_port);
    } else {
        std::fprintf(stderr, "GLXCli: listening on %s port %u (simulated PC %s)\n",
                     platform->Network().ListenAddress().c_str(), service.CommandPort(),
                     sim_root.c_str());
    }
    if (hooks.started) {
        hooks.started(service);
    }
    // Blocks until Quit is called on the loop, such as by the stop request that hooks.started
    // arranged; Stop runs only after the loop has returned.
    service.Loop().Run();
    service.Stop();
    if (hooks.ended) {
        hooks.ended();
    }
    // A simulated PC that powered off during the run is reported before the final stopped line.
    if (sim && !sim->State().powered_on) {
        std::fprintf(stderr, "GLXCli: the simulated PC has shut down\n");
    }
    std::fprintf(stderr, "GLXCli: stopped\n");
    return 0;
}

} // namespace glx
