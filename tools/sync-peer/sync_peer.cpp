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
    if (!IsLoopbackAddress(options_.address)) {
        error = "the sync peer listens on loopback addresses only, not on " + options_.address;
        return false;
    }
    ServerOptions server;
    server.address = options_.address;
    server.port = options_.port;
    server.maxConnections = 64;
    server.connection.readTimeout = std::chrono::seconds(30);
    server.connection.writeTimeout = std::chrono::seconds(30);
    server_ = std::make_unique<TcpServer>(network_, server, [this](TcpConnection& c) { Serve(c); });
    const StartResult started = server_->Start();
    if (!started) {
        error = started.error;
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
    return conversations_;
}

std::vector<TPOAction> SyncPeer::History(const std::string& pc) const {
    std::lock_guard lock(mutex_);
    const auto found = history_.find(pc);
    return found == history_.end() ? std::vector<TPOAction>{} : found->second;
}

bool SyncPeer::WaitForConversations(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return conversations_.size() >= count; });
}

void SyncPeer::Serve(TcpConnection& c) {
    Conversation talk;
    try {
        c.WriteLine(options_.greeting);
        c.WriteLine(options_.second_line);
        talk.pc = c.ReadLine();
        talk.lines.push_back(talk.pc);
        std::vector<std::string> week;
        bool newer = false;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = pending_.find(talk.pc); found != pending_.end()) {
                week = found->second;
                newer = true;
            }
        }
        c.WriteLine(newer ? "Y" : "N");
        for (;;) {
            const std::string line = c.ReadLine();
            talk.lines.push_back(line);
            if (line == "WAKE") {
                talk.wake = true;
            } else if (line == "HIST") {
                // The since-time: the latest start the server holds for this PC.
                TDateTime since = 0;
                {
                    std::lock_guard lock(mutex_);
                    for (const auto& action : history_[talk.pc]) {
                        since = std::max(since, action.StartTime);
                    }
                }
                c.WriteLine(since == 0 ? "0" : FormatDayCount(since));
                const std::string answer = c.ReadLine();
                talk.lines.push_back(answer);
                if (answer == "OK") {
                    const std::vector<std::uint8_t> block = c.ReadCountedBlock();
                    const std::string closing = c.ReadLine();
                    talk.lines.push_back(closing);
                    if (closing == "OK") {
                        TActionLogReader reader;
                        reader.LoadFromStream(std::string_view(
                            reinterpret_cast<const char*>(block.data()), block.size()));
                        talk.uploaded_records = reader.Count();
                        std::lock_guard lock(mutex_);
                        auto& kept = history_[talk.pc];
                        kept.insert(kept.end(), reader.Actions().begin(), reader.Actions().end());
                    }
                }
            } else if (line == "DETAILS") {
                c.WriteLine("OK");
                if (options_.details_say_none || !newer) {
                    c.WriteLine("N");
                    break;
                }
                c.WriteLine("Y");
                c.WriteCountedLines(week);
                const std::string confirmed = c.ReadLine();
                talk.lines.push_back(confirmed);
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
    } catch (const ProtocolError&) {
        // The client went away; what it said so far is kept.
    }
    {
        std::lock_guard lock(mutex_);
        conversations_.push_back(std::move(talk));
    }
    ended_.notify_all();
}

} // namespace glx
