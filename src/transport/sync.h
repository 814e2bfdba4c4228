#pragma once

// Named synchronisation objects of the transport: a mutex, a counting semaphore, a condition
// made of a semaphore, a mutex and a shared waiting count, and a waiter that pairs a condition
// with its own mutex and a quit flag. Names are UTF-8; failures go to the diagnostic hook and
// come back as false.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "os/named_objects.h"
#include "transport/backoff.h"
#include "transport/shm.h"
#include "transport/spin_wait.h"

namespace transport {

// "Global\" or "Local\": the namespace prefix for a global flag.
std::string namespace_prefix(bool global);

class named_mutex {
 public:
  // Creates or opens the mutex `name`, used exactly as given (no prefix is added).
  bool open(const std::string& name);
  // Waits without a time-out. A mutex whose owner died is reported, released and taken again:
  // a process that dies holding it never blocks the others.
  bool lock();
  // The same, giving up after `milliseconds` (false, unreported, when the time ran out): a peer
  // stopped while it holds the mutex must not stop the caller too.
  bool lock_for(std::uint32_t milliseconds);
  bool unlock();
  void close() { handle_.Close(); }
  bool valid() const { return handle_.valid(); }
  const os::NamedMutex& handle() const { return handle_; }

 private:
  os::NamedMutex handle_;
};

class named_semaphore {
 public:
  static constexpr std::int32_t kMaximum = 0x7FFFFFFF;

  // Creates (count 0, maximum kMaximum) or opens the semaphore `name`, used exactly as given.
  bool open(const std::string& name);
  bool post(std::int32_t count);
  void close() { handle_.Close(); }
  bool valid() const { return handle_.valid(); }
  const os::NamedSemaphore& handle() const { return handle_; }

 private:
  os::NamedSemaphore handle_;
};

class named_condition {
 public:
  // Opens P + "_cond_sem_" + name, P + "_cond_lock_" + name and the 4-byte segment
  // "_cond_shm_" + name, P being the prefix of `global`. All or nothing.
  bool open(const std::string& name, bool global);
  // The caller holds `mutex`. Releases it and waits up to `milliseconds` for a broadcast, then
  // takes it again. True only when woken by a broadcast and the mutex was taken again. With
  // `relocked`, taking it again gives up after kRelockMs and says whether it was taken; the
  // result is then whether a broadcast woke the caller, and the condition's own lock is only
  // waited for a short while (lock_briefly): when a stopped peer holds it, the caller is not
  // registered, naps instead and is told it was woken, to try again within its own bound.
  bool wait(named_mutex& mutex, std::uint32_t milliseconds, bool* relocked = nullptr);
  static constexpr std::uint32_t kRelockMs = 10;
  // Wakes every thread waiting now, in any process. Never waits long for the condition's lock:
  // when a stopped peer holds it, the posts go out without it.
  bool broadcast();
  void close();
  bool valid() const;

  // The number of threads waiting, in every process (0 when not open). Changed only under the
  // condition's internal lock; read here without it.
  std::int32_t waiting() const;

  // How many times a waiter may hand back a post meant for a thread that waited before it (and
  // back off) before it keeps the post: bounds the cost of a post whose thread is gone or stopped.
  // The handing back also ends with the caller's time (the post then stays handed back).
  static constexpr std::uint32_t kHandBackRounds = 100;

 private:
  std::atomic_ref<std::int32_t> count() const {
    return std::atomic_ref<std::int32_t>(*static_cast<std::int32_t*>(shm_.get()));
  }
  // The broadcast generation and the posts owed to threads registered before it; see sync.cpp.
  std::uint32_t* generation_words() const { return static_cast<std::uint32_t*>(generation_.get()); }
  // After a post was taken: whether it belongs to this waiter (registered at `registered`).
  bool post_is_mine(std::uint32_t registered);
  // After a time-out: takes this waiter's post if a broadcast made one for it meanwhile.
  bool claim_late_post(std::uint32_t registered, bool& was_posted_for);
  // Takes the condition's lock within a short bound (none while it is known stuck).
  bool lock_briefly();

