/*
 * Defines the back-off steps and the spin lock, with the default scheduler calls. These are a
 * pause instruction on x86 (nothing on other CPUs), a thread yield, and a 1 ms sleep. The seam is
 * constant-initialised, so it is usable before any dynamic initialisation runs.
 */
#include "transport/backoff.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace transport {
namespace {

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void yield_thread() {
  std::this_thread::yield();
}

void sleep_one_ms() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

os::Seam<scheduler_calls>& scheduler() {
  static constinit os::Seam<scheduler_calls> seam{{&cpu_pause, &yield_thread, &sleep_one_ms}};
  return seam;
}

void back_off(std::uint32_t& k) {
  if (k < 4) {
    ++k;
  } else if (k < 16) {
    scheduler()->pause();
    ++k;
  } else if (k < 32) {
    scheduler()->yield();
    ++k;
  } else {
    scheduler()->sleep_1ms();
  }
}

void spin_lock::lock() {
  std::atomic_ref<std::uint32_t> held(word);
  // exchange returns the previous value, and 0 means this call took the lock. Acquire pairs with
  // the release in unlock, so writes made under the lock are seen by the next holder. k restarts
  // at 0 for each lock call; for example, the fifth failed attempt pauses once.
  for (std::uint32_t k = 0; held.exchange(1, std::memory_order_acquire) != 0;) back_off(k);
}

void spin_lock::unlock() {
  std::atomic_ref<std::uint32_t>(word).store(0, std::memory_order_release);
}

}  // namespace transport
