#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace test_support {

// The clock the tests give to the code's clock seams (os::Seam<os::MonotonicClock>, a plain
// function returning nanoseconds): that function is `Read`. A reading returns `now` and then moves
// it on by `step` (0: only the test moves it); with `steady` set, the steady clock's time is added,
// for waits that must still end in real time. `on_read`, when set, runs before each reading (a
// child tells its parent that a timed wait has begun). `Tag` gives each use a clock of its own.
template <typename Tag>
struct TestClock {
  static inline std::atomic<std::int64_t> now{0};
  static inline std::atomic<std::int64_t> step{0};
  static inline std::atomic<bool> steady{false};
  static inline std::atomic<void (*)()> on_read{nullptr};

  static std::int64_t Read() {
    if (const auto hook = on_read.load()) hook();
    const std::int64_t base = steady.load()
                                  ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count()
                                  : 0;
    return base + now.fetch_add(step.load());
  }
};

}  // namespace test_support
