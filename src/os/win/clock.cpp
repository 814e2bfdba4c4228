/*
 * Reads the wall clock as 100-nanosecond ticks since 1970, turns seconds into local calendar time,
 * and reads a millisecond count since boot.
 */
#include <windows.h>

#include <time.h>

#include "os/clock.h"

namespace os {

std::int64_t WallClockTicks() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // FILETIME counts 100-nanosecond ticks from 1601 in two 32-bit halves.
  const std::int64_t since_1601 =
      (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::int64_t kTicks1601To1970 = 116'444'736'000'000'000;
  return since_1601 - kTicks1601To1970;
}

bool ToLocalTime(std::int64_t seconds_since_1970, std::tm& out) {
  const __time64_t seconds = seconds_since_1970;
  // _localtime64_s returns 0 on success; out is filled only then.
  return ::_localtime64_s(&out, &seconds) == 0;
}

std::uint64_t TickCountMs() {
  return ::GetTickCount64();
}

}  // namespace os
