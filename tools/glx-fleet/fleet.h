#pragma once

#include "platform/remote/remote_admin.h"
#include "shared/model/clock.h"
#include "shared/protocol/secure_channel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace glx {

class NetworkContext;
class TcpServer;
class FleetPc;
class NetbiosResponder;
class MagicPacketListener;

// How a fleet is made up. PC numbers count from 1 in address order.
struct FleetOptions {
    std::filesystem::path root; // one folder per PC, named after its address, and Fleet.ini
    int count = 1;
    std::string first_address = "127.0.0.2";
    // Time runs this many times faster (1 = real time); ignored when `clock` is given.
    double accelerate = 1.0;
    // What the fleet's own clock shows at start (default: the machine's time).
    std::optional<TDateTime> start;
    // A PC that suspends or hibernates sleeps until the fleet's clock shows this time of day
    // (minutes after midnight), as if woken in the morning; -1: it wakes at once.
    int wake_at_minute = -1;
    // A clock of the caller's (tests: a fake one, driven with PumpAll); nullptr: the machine's
    // clock, accelerated.
    const Clock* clock = nullptr;
    // Driver threads run the clients' loops; with none, the caller runs them with PumpAll().
    unsigned driver_threads = 2;
    std::chrono::milliseconds driver_tick{50};
    unsigned network_threads = 2;
    // Threads that open the PCs' folders and start their clients, each PC on one of them; 0: four
    // per processor, at least 8 (the work mostly waits on the disk and on the listeners' thread,
    // so more threads than processors keep the processors busy).
    unsigned start_threads = 0;

    std::set<int> unreachable;    // nothing listens
    std::set<int> slow;           // administration answers held back by slow_delay
    std::set<int> no_shares;      // neither ADMIN$ nor C$
    std::set<int> no_admin_share; // C$ but no ADMIN$
    std::set<int> old_client;     // the installed client greets with old_version
    // PCs asleep at start: nothing answers until a magic packet for their MAC arrives.
    std::set<int> asleep;
    // Clients from before "WAKE": they serve and list only the classic commands (so do the
    // old_client ones).
    std::set<int> classic_client;
    // Where the fleet listens for magic packets (its segment; "0.0.0.0": every interface);
    // empty: it does not. A fleet with a segment may have addresses beyond loopback (the
    // segment of a network namespace a test made).
    std::string magic_address;
    std::vector<std::uint16_t> magic_ports{9, 7};
    bool installed = true; // the client is installed (and started) at start
    // The site key the installed clients hold (as a console's install leaves it); none: they serve
    // the open protocol.
    std::optional<SiteKey> site_key;
    std::chrono::milliseconds slow_delay{2000};
    std::string old_version = "3.0.0.0";

    std::uint16_t client_port = 6960;
    // The UDP port of the fleet's NetBIOS name service (137 on a real network); 0: none.
    std::uint16_t netbios_port = 0;
    std::uint16_t admin_port = kDefaultSimAdminPort;
    // Where the fleet answers administration requests for all its PCs; empty: the ".1" address
    // of the first PC's /24 network.
    std::string admin_address;
};

// Reads a list of PCs: numbers ("3"), ranges ("5-9"), addresses ("127.0.0.7") or "all", joined by
// commas. Nothing (and `error`) for an entry outside the fleet or that cannot be read.
std::optional<std::set<int>> ParsePcList(const std::string& text, const std::string& first_address,
                                         int count, std::string& error);

// The loopback addresses of a fleet: from `first` upward, leaving out addresses ending in .0 or
// .255, within 127.0.0.0/8 (or, when not loopback_only, within the first address's /8: a segment
// of a network namespace). Nothing when they do not fit.
std::optional<std::vector<std::string>> FleetAddresses(const std::string& first, int count,
                                                       bool loopback_only = true);

// The first moment after `now` whose time of day is `minute` minutes after midnight.
TDateTime NextTimeOfDay(TDateTime now, int minute);

// The fleet's name for PC number n ("PC00001").
std::string FleetPcName(int number);

// What a fleet looks like now, for the report and the tests.
struct FleetCounts {
    int pcs = 0;
    int clients_running = 0;
    int answering = 0; // PCs that answer the network
};

// Many simulated PCs in one process: each is a simulated Windows PC in its own folder with a
// full client service on its own loopback address, and answers the simulated administration
// protocol (server information, shares backed by its folder, a service manager that really
// starts, stops and deletes its client) through the fleet's one administration endpoint. All share
// one network context.
class SimulatedFleet {
public:
    explicit SimulatedFleet(FleetOptions options);
    ~SimulatedFleet();
    SimulatedFleet(const SimulatedFleet&) = delete;
    SimulatedFleet& operator=(const SimulatedFleet&) = delete;

    // Makes the PCs and starts their listeners and installed clients. False with `error` when
    // the folder or an address cannot be used; what started is stopped again.
    bool Start(std::string& error);
    // Stops every client and listener. Idempotent.
    void Stop();

    // Runs every client's due work and timers once, and removes clients that have stopped, on the
    // calling thread (with driver_threads 0).
    void PumpAll();

    const Clock& GetClock() const { return *clock_; }
    const std::vector<std::string>& Addresses() const { return addresses_; }
    FleetCounts Counts() const;
    // The folder of PC number n.
    std::filesystem::path PcFolder(int number) const;
    // A magic packet for a MAC: the asleep PC with it wakes. False when no asleep PC has it.
    bool WakeByMac(const MacAddress& mac);
    // How many PCs are asleep now.
    int Asleep() const;
    // The client version PC number n greets with; empty when no client answers.
    std::string ClientVersion(int number) const;

private:
    void Drive(unsigned index);

    FleetOptions options_;
    std::unique_ptr<Clock> own_clock_;
    const Clock* clock_ = nullptr;
    std::shared_ptr<NetworkContext> network_;
    std::vector<std::string> addresses_;
    std::vector<std::unique_ptr<FleetPc>> pcs_;
    std::unordered_map<std::string, FleetPc*> lookup_; // address -> PC, fixed while running
    std::unique_ptr<TcpServer> admin_;
    std::unique_ptr<NetbiosResponder> netbios_;
    std::unique_ptr<MagicPacketListener> magic_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> drivers_;
    bool started_ = false;
};

} // namespace glx
