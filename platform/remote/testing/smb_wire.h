#pragma once

#include "platform/remote/testing/smbd_peer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace glx::testing {

// A host of the test's own beside the Samba test server, at kAddress port 445 in the server's
// network namespace, that plays a PC gone wrong or a device in the path:
//   Silent      takes every connection and never answers;
//   Unsigning   relays to the server and removes the signatures from its answers, as a device
//               in the path would that wants to change them;
//   Freezing    relays each connection's first answer (the negotiation) and then nothing more.
class SmbMiddle {
public:
    enum class Mode { Silent, Unsigning, Freezing };
    static constexpr const char* kAddress = "10.231.0.3";

    // Null with `why` when the host cannot be set up.
    static std::unique_ptr<SmbMiddle> Start(const SmbdPeer& server, Mode mode, std::string& why);
    ~SmbMiddle();
    SmbMiddle(const SmbMiddle&) = delete;
    SmbMiddle& operator=(const SmbMiddle&) = delete;

    // Connections taken so far.
    int Connections() const { return connections_; }

private:
    SmbMiddle() = default;
    void Serve(int listener);

    Mode mode_ = Mode::Silent;
    int wake_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// One SMB2 message seen on the wire.
struct SmbMessage {
    bool to_server = false;
    bool encrypted = false; // an SMB3 transform: its content cannot be seen
    std::uint16_t command = 0;
    bool signed_flag = false;   // the header says it is signed
    bool has_signature = false; // and its signature field is not all zeros
};

// SMB2 commands the tests look for.
namespace smb2_command {
inline constexpr std::uint16_t kSessionSetup = 0x01;
inline constexpr std::uint16_t kCreate = 0x05;
inline constexpr std::uint16_t kWrite = 0x09;
inline constexpr std::uint16_t kEcho = 0x0D;
inline constexpr std::uint16_t kSetInfo = 0x11; // a rename among others
} // namespace smb2_command

// A capture of the SMB connections (port 445) on one of the test's own links, taken on a packet
// socket and put back together into each connection's messages.
class SmbCapture {
public:
    static std::unique_ptr<SmbCapture> Start(const std::string& link, std::string& why);
    ~SmbCapture();
    SmbCapture(const SmbCapture&) = delete;
    SmbCapture& operator=(const SmbCapture&) = delete;

    // Ends the capture and gives the messages of every connection that started during it, in
    // each connection's order.
    std::vector<SmbMessage> Stop();

private:
    SmbCapture() = default;
    struct Segment {
        std::uint64_t flow;
        bool syn;
        std::uint32_t seq;
        std::string payload;
    };
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<Segment> segments_;
    std::thread thread_;
};

} // namespace glx::testing
