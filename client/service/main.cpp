// GLXCli: the client service. Here it runs in the foreground on a simulated Windows PC:
//   GLXCli --sim DIR [switch]
// SIGTERM or SIGINT runs the service's stop sequence.
#include "client/power/client_power.h"
#include "client/service/client_service.h"
#include "platform/platform.h"
#include "platform/sim/simulated_pc.h"
#include "platform/windows_version.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

int Usage() {
    std::fprintf(stderr, "usage: GLXCli --sim DIR [/INSTALL9X | /WAKE | /DEBUG | /IDLETIME | "
                         "/RESETIDLE | /nostartedbyscm]\n"
                         "Runs the client service on the simulated Windows PC rooted at DIR "
                         "(created with defaults when missing).\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string sim_root;
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sim" && i + 1 < argc) {
            sim_root = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            return Usage();
        } else {
            params.push_back(arg);
        }
    }
    const std::string first = params.empty() ? std::string() : Upper(params.front());
    if (first == "/WAKE" || first == "/DEBUG" || first == "/IDLETIME" || first == "/RESETIDLE") {
        return 0;
    }
    if (sim_root.empty()) {
        std::fprintf(stderr, "GLXCli: this build runs on a simulated Windows PC only.\n");
        return Usage();
    }

    // SIGTERM and SIGINT are taken by a thread of their own (blocked everywhere else).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    glx::PlatformOptions options;
    options.kind = glx::PlatformKind::Simulated;
    options.sim_root = sim_root;
    std::string error;
    auto platform = glx::CreatePlatform(options, error);
    if (!platform) {
        std::fprintf(stderr, "GLXCli: %s\n", error.c_str());
        return 1;
    }
    if (first == "/INSTALL9X") {
        // The self-installation is for Windows 95, 98 and ME only; the simulated PC's program
        // already lies in its Windows directory, so there is nothing to copy.
        return 0;
    }
    if (auto* sim = dynamic_cast<glx::SimulatedPc*>(platform.get())) {
        sim->PowerOn();
    }

    glx::SystemClock clock;
    glx::TClientService::Options service_options;
    service_options.power_layer = std::make_unique<glx::TClientPower>();
    service_options.end_process = [] {
        std::fflush(nullptr);
        std::_Exit(0);
    };
    glx::TClientService service(*platform, clock, std::move(service_options));
    service.Start();
    if (service.CommandPort() == 0) {
        std::fprintf(stderr, "GLXCli: the command port %d could not be bound; running without it\n",
                     service.Settings().comms_port);
    } else {
        std::fprintf(stderr, "GLXCli: listening on %s port %u (simulated PC %s)\n",
                     platform->Network().ListenAddress().c_str(), service.CommandPort(),
                     sim_root.c_str());
    }

    std::thread signal_waiter([&service, signals] {
        int received = 0;
        sigwait(&signals, &received);
        service.Loop().Post([&service] {
            service.Stop();
            service.Loop().Quit();
        });
    });

    service.Loop().Run();
    service.Stop();
    if (auto* sim = dynamic_cast<glx::SimulatedPc*>(platform.get());
        sim && !sim->State().powered_on) {
        std::fprintf(stderr, "GLXCli: the simulated PC has shut down\n");
    }
    std::fprintf(stderr, "GLXCli: stopped\n");
    // The loop has ended; if no signal came, wake the signal thread with one of its own.
    kill(getpid(), SIGTERM);
    signal_waiter.join();
    return 0;
}
