#pragma once

#include <thread>
#include <utility>

namespace glx {

// A worker thread that exists only while its owner has work. Every call is made under the
// owner's lock: the owner calls Ensure when it queues work; the worker calls Retire when it finds
// no more work under that lock, and then returns without taking the lock again, so the next
// Ensure starts a fresh thread (joining the old one, which is only returning).
class OnDemandThread {
public:
    template <typename Body>
    void Ensure(Body&& body) {
        if (alive_) {
            return;
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        alive_ = true;
        thread_ = std::thread(std::forward<Body>(body));
    }

    void Retire() { alive_ = false; }

    // The current or last thread, for the owner to join outside its lock when it ends.
    std::thread Release() { return std::move(thread_); }

private:
    bool alive_ = false; // a thread runs and will look for more work
    std::thread thread_;
};

} // namespace glx
