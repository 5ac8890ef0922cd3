#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace glx::testing {

// A WS-Discovery responder of the test's own on a loopback address: answers every probe with a
// ProbeMatches of the given types, as a Windows PC ("wsdp:Device pub:Computer") or a printer would.
class WsdResponder {
public:
    WsdResponder(const std::string& address, std::uint16_t port, std::string types);
    ~WsdResponder();
    WsdResponder(const WsdResponder&) = delete;
    WsdResponder& operator=(const WsdResponder&) = delete;
    bool Bound() const { return bound_; }
    int Probes() const { return probes_; }

private:
    void Serve();

    std::string types_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    std::thread thread_;
};

} // namespace glx::testing
