// The fleet benchmark's baseline: the same number of idle listeners on the same loopback
// addresses and port as a fleet's clients, on one network context, with nothing behind them.
//   glx_fleet_baseline --count N [--first 127.0.0.2] [--port 6960]
// Prints "ready" once every listener is open and runs until SIGTERM or SIGINT.
#include "shared/protocol/tcp_server.h"
#include "tools/glx-fleet/fleet.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <vector>

int main(int argc, char** argv) {
    CLI::App app{"Idle listeners, one per address: the baseline of the fleet benchmark."};
    int count = 1;
    std::string first = "127.0.0.2";
    std::uint16_t port = 6960;
    app.add_option("--count", count)->required()->check(CLI::Range(1, 100000));
    app.add_option("--first", first);
    app.add_option("--port", port);
    CLI11_PARSE(app, argc, argv);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const auto addresses = glx::FleetAddresses(first, count);
    if (!addresses) {
        std::fprintf(stderr, "addresses do not fit\n");
        return 2;
    }
    glx::NetworkContext network(glx::NetworkContextOptions{2, 4096});
    std::vector<std::unique_ptr<glx::TcpServer>> servers;
    servers.reserve(addresses->size());
    for (const std::string& address : *addresses) {
        glx::ServerOptions options;
        options.address = address;
        options.port = port;
        auto server = std::make_unique<glx::TcpServer>(
            network, options, [](glx::TcpConnection& connection) { connection.WriteLine("idle"); });
        if (const auto started = server->Start(); !started) {
            std::fprintf(stderr, "%s: %s\n", address.c_str(), started.error.c_str());
            return 1;
        }
        servers.push_back(std::move(server));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    servers.clear();
    return 0;
}
