#pragma once

#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace glx::test {

// How long a test waits for something that should happen at once before it reports a hang.
inline constexpr std::chrono::seconds kHangGuard{10};

// Events reported from server threads, in arrival order, with a way to wait for them.
class EventLog {
public:
    void Add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Waits until at least count events equal to event have arrived.
    bool WaitFor(const std::string& event, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return CountLocked(event) >= count; });
    }

    std::size_t Count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return CountLocked(event);
    }

    std::vector<std::string> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::size_t CountLocked(const std::string& event) const {
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A door that handler threads wait at until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kHangGuard, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Hooks that write "start <peer>", "end <peer>", "error <peer>: <text>" and
// "refused <peer>: <reason>" into a log.
inline ServerHooks LoggingHooks(EventLog& log) {
    ServerHooks hooks;
    hooks.onConnectionStart = [&log](const std::string& peer) { log.Add("start " + peer); };
    hooks.onConnectionEnd = [&log](const std::string& peer) { log.Add("end " + peer); };
    hooks.onError = [&log](const std::string& peer, const std::string& error) {
        log.Add("error " + peer + ": " + error);
    };
    hooks.onRefused = [&log](const std::string& peer, const std::string& reason) {
        log.Add("refused " + peer + ": " + reason);
    };
    return hooks;
}

// The error code a call throws, or nothing when it returns.
inline std::optional<ProtocolErrc> ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProtocolError& e) {
        return e.Code();
    }
    return std::nullopt;
}

// True when the peer has dropped the connection: the next read ends with the peer's close or
// reset, not with a line or a time-out.
inline bool IsDropped(TcpConnection& connection) {
    const auto code = ErrorOf([&] { connection.ReadLine(kHangGuard); });
    return code == ProtocolErrc::PeerClosed || code == ProtocolErrc::Network;
}

} // namespace glx::test
