#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "object_test_support.h"
#include "os/named_objects.h"
#include "os/text.h"
#include "report_capture.h"
#include "seams.h"
#include "transport/backoff.h"
#include "transport/shm.h"
#include "transport/sync.h"
#include "transport/utility/log.h"
#include "transport_test_support.h"

namespace {

using test_support::kChildWaitMs;
using test_support::ReportCapture;
using transport_test::CountedScheduler;

std::uint32_t Flag(const transport::shm::handle& segment) {
  return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(segment.get())).load();
}

void SetFlag(const transport::shm::handle& segment, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(segment.get())).store(value);
}

using test_support::Eventually;

// --- children ------------------------------------------------------------------------------

VELMORA_TEST_CHILD(hold_transport_mutex) {
  transport::named_mutex mutex;
  if (!mutex.open(arguments.at(1)) || !mutex.lock()) return 1;
  if (!test_support::SetReady(arguments.at(0))) return 2;
  test_support::Park();
}

// Waits once on the local condition <name> under the mutex <mutex>: 0 when broadcast to.
VELMORA_TEST_CHILD(condition_wait) {
  transport::named_condition condition;
  transport::named_mutex mutex;
  if (!condition.open(arguments.at(1), false) || !mutex.open(arguments.at(2))) return 2;
  if (!mutex.lock() || !test_support::SetReady(arguments.at(0))) return 3;
  const bool woken = condition.wait(mutex, kChildWaitMs);
  mutex.unlock();
  return woken ? 0 : 1;
}

// Waits on the local waiter <name> until the local segment <flag> is set: 0 when it was.
VELMORA_TEST_CHILD(waiter_wait) {
  transport::waiter waiter;
  waiter.set_global(false);
  transport::shm::handle flag;
  if (!waiter.open(arguments.at(1)) || !flag.acquire(arguments.at(2), 4, false)) return 2;
  if (!test_support::SetReady(arguments.at(0))) return 3;
  const bool done = waiter.wait_while([&] { return Flag(flag) == 0; }, kChildWaitMs);
  return done && Flag(flag) != 0 ? 0 : 1;
}

// Adds <count> to the counter behind the spin lock in the local segment <name>.
VELMORA_TEST_CHILD(spin_add) {
  transport::shm::handle segment;
  if (!segment.acquire(arguments.at(0), 8, false)) return 2;
  auto* lock = static_cast<transport::spin_lock*>(segment.get());
  auto* counter = static_cast<std::uint32_t*>(segment.get()) + 1;
  for (int i = std::stoi(arguments.at(1)); i > 0; --i) {
    lock->lock();
    *counter += 1;
    lock->unlock();
  }
  return 0;
}

// --- back-off and spin lock ----------------------------------------------------------------

TEST(BackOff, RetriesThenPausesThenYieldsThenSleeps) {
  CountedScheduler scheduler;
  const struct {
    int steps;  // total steps taken so far
    std::uint32_t k;
    int pauses, yields, sleeps;
  } stages[] = {
      {4, 4, 0, 0, 0},
      {16, 16, 12, 0, 0},
      {32, 32, 12, 16, 0},
      {40, 32, 12, 16, 8},
  };
  std::uint32_t k = 0;
  int steps = 0;
  for (const auto& stage : stages) {
    for (; steps < stage.steps; ++steps) transport::back_off(k);
    EXPECT_EQ(k, stage.k) << stage.steps;
    EXPECT_EQ(scheduler.counts().pauses, stage.pauses) << stage.steps;
    EXPECT_EQ(scheduler.counts().yields, stage.yields) << stage.steps;
    EXPECT_EQ(scheduler.counts().sleeps, stage.sleeps) << stage.steps;
  }
}

