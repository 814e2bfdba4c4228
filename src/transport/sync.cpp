#include "transport/sync.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "os/clock.h"
#include "os/text.h"
#include "transport/security.h"
#include "transport/utility/log.h"

namespace transport {
namespace {

// The waiting count lives in a page anyone may write; an underflow must stay defined.
std::int32_t one_waiter_fewer(std::int32_t count) {
  return count == std::numeric_limits<std::int32_t>::min() ? 0 : count - 1;
}

}  // namespace

std::string namespace_prefix(bool global) {
  return global ? "Global\\" : "Local\\";
}

// --- named_mutex ---------------------------------------------------------------------------

bool named_mutex::open(const std::string& name) {
  handle_.Close();
  auto created = os::NamedMutex::Create(os::Utf8ToUtf16(name), false, object_security());
  if (!created.ok()) {
    TRANSPORT_REPORT(log::kFailure, "fail CreateMutex[%lu]: %s\n",
                     static_cast<unsigned long>(created.error), name.c_str());
    return false;
  }
  handle_ = std::move(created.object);
  return true;
}

bool named_mutex::lock() {
  for (;;) {
    const os::WaitResult result = handle_.Wait(os::kInfiniteWait);
    if (result.status == os::WaitStatus::kSignaled) return true;
    if (result.status == os::WaitStatus::kAbandoned) {
      // What the mutex guards is not repaired: the next owner carries on with it.
      TRANSPORT_REPORT(log::kNotice, "fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.\n",
                       static_cast<unsigned long>(result.error));
      if (const os::ErrorCode error = handle_.Release(); error != os::kErrorSuccess) {
        TRANSPORT_REPORT(log::kFailure, "fail ReleaseMutex[%lu]\n",
                         static_cast<unsigned long>(error));
        return false;
      }
      continue;
    }
    if (result.status != os::WaitStatus::kTimeout) {
      TRANSPORT_REPORT(log::kFailure, "fail WaitForSingleObject[%lu]: 0x%08X\n",
                       static_cast<unsigned long>(result.error), result.code());
    }
    return false;
  }
}

bool named_mutex::lock_for(std::uint32_t milliseconds) {
  for (;;) {
    const os::WaitResult result = handle_.Wait(milliseconds);
    if (result.status == os::WaitStatus::kSignaled) return true;
    if (result.status == os::WaitStatus::kAbandoned) {
      TRANSPORT_REPORT(log::kNotice, "fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.\n",
                       static_cast<unsigned long>(result.error));
      if (handle_.Release() != os::kErrorSuccess) return false;
      continue;
    }
    return false;
  }
}

bool named_mutex::unlock() {
  if (const os::ErrorCode error = handle_.Release(); error != os::kErrorSuccess) {
    TRANSPORT_REPORT(log::kFailure, "fail ReleaseMutex[%lu]\n", static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

// --- named_semaphore -----------------------------------------------------------------------

bool named_semaphore::open(const std::string& name) {
  handle_.Close();
  auto created = os::NamedSemaphore::Create(os::Utf8ToUtf16(name), 0, kMaximum, object_security());
  if (!created.ok()) {
    TRANSPORT_REPORT(log::kFailure, "fail CreateSemaphore[%lu]: %s\n",
                     static_cast<unsigned long>(created.error), name.c_str());
    return false;
  }
  handle_ = std::move(created.object);
  return true;
}

bool named_semaphore::post(std::int32_t count) {
  if (const os::ErrorCode error = handle_.Release(count); error != os::kErrorSuccess) {
    TRANSPORT_REPORT(log::kFailure, "fail ReleaseSemaphore[%lu]\n",
                     static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

// --- named_condition -----------------------------------------------------------------------

bool named_condition::open(const std::string& name, bool global) {
  close();
  const std::string prefix = namespace_prefix(global);
  if (!semaphore_.open(prefix + "_cond_sem_" + name)) return false;
  if (!lock_.open(prefix + "_cond_lock_" + name)) {
    semaphore_.close();
    return false;
  }
  if (!shm_.acquire("_cond_shm_" + name, sizeof(std::int32_t), global)) {
    lock_.close();
    semaphore_.close();
    return false;
  }
  // Optional: without it the condition works as its peers do, posts going to whoever takes
  // them first.
  if (!generation_.acquire("_cond_gen_" + name, 2 * sizeof(std::uint32_t), global)) {
    generation_.release();
  }
  return true;
}

bool named_condition::valid() const {
  return semaphore_.valid() && lock_.valid() && shm_.get() != nullptr;
}

std::int32_t named_condition::waiting() const {
  return valid() ? count().load() : 0;
}

void named_condition::close() {
  semaphore_.close();
  lock_.close();
  shm_.release();
  generation_.release();
}

// A broadcast posts the semaphore once per registered waiter, but a semaphore hands a post to
// whichever thread takes it first: on Linux a thread that registers after the broadcast (often the
// broadcaster itself, waiting again) can take it while a thread that was asleep before it stays
// asleep until its time-out. So each broadcast that posts also advances a generation word and
// adds its posts to an "owed" word, in a segment of their own beside the count (peers that do not
// know them simply never advance them). A waiter that takes a post while the generation is still
// the one it registered in, and posts are owed, took somebody else's: it hands the post back and
// backs off, a bounded number of times (some 70 ms in all), so that the thread it was meant for
// gets it.
bool named_condition::post_is_mine(std::uint32_t registered) {
  std::uint32_t* words = generation_words();
  if (words == nullptr) return true;
  std::atomic_ref<std::uint32_t> generation(words[0]);
  std::atomic_ref<std::uint32_t> owed(words[1]);
  std::uint32_t left = owed.load();
  if (generation.load() == registered && left != 0) return false;
  // Posted for this waiter (or by a peer that keeps no books): one owed post fewer.
  while (left != 0 && !owed.compare_exchange_weak(left, left - 1)) {
  }
  return true;
}

bool named_condition::claim_late_post(std::uint32_t registered, bool& was_posted_for) {
  was_posted_for = false;
  std::uint32_t* words = generation_words();
  if (words == nullptr) return false;
  if (std::atomic_ref<std::uint32_t>(words[0]).load() == registered) return false;
  // A broadcast counted this waiter and posted for it after the wait had given up: the count no
  // longer holds it, and the post is taken now rather than left to wake a later waiter for
  // nothing.
  was_posted_for = true;
  const bool taken = semaphore_.handle().Wait(0).signaled();
  std::atomic_ref<std::uint32_t> owed(words[1]);
  std::uint32_t left = owed.load();
  while (left != 0 && !owed.compare_exchange_weak(left, left - 1)) {
  }
  return taken;
}

namespace {

// The channel's two locks (the waiter's mutex, held for one try of a predicate, and the
// condition's own lock, held for a few instructions by whoever registers, counts itself off or
// broadcasts) are never held long by a running process: one that keeps either longer is stopped
// (SIGSTOP, a debugger) or gone, and waiting for it would stop every sender and receiver of the
// channel. So each is waited for within a bound, and once found stuck only tried for a while, so
// that a stopped peer costs each later call nothing. The clock is read only in that state.
constexpr std::uint32_t kLockBoundMs = 50;
constexpr std::uint64_t kLockStuckMs = 1000;
constexpr std::uint32_t kUnregisteredNapMs = 2;

bool lock_within_bound(named_mutex& lock, std::atomic<std::uint64_t>& stuck_until_ms) {
  const std::uint64_t until = stuck_until_ms.load(std::memory_order_relaxed);
  const bool stuck = until != 0 && until > os::TickCountMs();
  if (lock.lock_for(stuck ? 0 : kLockBoundMs)) {
    if (stuck) stuck_until_ms.store(0, std::memory_order_relaxed);
    return true;
  }
  stuck_until_ms.store(os::TickCountMs() + kLockStuckMs, std::memory_order_relaxed);
  return false;
}

}  // namespace

bool named_condition::lock_briefly() {
  return lock_within_bound(lock_, lock_stuck_until_ms_);
}

bool named_condition::wait(named_mutex& mutex, std::uint32_t milliseconds, bool* relocked_out) {
  if (relocked_out != nullptr) *relocked_out = true;  // held as on entry until released below
  if (!valid()) return false;
  // Bounded only for callers that can take a wake-up that is none (they test their predicate
  // again, within their own deadline); the plain form keeps its meaning.
  const bool bounded = relocked_out != nullptr;
  const auto lock_condition = [&] { return bounded ? lock_briefly() : lock_.lock(); };
  if (!lock_condition()) {
    if (!bounded) return false;
    // Not registered, so no broadcast would post for this thread: it naps, outside the caller's
    // mutex, rather than sleep out its whole slice.
    if (!mutex.unlock()) *relocked_out = false;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min(milliseconds, kUnregisteredNapMs)));
    if (*relocked_out) *relocked_out = mutex.lock_for(kRelockMs);
    return true;
  }
  // A negative count (left by a waiter that timed out as it was posted for) is taken as no
  // waiter at all. The lock orders every change; the atomic access only keeps unlocked readers
  // well-defined.
  auto waiting = count();
  const std::int32_t before = waiting.load(std::memory_order_relaxed);
  // Anyone may have written the count: a forged maximum must not overflow.
  waiting.store(before < 0 || before == std::numeric_limits<std::int32_t>::max() ? 1 : before + 1,
                std::memory_order_relaxed);
  std::uint32_t* words = generation_words();
  const std::uint32_t registered =
      words != nullptr ? std::atomic_ref<std::uint32_t>(words[0]).load() : 0;
  lock_.unlock();

  // Registered before the release, so a broadcast from here on posts for this waiter and the
  // semaphore keeps the post even if it lands before the wait starts.
  os::WaitResult woken = os::ReleaseMutexAndWait(mutex.handle(), semaphore_.handle(), milliseconds);
  std::uint32_t k = 0;
  // Each round waits for the post to come back from the threads it was handed to, and each of
  // those waits used to be as long as the whole wait: on a loaded machine with posts left owed
  // by killed waiters, a sender was found in this loop 5.6 s into a send with a 200 ms slot
  // wait. So the handing back ends with the caller's own time (the clock is read only here),
  // the post left with the thread it was meant for: keeping it sooner would take the wake-up
  // from a thread that is merely slow to run, and that thread would sleep out its wait.
  std::uint64_t handing_back_since = 0;
  for (std::uint32_t round = 0; woken.signaled() && !post_is_mine(registered); ++round) {
    if (round == kHandBackRounds) {
      // Its thread is gone or stopped: the post is kept, and no longer owed.
      std::atomic_ref<std::uint32_t> owed(words[1]);
      std::uint32_t left = owed.load();
      while (left != 0 && !owed.compare_exchange_weak(left, left - 1)) {
      }
      break;
    }
    const std::uint64_t now = os::TickCountMs();
    if (handing_back_since == 0) handing_back_since = now;
    const std::uint64_t spent = now - handing_back_since;
    semaphore_.post(1);
    back_off(k);
    const std::uint64_t left = milliseconds == os::kInfiniteWait ? milliseconds
                               : spent >= milliseconds           ? 0
                                                                 : milliseconds - spent;
    woken = semaphore_.handle().Wait(static_cast<std::uint32_t>(left));
  }
  const bool relocked = relocked_out != nullptr ? mutex.lock_for(kRelockMs) : mutex.lock();
  if (relocked_out != nullptr) *relocked_out = relocked;
  bool signaled = woken.signaled();
  if (signaled && words != nullptr &&
      std::atomic_ref<std::uint32_t>(words[0]).load() == registered && lock_condition()) {
    // Woken by a post no broadcast since the registration made: the count still holds this
    // waiter, and would have the next broadcast post for it in vain.
    waiting.store(one_waiter_fewer(waiting.load(std::memory_order_relaxed)),
                  std::memory_order_relaxed);
    lock_.unlock();
  }
  // Without the lock the count keeps this waiter: a later broadcast posts once too often, and
  // the post is handed back and then kept by some waiter.
  if (!signaled && lock_condition()) {
    bool was_posted_for = false;
    signaled = claim_late_post(registered, was_posted_for);
    if (!was_posted_for) {
      waiting.store(one_waiter_fewer(waiting.load(std::memory_order_relaxed)),
                    std::memory_order_relaxed);
    }
    lock_.unlock();
  }
  return relocked_out != nullptr ? signaled : signaled && relocked;
}

bool named_condition::broadcast() {
  if (!valid()) return false;
  auto waiting = count();
  if (!lock_briefly()) {
    // Its holder is stopped, perhaps in the middle of a registration or of a broadcast that
    // already posted: posting without the lock may wake a thread twice (it tests its predicate
    // and waits again) but never leaves a registered one asleep. The exchange keeps two such
    // broadcasts from posting for the same waiters.
    const std::int32_t count_now = waiting.exchange(0, std::memory_order_relaxed);
    if (count_now <= 0) return true;
    if (std::uint32_t* words = generation_words()) {
      std::atomic_ref<std::uint32_t>(words[1]).fetch_add(static_cast<std::uint32_t>(count_now));
      std::atomic_ref<std::uint32_t>(words[0]).fetch_add(1);
    }
    return semaphore_.post(count_now);
  }
  if (const std::int32_t count_now = waiting.load(std::memory_order_relaxed); count_now > 0) {
    if (std::uint32_t* words = generation_words()) {
      // Owed first: a waiter woken by these posts must find them owed and the generation moved.
      std::atomic_ref<std::uint32_t>(words[1]).fetch_add(static_cast<std::uint32_t>(count_now));
      std::atomic_ref<std::uint32_t>(words[0]).fetch_add(1);
    }
    semaphore_.post(count_now);
    waiting.store(0, std::memory_order_relaxed);
  }
  return lock_.unlock();
}

// --- waiter --------------------------------------------------------------------------------

waiter::waiter() : condition_(std::make_unique<named_condition>()) {}

waiter::~waiter() {
  close();
}

bool waiter::open(const std::string& name) {
  quit_.store(false);
  if (!condition_->open("_waiter_cond_" + name, global_)) return false;
  if (!mutex_.open("_waiter_lock_" + name)) {
    condition_->close();
    return false;
  }
  return true;
}

namespace {

// A waiter that cannot have the mutex tries its predicate without it, this often.
constexpr std::uint32_t kNapMs = 2;

}  // namespace

bool waiter::lock_mutex() {
  return lock_within_bound(mutex_, mutex_stuck_until_ms_);
}

void waiter::nap(std::uint32_t slice) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, kNapMs)));
}

bool waiter::broadcast() {
  // Passing through the mutex makes sure a thread that tested its predicate under it is
  // already inside the condition's wait, where the broadcast reaches it. A holder that keeps it
  // past the bound is stopped (waiting for it would stop every sender too) or descheduled that
  // long, and then it may miss this wake-up and sleep out its slice.
  if (lock_mutex()) {
    mutex_.unlock();
    // Every thread that tested its predicate under the mutex before this point registered with
    // the condition before it let the mutex go, and any thread that takes the mutex from here on
    // sees what the caller changed before the broadcast. With no thread registered there is
    // nobody to wake: the condition's own lock (two more system calls on every send and every
    // receive) is not needed.
    if (condition_->waiting() <= 0) return condition_->valid();
  }
  return condition_->broadcast();
}

bool waiter::quit_waiting() {
  quit_.store(true);
  return broadcast();
}

void waiter::close() {
  condition_->close();
  mutex_.close();
}

}  // namespace transport
