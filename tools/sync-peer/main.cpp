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

// Opens in binary mode and strips a trailing carriage return, so CRLF and LF files give the same
// lines. A file that cannot be opened gives an empty list, not an error.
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
    // Set before add_option, so 6980 stays as the port when --port is not given.
    options.port = 6980;
    std::vector<std::string> weeks;
    app.add_option("--address", options.address, "loopback address to listen on");
    app.add_option("--port", options.port, "port to listen on");
    app.add_option("--week", weeks, "PC=FILE: a newer week file for that PC")->take_all();
    app.add_flag("--details-none", options.details_say_none, "answer N after DETAILS");
    std::string site_key_file;
    app.add_option("--site-key-file", site_key_file,
                   "the site key (a console's Site.key): offer the authenticated channel and talk "
                   "only to clients that hold it");
    // Values outside 14 to 4194304 are rejected during parsing.
    app.add_option("--max-upload-bytes", options.max_upload_bytes,
                   "largest history block one upload may announce; larger ones are refused")
        ->capture_default_str()
        ->check(CLI::Range(14, 4 * 1024 * 1024));
    app.add_option("--max-kept-records", options.max_kept_records,
                   "records kept for all PCs together (the oldest go first)")
        ->capture_default_str();
    // Returns from main after --help or on a parse error.
    CLI11_PARSE(app, argc, argv);

    if (!site_key_file.empty()) {
        glx::SiteKeyFileResult key = glx::ReadSiteKeyFile(site_key_file);
        if (!key.key) {
            // Falls back to naming the file when the reader gave no error text.
            std::cerr << (key.error.empty() ? "no site key file " + site_key_file : key.error)
                      << "\n";
            return 2;
        }
        options.site_key = std::move(key.key);
    }

    // The stop signals are blocked before any thread starts, so every thread inherits the mask and
    // the signals reach only sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    glx::NetworkContext network;
    glx::SyncPeer peer(network, options);
    for (const auto& entry : weeks) {
        // Splits at the first '=', so the PC name cannot hold '=' but the file path can.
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
    // Conversation numbers start at 1. The reporter waits for one more than it has shown, and the
    // 500 ms limit lets it notice `done`. Conversations pushed out of the kept list before being
    // printed are never shown.
    std::thread reporter([&] {
        std::size_t shown = 0;
        while (!done) {
            if (peer.WaitForConversations(shown + 1, std::chrono::milliseconds(500))) {
                // Only the latest conversations are kept: those not shown yet are at the end.
                for (const auto& t : peer.Conversations()) {
                    if (t.number <= shown) {
                        continue;
                    }
                    shown = t.number;
                    if (!t.refused.empty()) {
                        std::cout << (t.pc.empty() ? std::string("a client") : t.pc) << ": "
                                  << t.refused << std::endl;
                        continue;
                    }
                    std::cout << t.pc << ": " << t.uploaded_records << " action(s) uploaded"
                              << (t.wake ? ", woke up" : "")
                              << (t.week_file_delivered ? ", week file delivered" : "")
                              << std::endl;
                }
            }
        }
    });
    int signal = 0;
    // Blocks until SIGINT or SIGTERM arrives. The reporter then ends within about 500 ms, and the
    // server is stopped after it.
    sigwait(&stop_signals, &signal);
    done = true;
    reporter.join();
    peer.Stop();
    return 0;
}
