/*
 * Implements the machine clock: the local wall time as a day count, and the steady clock.
 */
#include "shared/model/clock.h"

namespace glx {

TDateTime SystemClock::Now() const {
    return DateTimeFromTimePoint(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::Monotonic() const {
    return std::chrono::steady_clock::now();
}

} // namespace glx
