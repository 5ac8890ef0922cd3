/*
 * Runs a loopback-only TCP server that plays the sync side of a client conversation: a greeting,
 * an optional site-key handshake, the PC name, a Y or N week-file offer, then WAKE, HIST, DETAILS
 * and STOP commands. Each connection runs Serve from the server's callback. Pending week files,
 * uploaded history, the latest start per PC and ended conversations are shared and guarded by
 * mutex_. Ended records each conversation and wakes WaitForConversations through ended_. Port
 * gives 0 until Start succeeds, and the destructor stops the server.
 */
#include "tools/sync-peer/sync_peer.h"

#include "shared/model/datetime.h"
#include "shared/protocol/protocol_error.h"

#include <algorithm>

namespace glx {

SyncPeer::SyncPeer(NetworkContext& network, Options options)
    : network_(network), options_(std::move(options)) {}

SyncPeer::~SyncPeer() {
    Stop();
}

bool SyncPeer::Start(std::string& error) {
    // Non-loopback addresses are refused before anything is made.
    if (!IsLoopbackAddress(options_.address)) {
        error = "the sync peer listens on loopback addresses only, not on " + options_.address;
        return false;
    }
    ServerOptions server;
    server.address = options_.address;
    server.port = options_.port;
    server.maxConnections = options_.max_connections;
    server.connection.readTimeout = std::chrono::seconds(30);
    server.connection.writeTimeout = std::chrono::seconds(30);
    // A counted block above this size fails as soon as its count is read.
    server.connection.limits.maxBlockBytes = options_.max_upload_bytes;
    server_ = std::make_unique<TcpServer>(network_, server, [this](TcpConnection& c) { Serve(c); });
    const StartResult started = server_->Start();
    if (!started) {
        error = started.error;
        // Resetting on failure makes Port return 0 and Stop do nothing.
        server_.reset();
        return false;
    }
    return true;
}

void SyncPeer::Stop() {
    if (server_) {
        server_->Stop();
        server_.reset();
    }
}

std::uint16_t SyncPeer::Port() const {
    return server_ ? server_->Port() : 0;
}

// Replaces any earlier pending file for the same PC. The file is removed only after a client
// confirms delivery.
void SyncPeer::SetWeekFile(const std::string& pc, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    pending_[pc] = std::move(lines);
}

bool SyncPeer::HasPendingWeekFile(const std::string& pc) const {
    std::lock_guard lock(mutex_);
    return pending_.count(pc) != 0;
}

std::vector<SyncPeer::Conversation> SyncPeer::Conversations() const {
    std::lock_guard lock(mutex_);
    return {conversations_.begin(), conversations_.end()};
}

// Counts every ended conversation, including those no longer kept.
std::size_t SyncPeer::ConversationCount() const {
    std::lock_guard lock(mutex_);
    return ended_count_;
}

std::size_t SyncPeer::KeptRecords() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

std::vector<TPOAction> SyncPeer::History(const std::string& pc) const {
    std::lock_guard lock(mutex_);
    std::vector<TPOAction> actions;
    for (const auto& [owner, action] : history_) {
        if (owner == pc) {
            actions.push_back(action);
        }
    }
    return actions;
}

// The predicate form copes with spurious wakeups and returns false on timeout.
bool SyncPeer::WaitForConversations(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return ended_count_ >= count; });
}

void SyncPeer::Keep(const std::string& pc, const std::vector<TPOAction>& actions) {
    std::lock_guard lock(mutex_);
    for (const auto& action : actions) {
        // A PC's first entry starts at 0. latest_ is never trimmed, so the since-time survives
        // records dropped below.
        latest_[pc] = std::max(latest_[pc], action.StartTime);
        history_.emplace_back(pc, action);
    }
    // The cap covers all PCs together. With a cap of 3 and 2 records kept, uploading 2 more drops
    // the oldest one.
    while (history_.size() > options_.max_kept_records) {
        history_.pop_front();
    }
}

