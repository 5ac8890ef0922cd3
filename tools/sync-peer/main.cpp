// glx-sync-peer: a stand-in synchronisation server for the demo. It listens on a loopback
// address, hands each named PC its week file once, and prints what every PC uploaded.
#include "tools/sync-peer/sync_peer.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

std::vector<std::string> ReadLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Stand-in synchronisation server for Greenlatch clients (loopback only)"};
    glx::SyncPeer::Options options;
    options.port = 6980;
    std::vector<std::string> weeks;
    app.add_option("--address", options.address, "loopback address to listen on");
    app.add_option("--port", options.port, "port to listen on");
    app.add_option("--week", weeks, "PC=FILE: a newer week file for that PC")->take_all();
    app.add_flag("--details-none", options.details_say_none, "answer N after DETAILS");
    CLI11_PARSE(app, argc, argv);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    glx::NetworkContext network;
    glx::SyncPeer peer(network, options);
    for (const auto& entry : weeks) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            std::cerr << "--week wants PC=FILE, not " << entry << "\n";
            return 2;
        }
        peer.SetWeekFile(entry.substr(0, equals), ReadLines(entry.substr(equals + 1)));
    }
    std::string error;
    if (!peer.Start(error)) {
        std::cerr << "cannot listen: " << error << "\n";
        return 1;
    }
    std::cout << "listening on " << options.address << ":" << peer.Port() << std::endl;

    // Reports the conversations as they end, until SIGINT or SIGTERM.
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        std::size_t shown = 0;
        while (!done) {
            if (peer.WaitForConversations(shown + 1, std::chrono::milliseconds(500))) {
                const auto talks = peer.Conversations();
                for (; shown < talks.size(); ++shown) {
                    const auto& t = talks[shown];
                    std::cout << t.pc << ": " << t.uploaded_records << " action(s) uploaded"
                              << (t.wake ? ", woke up" : "")
                              << (t.week_file_delivered ? ", week file delivered" : "")
                              << std::endl;
                }
            }
        }
    });
    int signal = 0;
    sigwait(&stop_signals, &signal);
    done = true;
    reporter.join();
    peer.Stop();
    return 0;
}