  named_semaphore semaphore_;
  named_mutex lock_;
  shm::handle shm_;
  shm::handle generation_;
  // Until when (TickCountMs) the lock is only tried: it was last found held past the bound.
  std::atomic<std::uint64_t> lock_stuck_until_ms_{0};
};

class waiter {
 public:
  waiter();
  ~waiter();
  waiter(const waiter&) = delete;
  waiter& operator=(const waiter&) = delete;

  // The namespace of the condition; set before open.
  void set_global(bool global) { global_ = global; }
  bool global() const { return global_; }

  // Clears the quit flag; opens the condition "_waiter_cond_" + name in the waiter's namespace
  // and the mutex "_waiter_lock_" + name without prefix (always the caller's session).
  bool open(const std::string& name);
  // Wakes every thread blocked in wait_while on this waiter's condition, in any process.
  bool broadcast();
  // Sets the quit flag and broadcasts: every blocked wait_while returns true.
  bool quit_waiting();
  void close();

  // `predicate` performs the attempted operation and returns true while the caller must keep
  // waiting. With 0 ms it is called once. Otherwise it is tried for the waiter's spin window (see
  // spin_window), then under the waiter's mutex until it is false or the quit flag is set,
  // waiting for a broadcast between tries. `milliseconds` bounds the whole call (kInfiniteWait
  // excepted): the condition's words may be forged to wake us for ever while the predicate never
  // comes true. False when the time ran out or a wait failed.
  //
  // The mutex is shared with every process on the channel, and any of them may be stopped while
  // it holds it (inside its own predicate). So it is only ever waited for a short while: when it
  // cannot be had, the predicate is tried without it and the thread naps between tries, until
  // the holder goes on or dies (which abandons the mutex).
  template <typename Predicate>
  bool wait_while(Predicate&& predicate, std::uint32_t milliseconds) {
    if (milliseconds == 0) return !predicate();
    const std::int64_t start = spin_window::clock().Get()();
    if (spin_.spin([&] { return !predicate(); }, start)) {
      spin_.learn(start, false);
      return true;
    }
    bool done = false;
    bool slept = false;
    bool timed_out = false;
    // Between tries: a wait that took the mutex back keeps it for the next try, rather than
    // letting it go and taking it again (two system calls per wake-up on Linux).
    bool held = false;
    const bool bounded = milliseconds != os::kInfiniteWait;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!quit_.load()) {
      if (!held) held = lock_mutex();
      if (!predicate()) {
        done = true;
        break;
      }
      slept = true;
      std::uint32_t slice = milliseconds;
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timed_out = true;
          break;
        }
        slice = static_cast<std::uint32_t>(left.count());
      }
      if (!held) {
        nap(slice);
        continue;
      }
      if (!condition_->wait(mutex_, slice, &held)) {
        timed_out = true;
        break;
      }
    }
    if (held) mutex_.unlock();
    if (timed_out) return false;
    // A quit is no wait that ended: it teaches the window nothing.
    if (done) spin_.learn(start, slept);
    return true;
  }

  const spin_window& spin() const { return spin_; }

  named_condition& condition() { return *condition_; }

 private:
  std::unique_ptr<named_condition> condition_;
  named_mutex mutex_;
  std::atomic<bool> quit_{false};
  bool global_ = false;
  spin_window spin_;
  // Until when (TickCountMs) the mutex is only tried, not waited for: it was last found held
  // past the bound, by a peer that is stopped or gone.
  std::atomic<std::uint64_t> mutex_stuck_until_ms_{0};

  // Takes the mutex within the bound (none while it is known stuck); false when it was not had.
  bool lock_mutex();
  // Sleeps a little (at most `slice` ms) while the mutex is out of reach.
  static void nap(std::uint32_t slice);
};

}  // namespace transport
