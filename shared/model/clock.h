#pragma once

#include "shared/model/datetime.h"

#include <chrono>

namespace glx {

// The source of time for everything that waits or stamps: the local wall clock as a day count and
// a monotonic clock for timers. Passed in, so tests can drive time with a fake.
class Clock {
public:
    virtual ~Clock() = default;
    // The local wall-clock time now.
    virtual TDateTime Now() const = 0;
    // A clock that never jumps, for intervals and deadlines.
    virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
public:
    TDateTime Now() const override;
    std::chrono::steady_clock::time_point Monotonic() const override;
};

} // namespace glx
