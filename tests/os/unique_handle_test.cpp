#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "os/unique_handle.h"

namespace {

// Records every close, so a handle closed twice or never shows.
struct RecordingTraits {
  static constexpr std::intptr_t kInvalid = 0;
  static inline std::vector<std::intptr_t> closed;
  static void Close(std::intptr_t native) { closed.push_back(native); }
};
using Handle = os::UniqueHandle<RecordingTraits>;

TEST(UniqueHandle, ClosesEachHandleExactlyOnceAcrossMoves) {
  RecordingTraits::closed.clear();
  {
    Handle a(11);
    Handle b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 11);

    Handle c(22);
    c = std::move(b);  // 22 goes now, 11 moves over
    EXPECT_EQ(RecordingTraits::closed, std::vector<std::intptr_t>{22});
    EXPECT_EQ(c.get(), 11);

    Handle& same = c;
    c = std::move(same);  // moving onto itself keeps the handle
    EXPECT_EQ(c.get(), 11);

    c.Reset(33);
    EXPECT_EQ(RecordingTraits::closed, (std::vector<std::intptr_t>{22, 11}));

    Handle kept(44);
    EXPECT_EQ(kept.Release(), 44);  // released: never closed by the owner
    EXPECT_FALSE(kept.valid());
  }
  EXPECT_EQ(RecordingTraits::closed, (std::vector<std::intptr_t>{22, 11, 33}));
}

}  // namespace
