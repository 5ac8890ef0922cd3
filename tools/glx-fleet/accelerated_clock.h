#pragma once

#include "shared/model/clock.h"

#include <chrono>

namespace glx {

// A clock that runs `factor` times faster than the machine's, from the moment it is made: a
// night of power tasks passes in seconds. Both the wall clock and the monotonic clock speed up,
// so timers and task times agree.
class AcceleratedClock final : public Clock {
public:
    // `start` is the wall-clock time the clock shows at construction; a factor below 1 is taken
    // as 1.
    AcceleratedClock(double factor, TDateTime start);
    explicit AcceleratedClock(double factor);

    TDateTime Now() const override;
    std::chrono::steady_clock::time_point Monotonic() const override;
    double Factor() const { return factor_; }

private:
    std::chrono::steady_clock::duration Elapsed() const;

    const double factor_;
    const TDateTime start_wall_;
    const std::chrono::steady_clock::time_point start_;
};

} // namespace glx
