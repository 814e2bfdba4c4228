#include "transport/spin_wait.h"

#include <algorithm>

namespace transport {

os::Seam<os::MonotonicClock>& spin_window::clock() {
  static constinit os::Seam<os::MonotonicClock> seam{&os::SteadyClockNs};
  return seam;
}

std::int64_t spin_window::next_window() {
  const std::int64_t window = window_ns_.load(std::memory_order_relaxed);
  if (window >= kMaximumNs) return window;
  if (probe_countdown_.fetch_sub(1, std::memory_order_relaxed) > 1) return window;
  // A probe: the next one comes after twice as many waits, unless this one finds a short wait.
  const std::uint32_t interval =
      std::min(kLongestProbeInterval, 2 * probe_interval_.load(std::memory_order_relaxed));
  probe_interval_.store(interval, std::memory_order_relaxed);
  probe_countdown_.store(interval, std::memory_order_relaxed);
  return kMaximumNs;
}

void spin_window::learn(std::int64_t start_ns, bool slept) {
  const std::int64_t waited = std::max<std::int64_t>(0, clock().Get()() - start_ns);
  const std::int64_t window = window_ns_.load(std::memory_order_relaxed);
  if (slept && waited <= kMaximumNs) return;
  if (waited <= kMaximumNs) {
    // Half again the wait: the next one of the kind ends inside the window despite some jitter.
    window_ns_.store(std::min(kMaximumNs, std::max(window, waited + waited / 2)),
                     std::memory_order_relaxed);
    probe_interval_.store(1, std::memory_order_relaxed);
    probe_countdown_.store(1, std::memory_order_relaxed);
  } else {
    window_ns_.store(window / 2, std::memory_order_relaxed);
  }
}

}  // namespace transport
