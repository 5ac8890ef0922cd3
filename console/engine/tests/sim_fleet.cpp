/*
 * Builds a fleet of simulated PCs, each in its own folder under a random temporary root and on its
 * own address in a random 127.a.b.0 range, and runs a real TClientService for each one in this
 * process. The constructor opens the PCs and then calls StartAll, which writes the chosen port
 * into every PC's client INI and starts the services. If one service does not end up on that port,
 * StopAll tears them all down and another random port is tried. The destructor stops the services
 * before the PCs and the shared network context they use are released.
 */
#include "console/engine/tests/sim_fleet.h"

#include "shared/model/ini_document.h"

#include <gtest/gtest.h>
#include <random>

namespace glx::testing {

SimFleet::SimFleet(const Clock& clock, int count) : clock_(clock) {
    std::random_device random;
    std::mt19937 generator(random());
    // Second and third octets from 10 to 250 keep the prefix off 127.0.0.x, and the PCs take host
    // numbers from .2 upward.
    std::uniform_int_distribution<int> octet(10, 250);
    std::uniform_int_distribution<int> ports(20000, 60000);
    prefix_ =
        "127." + std::to_string(octet(generator)) + "." + std::to_string(octet(generator)) + ".";
    root_ = std::filesystem::temp_directory_path() / ("glx_fleet_" + std::to_string(generator()));
    network_ = std::make_shared<NetworkContext>(NetworkContextOptions{1, 256});
    pcs_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        pcs_[i].address = prefix_ + std::to_string(2 + i);
        std::string error;
        pcs_[i].pc = SimulatedPc::Open(root_ / ("pc" + std::to_string(i)), error);
        if (!pcs_[i].pc) {
            ADD_FAILURE() << error;
            return;
        }
        const std::string address = pcs_[i].address;
        pcs_[i].pc->UpdateState([&](SimPcState& state) { state.address = address; });
    }
    // All PCs share one port; try a few in case another process holds one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Up to 20 random ports from 20000 to 60000 are tried; each failed attempt stops every
        // service already started before the next port is tried.
        if (StartAll(static_cast<std::uint16_t>(ports(generator)))) {
            return;
        }
        StopAll();
    }
    ADD_FAILURE() << "no free port for the simulated fleet";
}

SimFleet::~SimFleet() {
    StopAll();
    network_.reset();
    pcs_.clear();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

bool SimFleet::StartAll(std::uint16_t port) {
    port_ = port;
    for (auto& member : pcs_) {
        IniDocument ini;
        const auto file = member.pc->Root() / "Windows" / "GLXCli.INI";
        ini.LoadFromFile(file);
        ini.WriteInteger("Settings", "Comms Port", port);
        // A PC that already names an installing console keeps it; otherwise the console on this
        // machine is named.
        if (!ini.ValueExists("Settings", "Installing Console")) {
            ini.WriteString("Settings", "Installing Console", "127.0.0.1"); // this machine
        }
        // The INI must be saved before the service is built, so the service sees the new port.
        ini.SaveToFile(file);
        TClientService::Options options;
        options.network = network_;
        options.end_process = [] {};
        member.service = std::make_unique<TClientService>(*member.pc, clock_, std::move(options));
        member.service->Start();
        // A command port other than the one asked for counts as a failed attempt for the whole
        // fleet.
        if (member.service->CommandPort() != port) {
            return false;
        }
    }
    return true;
}

void SimFleet::StopAll() {
    for (auto& member : pcs_) {
        // Resetting the pointer destroys the service, which stops it; members whose service is
        // already null are unaffected.
        member.service.reset();
    }
}

std::filesystem::path SimFleet::WeekFile(int i) const {
    return pcs_[i].pc->Root() / "Windows" / "GLXCli.sch";
}

std::filesystem::path SimFleet::JobsFile(int i) const {
    return pcs_[i].pc->Root() / "Windows" / "GLXCli.pjb";
}

std::string SimFleet::UnusedAddress() const {
    // Host .250 stays free while the fleet has fewer than 249 PCs, because they use .2 up to
    // .count+1.
    return prefix_ + "250";
}

} // namespace glx::testing
