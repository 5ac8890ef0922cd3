#pragma once

#include "shared/model/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace glx {

// The service's message loop: its timers (on the injected clock's monotonic time) and the work
// other threads post to it run here, one at a time. A host thread runs it with Run(); tests drive
// it with RunDue() after moving a fake clock on, and never sleep.
class ServiceLoop {
public:
    using TimerId = std::size_t;

    explicit ServiceLoop(const Clock& clock);

    // A timer that runs `action` every `interval` while enabled. Enabling starts a new interval.
    TimerId AddTimer(std::chrono::milliseconds interval, std::function<void()> action,
                     bool enabled);
    void SetEnabled(TimerId id, bool enabled);
    bool IsEnabled(TimerId id) const;
    void SetInterval(TimerId id, std::chrono::milliseconds interval);

    // Queues work for the loop's thread. Thread-safe.
    void Post(std::function<void()> work);

    // Runs the posted work, then every timer that is due (a late timer runs once), on the calling
    // thread. Returns how many actions ran.
    std::size_t RunDue();

    // Runs the loop on the calling thread until Quit(). Thread-safe to Quit from anywhere.
    void Run();
    void Quit();

private:
    struct Timer {
        std::chrono::milliseconds interval{};
        std::function<void()> action;
        bool enabled = false;
        std::chrono::steady_clock::time_point due{};
    };

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Timer> timers_;
    std::deque<std::function<void()>> posted_;
    bool quit_ = false;
};

} // namespace glx
