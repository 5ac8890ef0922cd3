// GLXCli: the client service. Here it runs in the foreground on a simulated Windows PC:
//   GLXCli --sim DIR [switch]
// SIGTERM or SIGINT runs the service's stop sequence.
#include "client/power/client_power.h"
#include "client/service/client_service.h"
#include "client/service/program_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: GLXCli --sim DIR [/INSTALL9X | /WAKE | /DEBUG | /IDLETIME | "
                         "/RESETIDLE | /nostartedbyscm]\n"
                         "Runs the client service on the simulated Windows PC rooted at DIR "
                         "(created with defaults when missing).\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const glx::ProgramArguments arguments = glx::ParseProgramArguments(argc, argv);
    if (arguments.help) {
        return Usage();
    }
    if (glx::EndsAtOnce(arguments.first)) {
        return 0;
    }
    if (arguments.sim_root.empty()) {
        std::fprintf(stderr, "GLXCli: this build runs on a simulated Windows PC only.\n");
        return Usage();
    }
    if (arguments.first == "/INSTALL9X") {
        // The self-installation is for Windows 95, 98 and ME only; the simulated PC's program
        // already lies in its Windows directory, so there is nothing to copy.
        return 0;
    }

    // SIGTERM and SIGINT are taken by a thread of their own (blocked everywhere else).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    glx::TClientService::Options options;
    options.power_layer = std::make_unique<glx::TClientPower>();
    options.end_process = [] {
        std::fflush(nullptr);
        std::_Exit(0);
    };
    std::thread signal_waiter;
    glx::ForegroundHooks hooks;
    hooks.started = [&signal_waiter, signals](glx::TClientService& service) {
        signal_waiter = std::thread([&service, signals] {
            int received = 0;
            sigwait(&signals, &received);
            service.Loop().Post([&service] {
                service.Stop();
                service.Loop().Quit();
            });
        });
    };
    hooks.ended = [&signal_waiter] {
        // The loop has ended; if no signal came, wake the signal thread with one of its own.
        kill(getpid(), SIGTERM);
        signal_waiter.join();
    };
    return glx::RunOnSimulatedPc(arguments.sim_root, std::move(options), hooks);
}
