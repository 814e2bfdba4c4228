/*
 * Tests a shared ring of message records that connected receivers read independently, each
 * receiver identified by one bit of a 32-bit mask. Each test zeroes and initialises a ring,
 * connects receivers that claim a bit and start at the current commit cursor, then pushes records
 * and pops them per receiver. They check that a slot is reused only after every connected receiver
 * has read it, and that a forced push drops receivers that fell behind and reports an overwritten
 * storage record through a hook. They also cover reclaiming a released bit, dropping a sender's
 * late copy, and concurrent senders and receivers losing nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "transport/ring.h"

namespace {

using transport::message_record;
using transport::ring_segment;

// Zeroes the whole segment before ring_initialise, so the ring starts from an all-zero state
// whatever ring_segment's construction leaves in it.
std::unique_ptr<ring_segment> NewRing() {
  auto ring = std::make_unique<ring_segment>();
  std::memset(ring.get(), 0, sizeof(ring_segment));
  transport::ring_initialise(*ring);
  return ring;
}

// Copies the id into the start of data as well as msg_id, so each record's payload differs. The
// storage argument is passed through, and the forced-push tests set it to 1 on the record whose
// overwrite they watch.
message_record Record(std::uint32_t id, std::uint8_t storage = 0) {
  message_record record{};
  record.msg_id = id;
  record.remain = -60;
  record.storage = storage;
  std::memcpy(record.data, &id, sizeof id);
  return record;
}

// Holds the two values ring_pop needs: the receiver's bit and its own read cursor, which ring_pop
// advances through the reference.
struct Receiver {
  std::uint32_t bit = 0;
  std::uint32_t cursor = 0;

  // Starting at the commit cursor means only records pushed after connecting are seen, as the
  // late-receiver test checks. The claimed bit is not checked, and it is 0 once all 32 are taken.
  static Receiver Connect(ring_segment& ring) {
    Receiver r;
    r.bit = transport::ring_claim_receiver(ring);
    r.cursor = transport::ring_commit_cursor(ring);
    return r;
  }
  std::optional<std::uint32_t> Pop(ring_segment& ring) {
    const auto record = transport::ring_pop(ring, bit, cursor);
    if (!record) return std::nullopt;
    return record->msg_id;
  }
};

// With no receiver connected, neither push form accepts a record and the commit cursor stays at 0.
TEST(Ring, NothingIsPushedWithoutAReceiver) {
  auto ring = NewRing();
  EXPECT_FALSE(transport::ring_push(*ring, Record(1)));
  EXPECT_FALSE(transport::ring_force_push(*ring, Record(1), nullptr));
  EXPECT_EQ(transport::ring_commit_cursor(*ring), 0u);
}

TEST(Ring, AReceiverThatConnectsLateSeesOnlyNewerRecords) {
  auto ring = NewRing();
  Receiver early = Receiver::Connect(*ring);
  ASSERT_TRUE(transport::ring_push(*ring, Record(1)));
  Receiver late = Receiver::Connect(*ring);
  ASSERT_TRUE(transport::ring_push(*ring, Record(2)));
  EXPECT_EQ(late.Pop(*ring), 2u);
  EXPECT_EQ(late.Pop(*ring), std::nullopt);
  EXPECT_EQ(early.Pop(*ring), 1u);
  EXPECT_EQ(early.Pop(*ring), 2u);
  EXPECT_EQ(early.Pop(*ring), std::nullopt);
}

// The ring holds 256 slots. After a reads all of them, slot 0 is still held by b. b's first pop
// frees exactly one slot, so record 256 fits and 257 does not.
TEST(Ring, TwoReceiversEachReadEveryRecordAndTheSlotIsFreedAfterBoth) {
  auto ring = NewRing();
  Receiver a = Receiver::Connect(*ring);
  Receiver b = Receiver::Connect(*ring);
  EXPECT_NE(a.bit, b.bit);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(a.Pop(*ring), i);
  EXPECT_FALSE(transport::ring_push(*ring, Record(256))) << "b has not read slot 0";
  ASSERT_EQ(b.Pop(*ring), 0u);
  EXPECT_TRUE(transport::ring_push(*ring, Record(256)));
  EXPECT_FALSE(transport::ring_push(*ring, Record(257)));
  for (std::uint32_t i = 1; i < 257; ++i) ASSERT_EQ(b.Pop(*ring), i);
  EXPECT_EQ(a.Pop(*ring), 256u);
}

// Thirty-two claims with no overlap that together cover all ones give each receiver a distinct
// single bit. The 33rd claim returns 0, and the released bit 7 can be claimed again.
TEST(Ring, ThirtyTwoReceiversAtMost) {
  auto ring = NewRing();
  std::uint32_t all = 0;
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t bit = transport::ring_claim_receiver(*ring);
    ASSERT_NE(bit, 0u);
    EXPECT_EQ(all & bit, 0u);
    all |= bit;
  }
  EXPECT_EQ(all, 0xFFFFFFFFu);
  EXPECT_EQ(transport::ring_claim_receiver(*ring), 0u);
  transport::ring_release_receiver(*ring, 1u << 7);
  EXPECT_EQ(transport::ring_claim_receiver(*ring), 1u << 7) << "the lowest free bit is reused";
}

// The connected receiver is discarded here but its bit stays claimed. Once the forced push drops
// it, no receiver is left, so the push fails as in the first test.
TEST(Ring, AForcedPushPastTheOnlyReceiverDropsItAndFails) {
  auto ring = NewRing();
  Receiver::Connect(*ring);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
  EXPECT_FALSE(transport::ring_push(*ring, Record(256)));
  EXPECT_FALSE(transport::ring_force_push(*ring, Record(256), nullptr));
  EXPECT_EQ(transport::ring_connections(*ring), 0u);
}

// fast reads each record as it is pushed while slow reads none, so only slow blocks slot 0 and
// only slow is dropped.
TEST(Ring, AForcedPushDropsOnlyTheReceiverThatFellBehind) {
  auto ring = NewRing();
  Receiver fast = Receiver::Connect(*ring);
  Receiver slow = Receiver::Connect(*ring);
  for (std::uint32_t i = 0; i < 256; ++i) {
    ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
    ASSERT_EQ(fast.Pop(*ring), i);
  }
  EXPECT_FALSE(transport::ring_push(*ring, Record(256)));
  EXPECT_TRUE(transport::ring_force_push(*ring, Record(256), nullptr));
  EXPECT_EQ(transport::ring_connections(*ring), fast.bit);
  EXPECT_NE(fast.bit, slow.bit);
  EXPECT_EQ(fast.Pop(*ring), 256u);
  // Later pushes no longer wait for the dropped receiver.
  for (std::uint32_t i = 257; i < 600; ++i) {
    ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
    ASSERT_EQ(fast.Pop(*ring), i);
  }
}

// Static state because the hook is passed as a plain function pointer with no context. Each entry
// is the overwritten record's msg_id and the mask of receivers that had not read it. Each test
// clears it first.
struct Overwritten {
  static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  static void Hook(const message_record& record, std::uint32_t unread) {
    seen.emplace_back(record.msg_id, unread);
  }
};

// Record 0 carries storage 1 and sits in slot 0. After fast drains the ring, only slow's bit is
// unread there, so the hook fires once with record 0 and slow's bit.
TEST(Ring, AForcedPushHandsTheOverwrittenStorageRecordAndItsUnreadReceiversOn) {
  Overwritten::seen.clear();
  auto ring = NewRing();
  Receiver fast = Receiver::Connect(*ring);
  Receiver slow = Receiver::Connect(*ring);
  ASSERT_TRUE(transport::ring_push(*ring, Record(0, 1)));
  for (std::uint32_t i = 1; i < 256; ++i) ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
  while (fast.Pop(*ring)) {
  }
  ASSERT_TRUE(transport::ring_force_push(*ring, Record(256), &Overwritten::Hook));
  ASSERT_EQ(Overwritten::seen.size(), 1u);
  EXPECT_EQ(Overwritten::seen[0].first, 0u);
  EXPECT_EQ(Overwritten::seen[0].second, slow.bit);
}

TEST(Ring, ARecordReadByEveryoneIsNotReportedAsOverwritten) {
  Overwritten::seen.clear();
  auto ring = NewRing();
  Receiver fast = Receiver::Connect(*ring);
  Receiver slow = Receiver::Connect(*ring);
  ASSERT_TRUE(transport::ring_push(*ring, Record(0, 1)));
  ASSERT_EQ(fast.Pop(*ring), 0u);
  ASSERT_EQ(slow.Pop(*ring), 0u);
  for (std::uint32_t i = 1; i < 256; ++i) ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
  // The slot of record 0 is free, so the forced push finds nothing unread in it.
  ASSERT_TRUE(transport::ring_force_push(*ring, Record(256), &Overwritten::Hook));
  EXPECT_TRUE(Overwritten::seen.empty());
}

// leaver gives up its bit with 10 records unread, and next reclaims that same bit.
TEST(Ring, ABitGivenUpWithUnreadRecordsDoesNotHoldBackItsNextHolder) {
  auto ring = NewRing();
  Receiver keeper = Receiver::Connect(*ring);
  Receiver leaver = Receiver::Connect(*ring);
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(transport::ring_push(*ring, Record(i)));
  transport::ring_release_receiver(*ring, leaver.bit);

  Receiver next = Receiver::Connect(*ring);
  ASSERT_EQ(next.bit, leaver.bit);
  // After forgetting stale reads for the new holder, pushes run from cursor 10 to 599, well past
  // the 256 slots. Any of the first 10 slots still waiting on this bit would make a push fail.
  transport::ring_forget_stale_reads(*ring, next.bit, next.cursor);
  for (std::uint32_t i = 10; i < 600; ++i) {
    ASSERT_TRUE(transport::ring_push(*ring, Record(i))) << i;
    ASSERT_EQ(next.Pop(*ring), i);
    while (keeper.Pop(*ring)) {
    }
  }
  EXPECT_EQ(transport::ring_connections(*ring), keeper.bit | next.bit);
}

// A sender stalled between its "being written" mark and its copy, long enough for its slot to be
// given up and taken by the next round, copies its bytes over the newer record (whole, or part
// of them): the receiver drops that record instead of handing out a mixture or the stale one.
TEST(Ring, ALateCopyOverANewerRecordIsDroppedNotRead) {
  // Runs once with the whole late record copied over slot 0 and once with only its first 20 bytes.
  for (const std::size_t late_bytes : {sizeof(message_record), std::size_t{20}}) {
    SCOPED_TRACE(late_bytes);
    auto ring = NewRing();
    Receiver receiver = Receiver::Connect(*ring);
    const auto marked = [](std::uint32_t id) {
      message_record record = Record(id);
      record.padding[0] = transport::kRecordMarked | transport::kRecordFirst;
      return record;
    };
    // What the stalled sender of cursor 0 had made ready to copy.
    message_record late = marked(999);
    // The check is computed for cursor 0 and stored low byte first in padding[1] and padding[2],
    // so the late record looks complete for the round it was prepared in.
    const std::uint16_t check = transport::record_check(late, 0);
    late.padding[1] = static_cast<std::uint8_t>(check);
    late.padding[2] = static_cast<std::uint8_t>(check >> 8);
    // One full round of push and pop takes the cursor from 0 to 255, so the next push reuses slot
    // 0.
    for (std::uint32_t i = 0; i < transport::kRingSlotCount; ++i) {
      ASSERT_TRUE(transport::ring_push(*ring, marked(i)));
      ASSERT_EQ(receiver.Pop(*ring), i);
    }
    ASSERT_TRUE(transport::ring_push(*ring, marked(256)));  // slot 0 again, cursor 256
    ASSERT_TRUE(transport::ring_push(*ring, marked(257)));
    // Plays the stalled sender's copy landing on slot 0, which now holds cursor 256, after cursor
    // 257 is already committed.
    std::memcpy(&ring->slots[0].record, &late, late_bytes);
    EXPECT_EQ(receiver.Pop(*ring), 257u);  // 256 dropped, its slot read and released
    EXPECT_EQ(receiver.cursor, 258u);
    EXPECT_EQ(ring->slots[0].commit, transport::released_flag(512));
  }
}

// Three senders each push 20000 records while two receivers each must read all 60000.
TEST(Ring, ConcurrentSendersAndReceiversLoseNothing) {
  auto ring = NewRing();
  constexpr std::uint32_t kSenders = 3;
  constexpr std::uint32_t kPerSender = 20000;
  std::vector<Receiver> receivers{Receiver::Connect(*ring), Receiver::Connect(*ring)};
  // next[r][s] is the msg_id receiver r expects next from sender s.
  std::vector<std::vector<std::uint32_t>> next(receivers.size(),
                                               std::vector<std::uint32_t>(kSenders, 0));
  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    threads.emplace_back([&, r] {
      std::uint32_t got = 0;
      while (got < kSenders * kPerSender) {
        const auto record = transport::ring_pop(*ring, receivers[r].bit, receivers[r].cursor);
        if (!record) {
          std::this_thread::yield();
          continue;
        }
        // Each sender's records arrive in its order, none twice, none missing.
        ASSERT_LT(record->sender_id, kSenders);
        ASSERT_EQ(record->msg_id, next[r][record->sender_id]++);
        ++got;
      }
    });
  }
  for (std::uint32_t s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (std::uint32_t i = 0; i < kPerSender; ++i) {
        message_record record = Record(i);
        record.sender_id = s;
        while (!transport::ring_push(*ring, record)) std::this_thread::yield();
      }
    });
  }
  // All threads are joined before the counts are read, so next is no longer being written.
  for (auto& thread : threads) thread.join();
  for (const auto& per_receiver : next) {
    // Each final count equal to kPerSender shows every receiver got every record from every
    // sender.
    for (const auto count : per_receiver) EXPECT_EQ(count, kPerSender);
  }
}

}  // namespace
