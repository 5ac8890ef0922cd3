// glx-fleet: many simulated PCs in one process, each with its client service on its own loopback
// address, answering the simulated administration protocol. Runs until SIGTERM or SIGINT.
#include "shared/model/datetime.h"
#include "tools/glx-fleet/fleet.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// Renders a set as comma-joined numbers, e.g. {1,3,5} gives "1,3,5"; an empty set gives "none".
std::string Describe(const std::set<int>& numbers) {
    std::string text;
    for (int n : numbers) {
        text += (text.empty() ? "" : ",") + std::to_string(n);
    }
    return text.empty() ? "none" : text;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Hosts a fleet of simulated PCs, each with a client service on its own loopback "
                 "address, until SIGTERM or SIGINT."};
    glx::FleetOptions options;
    std::string root;
    std::string unreachable;
    std::string slow;
    std::string no_shares;
    std::string no_admin_share;
    std::string old_client;
    std::string asleep;
    std::string classic_client;
    // "all" or "none" only (checked below); it becomes the boolean options.installed after
    // parsing.
    std::string installed = "all";
    int slow_ms = 2000;
    std::string start_time;
    std::string wake_at;
    // "HH:MM" as minutes after midnight; -1 when it is not a time of day.
    auto minutes_of = [](const std::string& text) {
        int hours = -1;
        int minutes = -1;
        char extra = 0;
        // A third conversion means trailing text, so "07:30x" is rejected while "7:5" is read as
        // 425.
        if (std::sscanf(text.c_str(), "%d:%d%c", &hours, &minutes, &extra) != 2 || hours < 0 ||
            hours > 23 || minutes < 0 || minutes > 59) {
            return -1;
        }
        // For example "07:30" gives 7 * 60 + 30 = 450.
        return hours * 60 + minutes;
    };
    app.add_option("--root", root, "folder of the fleet (one folder per PC)")->required();
    app.add_option("--count", options.count, "number of PCs")
        ->required()
        ->check(CLI::Range(1, 100000));
    app.add_option("--first", options.first_address, "address of the first PC")
        ->capture_default_str();
    app.add_option("--accelerate", options.accelerate, "time runs this many times faster")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 100000.0));
    app.add_option("--start-time", start_time,
                   "the fleet's clock starts today at this time (HH:MM; default: now)");
    app.add_option("--wake-at", wake_at,
                   "a PC that suspends or hibernates sleeps until this time of day (HH:MM) on the "
                   "fleet's clock (default: it wakes at once)");
    app.add_option("--unreachable", unreachable, "PCs where nothing listens (e.g. 3,5-9,all)");
    app.add_option("--slow", slow, "PCs whose administration answers are held back");
    app.add_option("--slow-ms", slow_ms, "how long a slow PC holds an answer back")
        ->capture_default_str()
        ->check(CLI::Range(0, 600000));
    app.add_option("--no-shares", no_shares, "PCs without ADMIN$ and C$");
    app.add_option("--no-admin-share", no_admin_share, "PCs with C$ but without ADMIN$");
    app.add_option("--old-client", old_client, "PCs whose installed client is an older version");
    app.add_option("--old-version", options.old_version, "version text of the older client")
        ->capture_default_str();
    app.add_option("--asleep", asleep,
                   "PCs asleep at start: they answer nothing until a magic packet for their MAC "
                   "arrives (needs --wake-listen)");
    app.add_option("--classic-client", classic_client,
                   "PCs whose client predates WAKE: it neither serves nor lists it");
    app.add_option("--wake-listen", options.magic_address,
                   "address where the fleet listens for magic packets (its segment, or 0.0.0.0); "
                   "with it the PCs' addresses may lie beyond loopback");
    // The comma delimiter lets one argument such as "9,7" fill both ports.
    app.add_option("--wake-ports", options.magic_ports, "UDP ports of the magic packets")
        ->capture_default_str()
        ->delimiter(',');
    app.add_option("--installed", installed, "whether the client is installed at start")
        ->check(CLI::IsMember({"all", "none"}))
        ->capture_default_str();
    std::string site_key_file;
    app.add_option("--site-key-file", site_key_file,
                   "the site key the installed clients hold (a console's Site.key): they then "
                   "take commands through the authenticated channel only");
    app.add_option("--port", options.client_port, "client command port")->capture_default_str();
    app.add_option("--admin-port", options.admin_port, "simulated administration port")
        ->capture_default_str();
    app.add_option("--admin-address", options.admin_address,
                   "address of the administration endpoint (default: .1 of the first PC's /24)");
    app.add_option("--netbios-port", options.netbios_port,
                   "UDP port where the PCs answer NetBIOS name and node status queries, and the "
                   "administration address answers name queries for all (137 as on a real "
                   "network; default: none)");
    // At least one driver thread is required here, so this tool never relies on PumpAll.
    app.add_option("--threads", options.driver_threads, "threads that run the clients' timers")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    // Left unset, start_threads stays 0, which the fleet reads as its own default.
    app.add_option("--start-threads", options.start_threads,
                   "threads that start the PCs (default: four per processor, at least 8)")
        ->check(CLI::Range(1, 64));
    // Returns from main on a parse error or a help request.
    CLI11_PARSE(app, argc, argv);

    options.root = root;
    // Both times are checked before either is used, so a bad one exits with code 2 before anything
    // is built.
    for (const auto& [text, name] :
         {std::pair{&start_time, "--start-time"}, std::pair{&wake_at, "--wake-at"}}) {
        if (!text->empty() && minutes_of(*text) < 0) {
            std::fprintf(stderr, "glx-fleet: %s: HH:MM, not %s\n", name, text->c_str());
            return 2;
        }
    }
    if (!start_time.empty()) {
        // Floor drops the time of day, leaving midnight today on the machine's clock; adding
        // minutes / 1440 of a day sets the time, e.g. 450 / 1440 = 0.3125 for 07:30.
        options.start = std::floor(glx::SystemClock().Now()) + minutes_of(start_time) / 1440.0;
    }
    if (!wake_at.empty()) {
        options.wake_at_minute = minutes_of(wake_at);
    }
    // Anything other than "all" means no client is installed at start.
    options.installed = installed == "all";
    if (!site_key_file.empty()) {
        glx::SiteKeyFileResult key = glx::ReadSiteKeyFile(site_key_file);
        if (!key.key) {
            // A result with neither key nor message is reported as a missing file.
            std::fprintf(stderr, "glx-fleet: %s\n",
                         key.error.empty() ? ("no site key file " + site_key_file).c_str()
                                           : key.error.c_str());
            return 2;
        }
        options.site_key = std::move(key.key);
    }
    options.slow_delay = std::chrono::milliseconds(slow_ms);
    std::string error;
    // Pairing each option text with its target set by reference lets one loop parse and store all
    // seven lists.
    const struct {
        const std::string& text;
        std::set<int>& target;
        const char* name;
    } lists[] = {{unreachable, options.unreachable, "--unreachable"},
                 {slow, options.slow, "--slow"},
                 {no_shares, options.no_shares, "--no-shares"},
                 {no_admin_share, options.no_admin_share, "--no-admin-share"},
                 {old_client, options.old_client, "--old-client"},
                 {asleep, options.asleep, "--asleep"},
                 {classic_client, options.classic_client, "--classic-client"}};
    for (const auto& list : lists) {
        // Every list is read against the same first address and count, so numbers and addresses
        // refer to the same PCs the fleet will make.
        auto numbers = glx::ParsePcList(list.text, options.first_address, options.count, error);
        if (!numbers) {
            std::fprintf(stderr, "glx-fleet: %s: %s\n", list.name, error.c_str());
            return 2;
        }
        list.target = std::move(*numbers);
    }

    // SIGTERM and SIGINT are taken by sigwait below (blocked in every thread).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before the fleet exists, so every thread it starts inherits the mask and the signals
    // stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The time taken by Start alone is measured, for the "started in" line.
    const auto begin = std::chrono::steady_clock::now();
    glx::SimulatedFleet fleet(options);
    if (!fleet.Start(error)) {
        std::fprintf(stderr, "glx-fleet: %s\n", error.c_str());
        // Exit code 1 marks a fleet that could not start; 2 above marks bad arguments.
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const glx::FleetCounts counts = fleet.Counts();
    std::printf("glx-fleet: %d simulated PCs %s .. %s (PC00001 .. %s) in %s\n", counts.pcs,
                fleet.Addresses().front().c_str(), fleet.Addresses().back().c_str(),
                glx::FleetPcName(counts.pcs).c_str(), root.c_str());
    std::printf("  client port %u, administration endpoint port %u, time x%g, clock %s\n",
                options.client_port, options.admin_port, options.accelerate,
                glx::FormatDateTimeText(fleet.GetClock().Now()).c_str());
    std::printf("  clients running %d, PCs answering %d\n", counts.clients_running,
                counts.answering);
    std::printf("  unreachable %s; slow %s; no shares %s; no ADMIN$ %s; older client %s\n",
                Describe(options.unreachable).c_str(), Describe(options.slow).c_str(),
                Describe(options.no_shares).c_str(), Describe(options.no_admin_share).c_str(),
                Describe(options.old_client).c_str());
    // The sleep and wake settings are shown only when a magic packet address was given.
    if (!options.magic_address.empty()) {
        std::printf("  asleep %s; classic client %s; magic packets on %s\n",
                    Describe(options.asleep).c_str(), Describe(options.classic_client).c_str(),
                    options.magic_address.c_str());
    }
    std::printf("  started in %.2f s; ready\n", seconds);
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGTERM or SIGINT arrives; which one does not matter.
    sigwait(&signals, &received);
    std::printf("glx-fleet: stopping\n");
    std::fflush(stdout);
    // Stopping before returning shuts down every client and listener.
    fleet.Stop();
    std::printf("glx-fleet: stopped\n");
    return 0;
}
