#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace os {

// The system wall clock in 100-nanosecond ticks since 1970-01-01 UTC.
std::int64_t WallClockTicks();

// The C library's local-time conversion of seconds since 1970. False when it fails.
bool ToLocalTime(std::int64_t seconds_since_1970, std::tm& out);

// Milliseconds since boot (GetTickCount64; CLOCK_BOOTTIME on Linux).
std::uint64_t TickCountMs();

// Nanoseconds of a monotonic clock: the type of every clock seam (os/seam.h).
using MonotonicClock = std::int64_t (*)();

// The steady clock in nanoseconds: what the clock seams hold unless a test replaced them.
inline std::int64_t SteadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace os
