#include "transport/word_lock.h"

#include <atomic>

#include "os/clock.h"
#include "os/process_info.h"
#include "transport/backoff.h"
#include "transport/time_bounds.h"

namespace transport {
namespace {

// Back-off reaches its sleeping phase after this many attempts; only then is the clock read.
constexpr std::uint32_t kSleepingPhase = 32;

}  // namespace

// The value a holder of ours leaves in the word: its process id, so that a waiter can tell a
// holder that died from one that is busy. Peers that follow the plain protocol store 1 (and a
// waiter of theirs exchanges 1 in over ours): 1 names nobody, and is waited out.
std::uint32_t own_mark() {
  static const std::uint32_t mark = [] {
    const std::uint32_t pid = os::CurrentProcessId();
    return pid > 1 ? pid : 1u;
  }();
  return mark;
}

word_lock::word_lock(std::uint32_t& word) : word_(word) {
  std::atomic_ref<std::uint32_t> lock(word_);
  const std::uint32_t mine = own_mark();
  std::uint32_t k = 0;
  std::uint64_t since = 0;
  for (;;) {
    // Taken only when free: an exchange would write over the holder's mark.
    std::uint32_t seen = 0;
    if (lock.compare_exchange_strong(seen, mine, std::memory_order_acquire)) return;
    if (k >= kSleepingPhase) {
      if (seen > 1 && seen != mine && !os::ProcessExists(seen) &&
          lock.compare_exchange_strong(seen, mine, std::memory_order_acquire)) {
        taken_over_ = true;  // its holder died inside it
        return;
      }
      const std::uint64_t now = os::TickCountMs();
      if (since == 0) {
        since = now;
      } else if (now - since >= bounds()->word_lock_takeover_ms) {
        lock.store(mine, std::memory_order_relaxed);
        taken_over_ = true;
        return;
      }
    }
    back_off(k);
  }
}

word_lock::~word_lock() {
  std::atomic_ref<std::uint32_t>(word_).store(0, std::memory_order_release);
}

}  // namespace transport
