#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace glx {

// The NetBIOS name service of a simulated fleet: every PC answers node status (its name, its
// workgroup and its MAC address) and name queries for its own name on its own address, and a name
// server on the fleet's administration address answers name queries for every PC.
class NetbiosResponder {
public:
    struct Pc {
        std::string name;
        std::string ip;
        std::array<std::uint8_t, 6> mac{};
    };

    NetbiosResponder(std::vector<Pc> pcs, std::string name_server_address, std::uint16_t port);
    ~NetbiosResponder();
    NetbiosResponder(const NetbiosResponder&) = delete;
    NetbiosResponder& operator=(const NetbiosResponder&) = delete;

    // Binds every socket and starts answering; false with `error` when an address cannot be used.
    bool Start(std::string& error);
    void Stop();

private:
    void Serve();
    void Answer(int fd, const Pc* own);

    std::vector<Pc> pcs_;
    std::string name_server_;
    std::uint16_t port_;
    std::vector<int> sockets_; // one per PC, then the name server's
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace glx
