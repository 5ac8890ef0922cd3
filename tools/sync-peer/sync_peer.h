#pragma once

#include "shared/model/action_log.h"
#include "shared/protocol/secure_channel.h"
#include "shared/protocol/tcp_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
        // With a site key the peer offers the authenticated channel in its second line and talks
        // only to clients that prove they hold the key (its proof lets them upload).
        std::optional<SiteKey> site_key;
        // Bounds on memory: the largest history block one upload may announce (a larger one is
        // refused and the connection dropped before any of it is read), the records kept in all
        // (the oldest go first; the since-time of each PC is kept apart), the conversations kept
        // for Conversations(), the lines one conversation may send, and the connections served
        // at once (each may hold one upload).
        std::int32_t max_upload_bytes = 1024 * 1024;
        std::size_t max_kept_records = 200000;
        std::size_t max_kept_conversations = 1000;
        std::size_t max_lines_per_conversation = 64;
        std::size_t max_connections = 16;
    };

    // What one PC said in one conversation: every line it sent, in order, and what it uploaded.
    struct Conversation {
        std::string pc;
        std::vector<std::string> lines;
        bool wake = false;
        std::size_t uploaded_records = 0;
        bool week_file_delivered = false;
        // The client proved it holds the site key (always false without one).
        bool authenticated = false;
        // Its place among all conversations since the start (1, 2, ...).
        std::size_t number = 0;
        // Why the conversation ended early ("upload refused: ..."); empty when it ended well.
        std::string refused;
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

    // The latest conversations (at most max_kept_conversations), oldest first.
    std::vector<Conversation> Conversations() const;
    // Conversations ended since the start, kept or not.
    std::size_t ConversationCount() const;
    // Records held for all PCs together.
    std::size_t KeptRecords() const;
    // The records the PC uploaded that are still kept, in upload order.
    std::vector<TPOAction> History(const std::string& pc) const;
    // Waits (at most `limit`) until this many conversations have ended.
    bool WaitForConversations(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void Serve(TcpConnection& connection);
    void Converse(TcpConnection& connection, Conversation& talk);
    void Keep(const std::string& pc, const std::vector<TPOAction>& actions);
    void Ended(Conversation talk);

    NetworkContext& network_;
    Options options_;
    std::unique_ptr<TcpServer> server_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::map<std::string, std::vector<std::string>> pending_;
    // Every kept record with its PC, oldest first, and the latest start each PC uploaded.
    std::deque<std::pair<std::string, TPOAction>> history_;
    std::map<std::string, TDateTime> latest_;
    std::deque<Conversation> conversations_;
    std::size_t ended_count_ = 0;
};

} // namespace glx