TEST(SpinLock, ExcludesThreadsAndProcessesSharingIt) {
  const std::string name = test_support::UniqueName("spin");
  transport::shm::handle segment;
  ASSERT_TRUE(segment.acquire(name, 8, false));
  auto* lock = static_cast<transport::spin_lock*>(segment.get());
  auto* counter = static_cast<std::uint32_t*>(segment.get()) + 1;
  constexpr int kEach = 20'000;

  auto child = test_support::SpawnChild("spin_add", {name, std::to_string(kEach)});
  ASSERT_TRUE(child);
  std::thread thread([&] {
    for (int i = 0; i < kEach; ++i) {
      lock->lock();
      *counter += 1;
      lock->unlock();
    }
  });
  for (int i = 0; i < kEach; ++i) {
    lock->lock();
    *counter += 1;
    lock->unlock();
  }
  thread.join();
  EXPECT_EQ(child->Wait(kChildWaitMs), 0u);
  lock->lock();
  EXPECT_EQ(*counter, 3u * kEach);
  lock->unlock();
  EXPECT_EQ(lock->word, 0u);
}

// --- mutex and semaphore -------------------------------------------------------------------

TEST(TransportMutex, AProcessKilledHoldingItDoesNotBlockTheOthers) {
  ReportCapture reports;
  const std::string name = test_support::UniqueLocalName("tm");
  transport::named_mutex mutex;
  ASSERT_TRUE(mutex.open(name));
  auto child = test_support::StartAndAwaitReady("hold_transport_mutex", {name});
  ASSERT_TRUE(child.ready);
  ASSERT_TRUE(child.process.Kill());

  ASSERT_TRUE(mutex.lock());
  ASSERT_TRUE(mutex.unlock());
  const auto reported = reports.Take();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].level, transport::log::kNotice);
  EXPECT_EQ(reported[0].text.rfind("fail WaitForSingleObject[", 0), 0u) << reported[0].text;
  EXPECT_TRUE(reported[0].text.ends_with("]: WAIT_ABANDONED, try again.\n")) << reported[0].text;

  ASSERT_TRUE(mutex.lock()) << "later locks are ordinary";
  ASSERT_TRUE(mutex.unlock());
  EXPECT_TRUE(reports.Take().empty());
}

TEST(TransportMutex, FailuresAreReportedWithTheirErrors) {
  ReportCapture reports;
  transport::named_mutex mutex;
  ASSERT_TRUE(mutex.open(test_support::UniqueLocalName("tm")));
  EXPECT_FALSE(mutex.unlock());

  transport::named_semaphore semaphore;
  ASSERT_TRUE(semaphore.open(test_support::UniqueLocalName("ts")));
  EXPECT_TRUE(semaphore.post(transport::named_semaphore::kMaximum));
  EXPECT_FALSE(semaphore.post(1));

  transport::named_mutex closed;
  EXPECT_FALSE(closed.lock());

  const auto texts = reports.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "fail ReleaseMutex[288]\n");
  EXPECT_EQ(texts[1], "fail ReleaseSemaphore[298]\n");
  EXPECT_EQ(texts[2], "fail WaitForSingleObject[6]: 0xFFFFFFFF\n");
}

// --- condition -----------------------------------------------------------------------------

class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = test_support::UniqueName("cond");
    ASSERT_TRUE(condition_.open(name_, false));
    ASSERT_TRUE(mutex_.open(test_support::UniqueLocalName("user")));
  }

  bool SemaphoreHasPosts() {
    auto semaphore = os::NamedSemaphore::Open(os::Utf8ToUtf16("Local\\_cond_sem_" + name_));
    return semaphore.ok() && semaphore.object.Wait(0).signaled();
  }

  std::string name_;
  transport::named_condition condition_;
  transport::named_mutex mutex_;
};

TEST_F(ConditionTest, ABroadcastWithoutWaitersPostsNothing) {
  EXPECT_TRUE(condition_.broadcast());
  EXPECT_EQ(condition_.waiting(), 0);
  EXPECT_FALSE(SemaphoreHasPosts());
}

TEST_F(ConditionTest, AWaiterThatTimesOutLeavesTheCountAndHoldsTheMutexAgain) {
  ASSERT_TRUE(mutex_.lock());
  EXPECT_FALSE(condition_.wait(mutex_, 10));
  EXPECT_EQ(condition_.waiting(), 0);
  EXPECT_TRUE(mutex_.unlock()) << "the mutex is the caller's again";
  EXPECT_FALSE(SemaphoreHasPosts());
}

