#pragma once

#include "shared/model/action_log.h"
#include "shared/protocol/tcp_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glx {

// A stand-in for the synchronisation server, for tests and the demo: it speaks the server's side
// of the client's synchronisation conversation on a loopback address, hands out week files to the
// PCs that have newer ones, keeps the history blocks the PCs upload and records their wake-up
// announcements.
class SyncPeer {
public:
    struct Options {
        std::string address = "127.0.0.1"; // must be a loopback address
        std::uint16_t port = 0;            // 0 picks a free port
        std::string greeting = "Ombrix Greenlatch Server";
        std::string second_line = "Greenlatch sync peer";
        // Answer "N" after "DETAILS" "OK" even when a week file is waiting.
        bool details_say_none = false;
    };

    // What one PC said in one conversation: every line it sent, in order, and what it uploaded.
    struct Conversation {
        std::string pc;
        std::vector<std::string> lines;
        bool wake = false;
        std::size_t uploaded_records = 0;
        bool week_file_delivered = false;
    };

    SyncPeer(NetworkContext& network, Options options);
    ~SyncPeer();

    // False with `error` when the address is not loopback or the port cannot be bound.
    bool Start(std::string& error);
    void Stop();
    std::uint16_t Port() const;

    // A newer week file for the PC: offered ("Y") until a conversation has fetched it.
    void SetWeekFile(const std::string& pc, std::vector<std::string> lines);
    bool HasPendingWeekFile(const std::string& pc) const;

    std::vector<Conversation> Conversations() const;
    // Every record the PC uploaded, in upload order.
    std::vector<TPOAction> History(const std::string& pc) const;
    // Waits (at most `limit`) until this many conversations have ended.
    bool WaitForConversations(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void Serve(TcpConnection& connection);

    NetworkContext& network_;
    Options options_;
    std::unique_ptr<TcpServer> server_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::map<std::string, std::vector<std::string>> pending_;
    std::map<std::string, std::vector<TPOAction>> history_;
    std::vector<Conversation> conversations_;
};

} // namespace glx
