/*
 * Runs posted work and interval timers one at a time on whichever thread calls Run or RunDue; one
 * mutex guards all the state they share. Posts, timer changes and Quit all notify the condition
 * variable so that a waiting Run checks again. Each pass drains the posted queue first, then fires
 * each enabled timer whose due time has passed. The lock is released before every callback, so
 * callbacks may post work or change timers.
 */
#include "client/service/service_loop.h"

#include <algorithm>

namespace glx {

ServiceLoop::ServiceLoop(const Clock& clock) : clock_(clock) {}

ServiceLoop::TimerId ServiceLoop::AddTimer(std::chrono::milliseconds interval,
                                           std::function<void()> action, bool enabled) {
    std::lock_guard lock(mutex_);
    timers_.push_back({interval, std::move(action), enabled, clock_.Monotonic() + interval});
    wake_.notify_all();
    // The id is the timer's index in timers_; no method removes timers, so every id stays valid.
    return timers_.size() - 1;
}

void ServiceLoop::SetEnabled(TimerId id, bool enabled) {
    std::lock_guard lock(mutex_);
    Timer& timer = timers_.at(id);
    // Only an off-to-on switch restarts the interval; enabling a timer that is already enabled
    // keeps its due time, so repeated enables do not push it back.
    if (enabled && !timer.enabled) {
        timer.due = clock_.Monotonic() + timer.interval;
    }
    timer.enabled = enabled;
    wake_.notify_all();
}

bool ServiceLoop::IsEnabled(TimerId id) const {
    std::lock_guard lock(mutex_);
    return timers_.at(id).enabled;
}

void ServiceLoop::SetInterval(TimerId id, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    Timer& timer = timers_.at(id);
    // An unchanged interval keeps the current due time; a new one restarts from now, e.g. changing
    // 60s to 10s at t=50s makes the timer due at t=60s.
    if (timer.interval != interval) {
        timer.interval = interval;
        timer.due = clock_.Monotonic() + interval;
    }
    wake_.notify_all();
}

void ServiceLoop::Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    wake_.notify_all();
}

std::size_t ServiceLoop::RunDue() {
    std::size_t ran = 0;
    // The queue is rechecked under the lock on every step, so work posted by a callback during
    // this drain runs in the same pass.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) {
                break;
            }
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
        ++ran;
    }
    // Timers: each due timer runs once; its next interval starts when it runs.
    for (TimerId id = 0;; ++id) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            // The size is read afresh on each step, so a timer that an action adds is visited in
            // this pass, though it is not yet due.
            if (id >= timers_.size()) {
                break;
            }
            Timer& timer = timers_[id];
            const auto now = clock_.Monotonic();
            if (!timer.enabled || now < timer.due) {
                continue;
            }
            // The next interval counts from this run, not from the missed due time; e.g. a 10s
            // timer due at 20s but checked at 45s runs once and is next due at 55s.
            timer.due = now + timer.interval;
            action = timer.action;
        }
        // The action is a copy run outside the lock, so it may call SetEnabled, SetInterval or
        // Post without deadlock.
        action();
        ++ran;
    }
    return ran;
}

void ServiceLoop::Run() {
    for (;;) {
        RunDue();
        std::unique_lock lock(mutex_);
        // Quit is consumed here so that a later Run does not return at once.
        if (quit_) {
            quit_ = false;
            return;
        }
        // Work posted while RunDue was running is served without sleeping.
        if (!posted_.empty()) {
            continue;
        }
        // The sleep is capped at one second. An overdue timer gives a zero or negative wait, which
        // skips the wait entirely.
        auto wait = std::chrono::steady_clock::duration(std::chrono::seconds(1));
        const auto now = clock_.Monotonic();
        for (const Timer& timer : timers_) {
            if (timer.enabled) {
                wait = std::min(wait, std::chrono::steady_clock::duration(timer.due - now));
            }
        }
        if (wait > std::chrono::steady_clock::duration::zero()) {
            // The predicate ends the wait early only for Quit or new posts; a timer change
            // notifies but does not satisfy it, so the wait lasts until the computed time.
            wake_.wait_for(lock, wait, [this] { return quit_ || !posted_.empty(); });
        }
    }
}

void ServiceLoop::Quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_all();
}

} // namespace glx