TEST_F(ConditionTest, ANegativeCountIsRepairedByTheNextWaiter) {
  transport::shm::handle count;
  ASSERT_TRUE(count.acquire("_cond_shm_" + name_, 4, false));
  const std::int32_t negative = -5;
  std::memcpy(count.get(), &negative, sizeof(negative));
  ASSERT_EQ(condition_.waiting(), -5);

  ASSERT_TRUE(mutex_.lock());
  EXPECT_FALSE(condition_.wait(mutex_, 10));
  EXPECT_TRUE(mutex_.unlock());
  EXPECT_EQ(condition_.waiting(), 0) << "taken as 1 on entry, back to 0 after the time-out";
}

TEST_F(ConditionTest, ABroadcastWakesAWaiterInAnotherProcess) {
  const std::string user_mutex = test_support::UniqueLocalName("xuser");
  transport::named_mutex shared;
  ASSERT_TRUE(shared.open(user_mutex));
  auto child = test_support::StartAndAwaitReady("condition_wait", {name_, user_mutex});
  ASSERT_TRUE(child.ready);
  // The child holds the mutex until it is inside its wait.
  ASSERT_TRUE(shared.lock());
  EXPECT_EQ(condition_.waiting(), 1);
  EXPECT_TRUE(condition_.broadcast());
  EXPECT_EQ(condition_.waiting(), 0);
  ASSERT_TRUE(shared.unlock());
  EXPECT_EQ(child.process.Wait(kChildWaitMs), 0u);
}

// A broadcast posts once per waiter; a thread that registers just after it (here the
// broadcaster itself, waiting again at once) must not take the post of a thread that was already
// asleep. The sleeper opens the condition separately, as another process would.
TEST_F(ConditionTest, ABroadcastWakesTheThreadsWaitingBeforeItNotTheNextWaiter) {
  const std::string sleeper_mutex = test_support::UniqueLocalName("sleeper");
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> sleeper_result{-1};
    std::thread sleeper([&] {
      transport::named_condition condition;
      transport::named_mutex mutex;
      if (!condition.open(name_, false) || !mutex.open(sleeper_mutex) || !mutex.lock()) {
        sleeper_result = 2;
        return;
      }
      sleeper_result = condition.wait(mutex, kChildWaitMs) ? 1 : 0;
      mutex.unlock();
    });
    ASSERT_TRUE(Eventually([&] { return condition_.waiting() == 1 || sleeper_result >= 0; }));
    ASSERT_TRUE(condition_.broadcast());
    ASSERT_TRUE(mutex_.lock());
    const bool broadcaster_woken = condition_.wait(mutex_, 20);
    EXPECT_TRUE(mutex_.unlock());
    sleeper.join();
    EXPECT_EQ(sleeper_result.load(), 1) << "round " << round;
    EXPECT_FALSE(broadcaster_woken) << "round " << round << ": nothing was posted for it";
    EXPECT_EQ(condition_.waiting(), 0) << "round " << round;
    EXPECT_FALSE(SemaphoreHasPosts()) << "round " << round;
  }
}

// A waiter whose thread is gone leaves a post owed to nobody: the next waiter keeps it after a
// bounded hand-back rather than spinning until its time-out.
TEST_F(ConditionTest, APostOwedToAVanishedWaiterIsKeptAfterABoundedHandBack) {
  transport::shm::handle count;
  transport::shm::handle generation;
  ASSERT_TRUE(count.acquire("_cond_shm_" + name_, 4, false));
  ASSERT_TRUE(generation.acquire("_cond_gen_" + name_, 8, false));
  // As a waiter that registered and then died leaves it.
  const std::int32_t one = 1;
  std::memcpy(count.get(), &one, sizeof one);
  ASSERT_TRUE(condition_.broadcast());
  EXPECT_EQ(static_cast<std::uint32_t*>(generation.get())[1], 1u) << "one post owed";

  ASSERT_TRUE(mutex_.lock());
  EXPECT_TRUE(condition_.wait(mutex_, kChildWaitMs)) << "the orphaned post ends the wait";
  EXPECT_TRUE(mutex_.unlock());
  EXPECT_EQ(static_cast<std::uint32_t*>(generation.get())[1], 0u) << "and is no longer owed";
  EXPECT_EQ(condition_.waiting(), 0);
  EXPECT_FALSE(SemaphoreHasPosts());
}

