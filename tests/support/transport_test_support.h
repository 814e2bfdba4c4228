#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transport/backoff.h"

namespace transport_test {

// Counts the scheduler calls of the back-off and the waiter instead of making them.
class CountedScheduler {
 public:
  struct Tally {
    int pauses = 0;
    int yields = 0;
    int sleeps = 0;
  };

  CountedScheduler() : saved_(transport::scheduler()) {
    Counts() = {};
    transport::scheduler() = {[] { ++Counts().pauses; }, [] { ++Counts().yields; },
                              [] { ++Counts().sleeps; }};
  }
  ~CountedScheduler() { transport::scheduler() = saved_; }
  CountedScheduler(const CountedScheduler&) = delete;
  CountedScheduler& operator=(const CountedScheduler&) = delete;

  const Tally& counts() const { return Counts(); }

 private:
  static Tally& Counts() {
    static Tally tally;
    return tally;
  }
  transport::scheduler_calls saved_;
};

}  // namespace transport_test