void SyncPeer::Ended(Conversation talk) {
    {
        std::lock_guard lock(mutex_);
        // The number is assigned under the lock, and waiters are woken after it is released.
        talk.number = ++ended_count_;
        conversations_.push_back(std::move(talk));
        while (conversations_.size() > options_.max_kept_conversations) {
            conversations_.pop_front();
        }
    }
    ended_.notify_all();
}

void SyncPeer::Serve(TcpConnection& c) {
    Conversation talk;
    try {
        Converse(c, talk);
    } catch (const ProtocolError& error) {
        // The client went away, or sent more than the peer takes; what it said so far is kept.
        if (error.Code() == ProtocolErrc::Framing) {
            talk.refused = std::string("upload refused: ") + error.what();
        }
    }
    Ended(std::move(talk));
}

void SyncPeer::Converse(TcpConnection& c, Conversation& talk) {
    c.WriteLine(options_.greeting);
    if (options_.site_key) {
        ResponderHandshake handshake(*options_.site_key, ChannelPurpose::Sync);
        c.WriteLine(handshake.OfferLine());
        const auto answer = handshake.Answer(c.ReadLine());
        if (!answer) {
            talk.refused = "the client did not prove that it holds the site key";
            return;
        }
        c.WriteLine(*answer);
        c.StartFrames(handshake.TakeCipher());
        talk.authenticated = true;
    } else {
        c.WriteLine(options_.second_line);
    }
    // The PC name is added without going through `note`, yet still counts towards the line limit.
    talk.pc = c.ReadLine();
    talk.lines.push_back(talk.pc);
    std::vector<std::string> week;
    bool newer = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = pending_.find(talk.pc); found != pending_.end()) {
            // The file is copied, not taken, so it stays pending for a later conversation until a
            // client confirms it.
            week = found->second;
            newer = true;
        }
    }
    c.WriteLine(newer ? "Y" : "N");
    const auto note = [&](const std::string& line) {
        // Throws once the limit is reached; Serve turns this into the refusal text.
        if (talk.lines.size() >= options_.max_lines_per_conversation) {
            throw ProtocolError(ProtocolErrc::Framing, "too many lines in one conversation");
        }
        talk.lines.push_back(line);
    };
    for (;;) {
        const std::string line = c.ReadLine();
        note(line);
        if (line == "WAKE") {
            talk.wake = true;
        } else if (line == "HIST") {
            // The since-time: the latest start the server holds for this PC.
            TDateTime since = 0;
            {
                std::lock_guard lock(mutex_);
                if (const auto found = latest_.find(talk.pc); found != latest_.end()) {
                    since = found->second;
                }
            }
            c.WriteLine(since == 0 ? "0" : FormatDayCount(since));
            const std::string answer = c.ReadLine();
            note(answer);
            // Any answer other than OK skips the upload.
            if (answer == "OK") {
                // A count above max_upload_bytes fails here, before any of the block is read.
                const std::vector<std::uint8_t> block = c.ReadCountedBlock();
                const std::string closing = c.ReadLine();
                note(closing);
                // Records are kept only when the closing line is OK.
                if (closing == "OK") {
                    TActionLogReader reader;
                    reader.LoadFromStream(std::string_view(
                        reinterpret_cast<const char*>(block.data()), block.size()));
                    talk.uploaded_records = reader.Count();
                    Keep(talk.pc, reader.Actions());
                }
            }
        } else if (line == "DETAILS") {
            c.WriteLine("OK");
            // --details-none answers N even when a week file is pending.
            if (options_.details_say_none || !newer) {
                c.WriteLine("N");
                break;
            }
            c.WriteLine("Y");
            c.WriteCountedLines(week);
            const std::string confirmed = c.ReadLine();
            note(confirmed);
            if (confirmed == "OK") {
                talk.week_file_delivered = true;
                std::lock_guard lock(mutex_);
                pending_.erase(talk.pc);
            }
            break;
        } else if (line == "STOP") {
            break;
        }
    }
    // Reached only through a break. A thrown error leaves the loop without ending the frames.
    c.EndFrames();
}

} // namespace glx