// --- waiter --------------------------------------------------------------------------------

class WaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = test_support::UniqueName("waiter");
    waiter_.set_global(false);
    ASSERT_TRUE(waiter_.open(name_));
  }

  std::string name_;
  transport::waiter waiter_;
};

TEST_F(WaiterTest, ZeroMillisecondsTriesOnceAndNeverYields) {
  CountedScheduler scheduler;
  for (const bool keep_waiting : {true, false}) {
    int calls = 0;
    EXPECT_EQ(waiter_.wait_while(
                  [&] {
                    ++calls;
                    return keep_waiting;
                  },
                  0),
              !keep_waiting);
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(scheduler.counts().yields, 0);
  EXPECT_EQ(scheduler.counts().sleeps, 0);
}

// A clock that moves only when told to, in place of the spin phase's.
class FakeSpinClock {
 public:
  FakeSpinClock() { Now() = 1'000'000'000; }
  static std::atomic<std::int64_t>& Now() { return Clock::now; }

 private:
  struct Clock : test_support::TestClock<Clock> {};
  os::Seam<os::MonotonicClock>::Override seam_{transport::spin_window::clock(), &Clock::Read};
};

// A wait of `ns` on the fake clock: tries 100 ns apart while the spin window lasts, then, once
// blocked, the rest of it at once (the first try under the mutex ends it).
bool WaitFor(transport::waiter& waiter, std::int64_t ns) {
  const std::int64_t start = FakeSpinClock::Now();
  const std::int64_t window = waiter.spin().window_ns();
  return waiter.wait_while(
      [&] {
        if (FakeSpinClock::Now() >= start + ns) return false;
        FakeSpinClock::Now() += 100;
        if (FakeSpinClock::Now() - start >= window) FakeSpinClock::Now() = start + ns;
        return true;
      },
      kChildWaitMs);
}

// How long the spin phase of one wait lasted, on the fake clock, when every try takes `step`
// and a quit ends the block that follows; checks that it paused between tries and never yielded.
std::int64_t SpinLength(transport::waiter& waiter, const CountedScheduler& scheduler,
                        std::int64_t step) {
  const int pauses_before = scheduler.counts().pauses;
  int calls = 0;
  EXPECT_TRUE(waiter.wait_while(
      [&] {
        ++calls;
        FakeSpinClock::Now() += step;
        return true;
      },
      kChildWaitMs));
  EXPECT_EQ(scheduler.counts().pauses - pauses_before, calls - 1);
  EXPECT_EQ(scheduler.counts().yields, 0);
  return calls * step;
}

// A spin phase lasts a time, the waiter's window (a new one's the initial one), whatever the
// number of tries; a quit ends the block that follows and teaches the window nothing.
TEST_F(WaiterTest, SpinsForATimeThenBlocksAndQuitEndsTheBlock) {
  CountedScheduler scheduler;
  FakeSpinClock clock;
  const std::int64_t window = transport::spin_window::kInitialNs;
  ASSERT_GT(window, 0);
  ASSERT_TRUE(waiter_.quit_waiting());
  for (const std::int64_t step : {std::int64_t{1'000}, window / 3, window}) {
    EXPECT_EQ(SpinLength(waiter_, scheduler, step), (window + step - 1) / step * step)
        << "step " << step;
  }
  EXPECT_EQ(waiter_.spin().window_ns(), window);

  // Opening again clears the quit flag: the predicate decides once more.
  ASSERT_TRUE(waiter_.open(name_));
  int calls = 0;
  EXPECT_TRUE(waiter_.wait_while([&] { return ++calls < 5; }, kChildWaitMs));
  EXPECT_EQ(calls, 5);
}

// Waits that end within the maximum widen the window to cover them, slept through or not; longer
// ones halve it, and the probes of a waiter that only sees long waits grow rare: it hardly spins.
TEST_F(WaiterTest, SpinWindowLearnsFromTheWaitsItSees) {
  CountedScheduler scheduler;
  FakeSpinClock clock;
  const std::int64_t maximum = transport::spin_window::kMaximumNs;
  ASSERT_TRUE(WaitFor(waiter_, 1'000'000));
  EXPECT_EQ(waiter_.spin().window_ns(), transport::spin_window::kInitialNs / 2);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WaitFor(waiter_, 1'000'000));
  EXPECT_EQ(waiter_.spin().window_ns(), 0);

  // From here on, one wait in 64 spins (a probe), after a few closer together.
  ASSERT_TRUE(waiter_.quit_waiting());
  int probes = 0;
  for (int i = 0; i < 1'000; ++i) probes += SpinLength(waiter_, scheduler, 100) > 100;
  EXPECT_GE(probes, 1'000 / 64);
  EXPECT_LE(probes, 1'000 / 64 + 6);
  ASSERT_TRUE(waiter_.open(name_));

  ASSERT_TRUE(WaitFor(waiter_, maximum / 2));  // slept through: window 0
  EXPECT_EQ(waiter_.spin().window_ns(), maximum / 2 + maximum / 4);
  ASSERT_TRUE(WaitFor(waiter_, maximum / 4));  // within the window: nothing to widen
  EXPECT_EQ(waiter_.spin().window_ns(), maximum / 2 + maximum / 4);
  ASSERT_TRUE(WaitFor(waiter_, maximum));
  EXPECT_EQ(waiter_.spin().window_ns(), maximum);
  ASSERT_TRUE(WaitFor(waiter_, maximum + 1));
  EXPECT_EQ(waiter_.spin().window_ns(), maximum / 2);
  EXPECT_EQ(scheduler.counts().yields, 0);

  // A wait that slept on the condition and was woken soon does not widen the window: its wake-up
  // is in its length.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WaitFor(waiter_, 1'000'000));
  ASSERT_EQ(waiter_.spin().window_ns(), 0);
  std::atomic<bool> flag{false};
  bool woken = false;
  std::thread sleeper(
      [&] { woken = waiter_.wait_while([&] { return !flag.load(); }, kChildWaitMs); });
  ASSERT_TRUE(Eventually([&] { return waiter_.condition().waiting() == 1; }));
  FakeSpinClock::Now() += maximum / 4;
  flag = true;
  EXPECT_TRUE(waiter_.broadcast());
  sleeper.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(waiter_.spin().window_ns(), 0);
}

TEST_F(WaiterTest, QuitWaitingReleasesEveryBlockedThread) {
  constexpr int kThreads = 3;
  std::atomic<int> returned_true{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      if (waiter_.wait_while([] { return true; }, kChildWaitMs)) ++returned_true;
    });
  }
  ASSERT_TRUE(Eventually([&] { return waiter_.condition().waiting() == kThreads; }));
  EXPECT_TRUE(waiter_.quit_waiting());
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(returned_true.load(), kThreads) << "all woke by the quit, none by the time-out";
}

TEST_F(WaiterTest, ABroadcastAfterTheChangeWakesAWaiterInAnotherProcess) {
  const std::string flag_name = test_support::UniqueName("flag");
  transport::shm::handle flag;
  ASSERT_TRUE(flag.acquire(flag_name, 4, false));
  auto child = test_support::StartAndAwaitReady("waiter_wait", {name_, flag_name});
  ASSERT_TRUE(child.ready);
  ASSERT_TRUE(Eventually([&] { return waiter_.condition().waiting() == 1; }));
  SetFlag(flag, 1);
  EXPECT_TRUE(waiter_.broadcast());
  EXPECT_EQ(child.process.Wait(kChildWaitMs), 0u);
}

// A process stopped (here: parked) while it holds the condition's own lock, in the middle of a
// registration or a broadcast, must not stop the other processes' broadcasts and waits.
TEST_F(WaiterTest, AHeldConditionLockStopsNeitherBroadcastsNorWaits) {
  const std::string flag_name = test_support::UniqueName("flag");
  transport::shm::handle flag;
  ASSERT_TRUE(flag.acquire(flag_name, 4, false));
  auto sleeper = test_support::StartAndAwaitReady("waiter_wait", {name_, flag_name});
  ASSERT_TRUE(sleeper.ready);
  ASSERT_TRUE(Eventually([&] { return waiter_.condition().waiting() == 1; }));
  auto holder = test_support::StartAndAwaitReady("hold_transport_mutex",
                                                 {"Local\\_cond_lock__waiter_cond_" + name_});
  ASSERT_TRUE(holder.ready);

  // A wait that could not register ends at its own deadline.
  auto bounded =
      std::async(std::launch::async, [&] { return waiter_.wait_while([] { return true; }, 200); });
  ASSERT_EQ(bounded.wait_for(std::chrono::milliseconds(kChildWaitMs)), std::future_status::ready);
  EXPECT_FALSE(bounded.get());

  // A broadcast still posts for the waiter registered before the lock was taken.
  SetFlag(flag, 1);
  auto broadcast = std::async(std::launch::async, [&] { return waiter_.broadcast(); });
  ASSERT_EQ(broadcast.wait_for(std::chrono::milliseconds(kChildWaitMs)), std::future_status::ready);
  EXPECT_TRUE(broadcast.get());
  EXPECT_EQ(sleeper.process.Wait(kChildWaitMs), 0u) << "the sleeper was not woken";
  EXPECT_TRUE(holder.process.Kill());
}

TEST_F(WaiterTest, NoWakeUpIsLostBetweenThePredicateAndTheWait) {
  transport::shm::handle flag;
  ASSERT_TRUE(flag.acquire(test_support::UniqueName("flag"), 4, false));
  for (int round = 0; round < 100; ++round) {
    SetFlag(flag, 0);
    bool done = false;
    std::thread consumer(
        [&] { done = waiter_.wait_while([&] { return Flag(flag) == 0; }, kChildWaitMs); });
    SetFlag(flag, 1);
    waiter_.broadcast();
    consumer.join();
    ASSERT_TRUE(done) << "round " << round;
  }
}

// A broadcast that finds nobody registered with the condition skips the condition's lock. A
// waiter that tested its predicate under the mutex and is about to register is not yet counted:
// the broadcast must go through the mutex before it looks, or that waiter sleeps out its wait.
// Here the waiter is held inside its predicate (mutex held, change not seen) until the broadcaster
// has started; without the detour the broadcaster looks at the count long before the waiter
// registers.
TEST_F(WaiterTest, ABroadcastReachesAWaiterBetweenItsPredicateAndItsRegistration) {
  FakeSpinClock clock;  // one try in the spin phase; the second try is made under the mutex
  constexpr std::uint32_t kWaitMs = 5'000;
  transport::shm::handle flag;
  ASSERT_TRUE(flag.acquire(test_support::UniqueName("flag"), 4, false));
  for (int round = 0; round < 20; ++round) {
    SetFlag(flag, 0);
    std::atomic<bool> in_locked_try{false};
    std::atomic<bool> go_on{false};
    int calls = 0;
    bool done = false;
    std::thread consumer([&] {
      done = waiter_.wait_while(
          [&] {
            if (Flag(flag) != 0) return false;
            FakeSpinClock::Now() += transport::spin_window::kMaximumNs;
            if (++calls == 2) {
              in_locked_try = true;
              while (!go_on.load()) std::this_thread::yield();
            }
            return true;
          },
          kWaitMs);
    });
    ASSERT_TRUE(Eventually([&] { return in_locked_try.load(); }));
    SetFlag(flag, 1);
    std::atomic<bool> broadcasting{false};
    std::thread broadcaster([&] {
      broadcasting = true;
      waiter_.broadcast();
    });
    ASSERT_TRUE(Eventually([&] { return broadcasting.load(); }));
    go_on = true;
    broadcaster.join();
    consumer.join();
    ASSERT_TRUE(done) << "round " << round << ": the wake-up was lost";
  }
}

}  // namespace
