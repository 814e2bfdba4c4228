#pragma once

// The spin phase of a waiter: how long a thread keeps trying before it sleeps in the kernel.
//
// Sleeping on a waiter's condition and being woken from it costs tens of microseconds (named
// objects on both sides, two context switches), more than many waits last: a reply to a small
// message arrives within a few microseconds, a 64 KiB one within a few tens. Trying for a while
// first pays off for such waits and is wasted on long ones (a receiver paced at one message per
// millisecond). So the phase is bounded by time, not by a count of tries, which makes it the same
// length however busy the machine is, and each waiter learns its length from the waits it has
// seen: a wait that ended within the maximum sets the window to cover it with a margin, one that
// lasted longer halves it. Tries are separated by a CPU pause, never a yield: with other runnable
// work on the CPU a yield hands the processor away for a whole time slice.

#include <atomic>
#include <cstdint>

#include "transport/backoff.h"

namespace transport {

class spin_window {
 public:
  static constexpr std::int64_t kMaximumNs = 60'000;
  // A new waiter learns from its first waits before it spins: a short-lived process that only
  // waits now and then never spins at all.
  static constexpr std::int64_t kInitialNs = 0;

  // Nanoseconds of a monotonic clock. Process-wide; tests replace it.
  using clock_function = std::int64_t (*)();
  static clock_function& clock();

  // Tries `ready` until it returns true or the window has passed since `start_ns` (a reading of
  // clock()); true when it did. `ready` is tried at least once.
  template <typename Ready>
  bool spin(Ready&& ready, std::int64_t start_ns) const {
    const std::int64_t window = window_ns_.load(std::memory_order_relaxed);
    for (;;) {
      if (ready()) return true;
      if (clock()() - start_ns >= window) return false;
      scheduler().pause();
    }
  }

  // A wait that began at `start_ns` has ended now.
  void learn(std::int64_t start_ns);

  std::int64_t window_ns() const { return window_ns_.load(std::memory_order_relaxed); }

 private:
  // Shared by the threads of the process that wait on one waiter; a lost update only makes one
  // wait spin a little more or less.
  std::atomic<std::int64_t> window_ns_{kInitialNs};
};

}  // namespace transport
