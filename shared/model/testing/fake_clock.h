#pragma once

#include "shared/model/clock.h"

#include <chrono>
#include <mutex>

namespace glx {

// A clock for tests: the wall clock is set by hand and both clocks move only when told to.
// Thread-safe, so a test can advance it while the code under test reads it.
class FakeClock final : public Clock {
public:
    // Starts at the given wall-clock time (default 2024-01-15 09:00, a Monday).
    explicit FakeClock(TDateTime start = EncodeDateTime(2024, 1, 15, 9, 0, 0));

    TDateTime Now() const override;
    std::chrono::steady_clock::time_point Monotonic() const override;

    // Moves the wall clock to the given time, as a clock change would; the monotonic clock stays.
    void Set(TDateTime now);
    // Moves both clocks forward by the given amount (a negative amount is ignored). The wall clock
    // is meant for dates from 1899-12-30 on, where the day count grows with time.
    void Advance(std::chrono::steady_clock::duration amount);

private:
    mutable std::mutex mutex_;
    TDateTime base_;                                  // wall clock at the last Set
    std::chrono::steady_clock::duration since_set_{}; // advanced since the last Set
    std::chrono::steady_clock::time_point monotonic_{};
};

} // namespace glx
