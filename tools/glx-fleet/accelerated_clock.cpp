/*
 * Scales real steady-clock time since construction by the factor; both Now and Monotonic derive
 * from Elapsed, so they advance together.
 */
#include "tools/glx-fleet/accelerated_clock.h"

namespace glx {

AcceleratedClock::AcceleratedClock(double factor, TDateTime start)
    : factor_(factor < 1.0 ? 1.0 : factor), start_wall_(start),
      start_(std::chrono::steady_clock::now()) {}

AcceleratedClock::AcceleratedClock(double factor) : AcceleratedClock(factor, SystemClock().Now()) {}

std::chrono::steady_clock::duration AcceleratedClock::Elapsed() const {
    const auto real = std::chrono::steady_clock::now() - start_;
    // The product goes through a double to keep fractional ticks before truncating back to whole
    // ticks.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::chrono::steady_clock::period>(
            static_cast<double>(real.count()) * factor_));
}

TDateTime AcceleratedClock::Now() const {
    const double seconds = std::chrono::duration<double>(Elapsed()).count();
    // TDateTime counts days: at factor 60, ten real seconds give 600 s, adding 600/86400 ≈ 0.0069
    // day.
    return start_wall_ + seconds / 86400.0;
}

std::chrono::steady_clock::time_point AcceleratedClock::Monotonic() const {
    // Starts at the real construction instant, then runs ahead of steady_clock::now().
    return start_ + Elapsed();
}

} // namespace glx
