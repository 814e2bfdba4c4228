#pragma once

#include "seams.h"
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

  CountedScheduler() { Counts() = {}; }

  const Tally& counts() const { return Counts(); }

 private:
  static Tally& Counts() {
    static Tally tally;
    return tally;
  }
  os::Seam<transport::scheduler_calls>::Override seam_{
      transport::scheduler(),
      {[] { ++Counts().pauses; }, [] { ++Counts().yields; }, [] { ++Counts().sleeps; }}};
};

}  // namespace transport_test
