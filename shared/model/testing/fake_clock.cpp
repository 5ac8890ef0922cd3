/*
 * Reports the wall clock as the last Set value plus the time advanced since then, and keeps the
 * monotonic clock apart; one mutex guards both.
 */
#include "shared/model/testing/fake_clock.h"

namespace glx {

FakeClock::FakeClock(TDateTime start) : base_(start) {}

TDateTime FakeClock::Now() const {
    std::lock_guard lock(mutex_);
    const std::chrono::duration<double> seconds = since_set_;
    // Eight hours are 28800 seconds, which add a third of a day.
    return base_ + seconds.count() / kSecondsPerDay;
}

std::chrono::steady_clock::time_point FakeClock::Monotonic() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void FakeClock::Set(TDateTime now) {
    std::lock_guard lock(mutex_);
    base_ = now;
    since_set_ = {};
}

void FakeClock::Advance(std::chrono::steady_clock::duration amount) {
    if (amount.count() <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    since_set_ += amount;
    monotonic_ += amount;
}

} // namespace glx
