#pragma once

#include "client/service/client_service.h"
#include "platform/sim/simulated_pc.h"
#include "shared/model/clock.h"
#include "shared/protocol/tcp_server.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace glx::testing {

// Simulated PCs in a temporary folder, each running a real client service in this process on its
// own loopback address (127.a.b.2, .3, ...), all on one port, as the console expects of a fleet.
class SimFleet {
public:
    SimFleet(const Clock& clock, int count);
    ~SimFleet();

    std::uint16_t Port() const { return port_; }
    int Count() const { return static_cast<int>(pcs_.size()); }
    const std::string& Address(int i) const { return pcs_[i].address; }
    TClientService& Service(int i) { return *pcs_[i].service; }
    SimulatedPc& Pc(int i) { return *pcs_[i].pc; }
    std::filesystem::path WeekFile(int i) const;
    std::filesystem::path JobsFile(int i) const;
    // An address in the fleet's range where nothing listens.
    std::string UnusedAddress() const;

private:
    struct Member {
        std::string address;
        std::unique_ptr<SimulatedPc> pc;
        std::unique_ptr<TClientService> service;
    };
    bool StartAll(std::uint16_t port);
    void StopAll();

    const Clock& clock_;
    std::filesystem::path root_;
    std::string prefix_; // "127.a.b."
    std::uint16_t port_ = 0;
    std::shared_ptr<NetworkContext> network_;
    std::vector<Member> pcs_;
};

} // namespace glx::testing
