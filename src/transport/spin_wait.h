#pragma once

// The spin phase of a waiter: how long a thread keeps trying before it sleeps in the kernel.
//
// Sleeping on a waiter's condition and being woken from it costs tens of microseconds (named
// objects on both sides, two context switches), more than many waits last: a reply to a small
// message arrives within a few microseconds, a 64 KiB one within a few tens. Trying for a while
// first pays off for such waits and is wasted on long ones (a receiver paced at one message per
// millisecond). So the phase is bounded by time, not by a count of tries, which makes it the same
// length however busy the machine is, and each waiter learns its length from the waits it has
// seen: a wait that ended within the maximum without sleeping sets the window to cover it with a
// margin; one that lasted longer halves it. A wait that slept says nothing about how soon its
// end came (the wake-up is in it, and on a machine short of processors a woken thread runs at
// once where a spinning one waits for its turn), so it only ever shortens the window. While the
// window is short, now and then one wait spins for the maximum to find out whether spinning would
// pay again (a probe); probes that find nothing grow rarer, down to one wait in 64. Tries are
// separated by a CPU pause, never a yield: with other runnable work on the CPU a yield hands the
// processor away for a whole time slice.

#include <atomic>
#include <cstdint>

#include "os/clock.h"
#include "os/seam.h"
#include "transport/backoff.h"

namespace transport {

class spin_window {
 public:
  static constexpr std::int64_t kMaximumNs = 20'000;
  // A new waiter starts out spinning: two processes that begin a quick exchange must both spin
  // from the start, as each one's wait includes the other's wake-up while that one sleeps.
  static constexpr std::int64_t kInitialNs = kMaximumNs;

  // The clock of the spin phase; tests replace it.
  static os::Seam<os::MonotonicClock>& clock();

  static constexpr std::uint32_t kLongestProbeInterval = 64;

  // Tries `ready` until it returns true or the window (or, on a probe, the maximum) has passed
  // since `start_ns` (a reading of clock()); true when it did. `ready` is tried at least once.
  template <typename Ready>
  bool spin(Ready&& ready, std::int64_t start_ns) {
    const std::int64_t window = next_window();
    for (;;) {
      if (ready()) return true;
      if (clock().Get()() - start_ns >= window) return false;
      scheduler()->pause();
    }
  }

  // A wait that began at `start_ns` has ended now, after sleeping on the condition or not.
  void learn(std::int64_t start_ns, bool slept);

  std::int64_t window_ns() const { return window_ns_.load(std::memory_order_relaxed); }

 private:
  // The window of the wait that begins now: the learnt one, or the maximum for a probe.
  std::int64_t next_window();

  // Shared by the threads of the process that wait on one waiter; a lost update only makes one
  // wait spin a little more or less.
  std::atomic<std::int64_t> window_ns_{kInitialNs};
  // Waits until the next probe, and the interval after it.
  std::atomic<std::uint32_t> probe_countdown_{2};
  std::atomic<std::uint32_t> probe_interval_{1};
};

}  // namespace transport
