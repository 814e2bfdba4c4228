#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "channel_test_support.h"
#include "object_test_support.h"
#include "os/named_objects.h"
#include "os/process_info.h"
#include "os/text.h"
#include "report_capture.h"
#include "transport/chunk_storage.h"
#include "transport/limits.h"
#include "transport/message.h"
#include "transport/shm.h"

namespace {

using channel_test::Eventually;
using channel_test::ExhaustedPool;
using channel_test::Matches;
using channel_test::Open;
using channel_test::OpenReceiver;
using channel_test::Pattern;
using test_support::ReportCapture;
using transport::message_record;

[[maybe_unused]] auto* const kObjects =
    ::testing::AddGlobalTestEnvironment(new test_support::FreshObjectFolder);

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class MessageTest : public ::testing::Test {
 protected:
  MessageTest()
      : name_(test_support::UniqueName("msg")),
        sender_(Open(name_)),
        receiver_(OpenReceiver(name_)) {
    sender_->connect_sender();
  }

  // Every record the raw receiver has not popped yet; the chunks of storage records are given
  // back as a receiver would.
  std::vector<message_record> PopRaw(transport::channel& raw) {
    std::vector<message_record> records;
    while (const auto record = raw.pop()) {
      records.push_back(*record);
      if (record->storage == 1) {
        std::int32_t id;
        std::memcpy(&id, record->data, sizeof id);
        transport::recycle_storage(
            {id, transport::ring_connections(*raw.ring()), raw.receiver_bit()},
            static_cast<std::size_t>(record->remain + 64));
      }
    }
    return records;
  }

  // Fragments [from, to) of a message pushed through the sender as records our senders make
  // (marked, the first one flagged), carrying the given sender id.
  bool PushFragments(std::uint32_t sender_id, std::uint32_t id,
                     const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    message_record record{};
    record.sender_id = sender_id;
    record.msg_id = id;
    for (std::size_t offset = from; offset < to; offset += 64) {
      record.padding[0] = static_cast<std::uint8_t>(transport::kRecordMarked |
                                                    (offset == 0 ? transport::kRecordFirst : 0));
      record.remain = static_cast<std::int32_t>(bytes.size() - offset) - 64;
      std::memset(record.data, 0, sizeof record.data);
      std::memcpy(record.data, bytes.data() + offset,
                  std::min<std::size_t>(64, bytes.size() - offset));
      if (!sender_->push(record)) return false;
    }
    return true;
  }

  std::string name_;
  transport::channel_ptr sender_;
  transport::channel_ptr receiver_;
};

TEST_F(MessageTest, NothingToSendIsRefusedAndQueuesNothing) {
  ReportCapture reports;
  const char data[] = "x";
  EXPECT_FALSE(transport::send(sender_.get(), nullptr, 5, 10));
  EXPECT_FALSE(transport::try_send(sender_.get(), data, 0, 10));
  EXPECT_FALSE(transport::send(sender_.get(), data, transport::kMaxMessageSize + 1, 10));
  EXPECT_FALSE(transport::send(nullptr, data, 1, 10));
  const auto texts = reports.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_TRUE(StartsWith(texts[0], "fail: send(")) << texts[0];
  EXPECT_TRUE(StartsWith(texts[1], "fail: send(")) << texts[1];
  EXPECT_EQ(texts[3], "fail: send, queue_of(h) == nullptr\n");
  EXPECT_EQ(transport::ring_commit_cursor(*sender_->ring()), 0u);
}

TEST_F(MessageTest, SendingWithoutAReceiverFailsAtOnce) {
  // Preparing a receiver for sending gives its receiver bit up.
  EXPECT_TRUE(receiver_->connect_sender());
  EXPECT_EQ(receiver_->receiver_bit(), 0u);
  ReportCapture reports;
  const char data[] = "hello";
  EXPECT_FALSE(transport::try_send(sender_.get(), data, sizeof data, 60000));
  EXPECT_FALSE(transport::send(sender_.get(), data, sizeof data, 60000));
  EXPECT_EQ(reports.Texts(),
            std::vector<std::string>(2, "fail: send, there is no receiver on this connection.\n"));
}

TEST_F(MessageTest, RecvOnAnObjectThatIsNoReceiverReturnsNothingAtOnce) {
  const char data[] = "hello";
  ASSERT_TRUE(transport::send(sender_.get(), data, sizeof data, 100));
  EXPECT_TRUE(transport::recv(sender_.get(), 60000).empty());
}

// How each length travels: the records the ring carries and what the receiver gets.
TEST_F(MessageTest, EachLengthTakesItsPath) {
  auto raw = OpenReceiver(name_);
  const struct {
    std::size_t size;
    bool pool_exhausted;
    std::vector<std::int32_t> remains;  // of the records, in order
    bool stored;
    std::size_t chunk_class;
  } cases[] = {
      {1, false, {-63}, false, 0},
      {63, false, {-1}, false, 0},
      {64, false, {0}, false, 0},
      {65, false, {1}, true, 1024},
      {1016, false, {952}, true, 1024},
      {1017, false, {953}, true, 2048},
      {65536, false, {65472}, true, 66560},
      {65, true, {1, -63}, false, 0},
      {1000,
       true,
       {936, 872, 808, 744, 680, 616, 552, 488, 424, 360, 296, 232, 168, 104, 40, -24},
       false,
       0},
  };
  std::uint32_t seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.size << (c.pool_exhausted ? " bytes, no chunk" : " bytes"));
    std::optional<ExhaustedPool> exhausted;
    if (c.pool_exhausted) {
      exhausted.emplace(c.size);
      ASSERT_EQ(exhausted->taken(), 32u);
    }
    const auto bytes = Pattern(c.size, ++seed);
    ASSERT_TRUE(transport::try_send(sender_.get(), bytes.data(), bytes.size(), 100));

    const auto records = PopRaw(*raw);
    ASSERT_EQ(records.size(), c.remains.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].remain, c.remains[i]) << i;
      EXPECT_EQ(records[i].storage, c.stored ? 1 : 0);
      EXPECT_EQ(records[i].msg_id, records[0].msg_id);
      EXPECT_EQ(records[i].sender_id, sender_->connection_id());
    }
    const auto received = transport::recv(receiver_.get(), 1000);
    EXPECT_TRUE(Matches(received, bytes));
    EXPECT_EQ(received.is_chunk_view(), c.stored);
    EXPECT_EQ(channel_test::ChunkClassOf(received), c.chunk_class);
  }
}

TEST_F(MessageTest, LongerMessagesThanTheChunksTakeArriveAsFragments) {
  const auto bytes = Pattern(transport::kMaxStoredMessageSize + 1000, 3);
  std::thread sender(
      [&] { EXPECT_TRUE(transport::try_send(sender_.get(), bytes.data(), bytes.size(), 20000)); });
  const auto received = transport::recv(receiver_.get(), 20000);
  sender.join();
  EXPECT_TRUE(Matches(received, bytes));
  EXPECT_FALSE(received.is_chunk_view());
}

TEST_F(MessageTest, AnObjectSkipsItsOwnMessagesButASecondObjectGetsThem) {
  auto both = OpenReceiver(name_);
  const char data[] = "own";
  ASSERT_TRUE(transport::send(both.get(), data, sizeof data, 100));
  EXPECT_TRUE(transport::recv(both.get(), 0).empty());
  const auto received = transport::recv(receiver_.get(), 1000);
  ASSERT_EQ(received.size(), sizeof data);
  EXPECT_STREQ(reinterpret_cast<const char*>(received.data()), "own");
}

// Connection ids are unique only among processes that count in one counter: a process whose
// first channel was in the session namespace counts in another, and its sender can carry the
// id of a receiver elsewhere. The records are pushed as such a sender's would be.
TEST_F(MessageTest, ARecordWithTheReceiversIdFromAnotherObjectIsReceived) {
  std::uint32_t* counter = sender_->message_counter();
  ASSERT_NE(counter, nullptr);
  const auto next_id = [&] { return std::atomic_ref<std::uint32_t>(*counter).fetch_add(1); };
  const std::uint32_t receivers_id = receiver_->connection_id();
  const std::vector<std::uint8_t> short_bytes{'s', 'h', 'o', 'r', 't'};
  ASSERT_TRUE(PushFragments(receivers_id, next_id(), short_bytes, 0, short_bytes.size()));
  const auto bytes = Pattern(150, 5);
  ASSERT_TRUE(PushFragments(receivers_id, next_id(), bytes, 0, bytes.size()));
  const auto short_message = transport::recv(receiver_.get(), 1000);
  ASSERT_EQ(short_message.size(), 5u);
  EXPECT_EQ(std::memcmp(short_message.data(), "short", 5), 0);
  EXPECT_TRUE(Matches(transport::recv(receiver_.get(), 1000), bytes));
}

TEST_F(MessageTest, DisconnectFromAnotherThreadEndsABlockedRecv) {
  auto received =
      std::async(std::launch::async, [&] { return transport::recv(receiver_.get(), 600000); });
  ASSERT_TRUE(Eventually([&] { return receiver_->read_waiter().condition().waiting() == 1; }));
  receiver_->disconnect();
  ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(received.get().empty());
}

TEST_F(MessageTest, ASendCutShortByDisconnectReportsFailure) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(transport::try_send(sender_.get(), "x", 1, 0));
  auto sent = std::async(std::launch::async,
                         [&] { return transport::send(sender_.get(), "y", 1, 600000); });
  ASSERT_TRUE(Eventually([&] { return sender_->write_waiter().condition().waiting() == 1; }));
  sender_->disconnect();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(sent.get()) << "the record was never queued";
}

TEST_F(MessageTest, AReceiverConnectingDuringAFragmentedMessageNeverGetsItsTail) {
  ExhaustedPool exhausted(200);
  std::uint32_t* counter = sender_->message_counter();
  ASSERT_NE(counter, nullptr);
  // A 200-byte message in fragments, of which the first goes by before `late` connects.
  const auto bytes = Pattern(200, 9);
  message_record record{};
  record.sender_id = sender_->connection_id();
  record.msg_id = std::atomic_ref<std::uint32_t>(*counter).fetch_add(1);
  std::unique_ptr<transport::channel, transport::channel_closer> late;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 64) {
    if (offset == 64) late = OpenReceiver(name_);
    record.remain = static_cast<std::int32_t>(bytes.size() - offset) - 64;
    std::memset(record.data, 0, sizeof record.data);
    std::memcpy(record.data, bytes.data() + offset,
                std::min<std::size_t>(64, bytes.size() - offset));
    ASSERT_TRUE(sender_->push(record));
  }
  const char after[] = "after";
  ASSERT_TRUE(transport::send(sender_.get(), after, sizeof after, 100));
  EXPECT_TRUE(Matches(transport::recv(receiver_.get(), 1000), bytes));
  const auto first = transport::recv(late.get(), 1000);
  EXPECT_EQ(first.size(), sizeof after) << "the tail of the earlier message was skipped";
}

// A message whose id was taken before a receiver connected but whose records were all pushed
// after it is the receiver's, whole; the tail of one that started before it is not.
TEST_F(MessageTest, AReceiverGetsEveryMessageStartedAfterItConnectedWhateverItsId) {
  ExhaustedPool exhausted(200);
  std::uint32_t* counter = sender_->message_counter();
  ASSERT_NE(counter, nullptr);
  auto take_id = [&] { return std::atomic_ref<std::uint32_t>(*counter).fetch_add(1); };
  const auto tail_bytes = Pattern(200, 3);
  const auto whole_bytes = Pattern(200, 4);
  const std::uint32_t tail_id = take_id();
  const std::uint32_t whole_id = take_id();
  const std::uint32_t short_id = take_id();

  auto push_fragments = [&](std::uint32_t id, const std::vector<std::uint8_t>& bytes,
                            std::size_t from, std::size_t to) {
    return PushFragments(sender_->connection_id(), id, bytes, from, to);
  };
  ASSERT_TRUE(push_fragments(tail_id, tail_bytes, 0, 64));
  auto late = Open(name_);
  ASSERT_TRUE(late->connect_receiver());
  ASSERT_TRUE(push_fragments(tail_id, tail_bytes, 64, tail_bytes.size()));
  ASSERT_TRUE(push_fragments(whole_id, whole_bytes, 0, whole_bytes.size()));
  message_record short_record{};
  short_record.sender_id = sender_->connection_id();
  short_record.msg_id = short_id;
  short_record.padding[0] = transport::kRecordMarked | transport::kRecordFirst;
  short_record.remain = 5 - 64;
  std::memcpy(short_record.data, "short", 5);
  ASSERT_TRUE(sender_->push(short_record));

  for (auto* receiver : {receiver_.get(), late.get()}) {
    const bool early = receiver == receiver_.get();
    if (early) {
      EXPECT_TRUE(Matches(transport::recv(receiver, 1000), tail_bytes));
    }
    EXPECT_TRUE(Matches(transport::recv(receiver, 1000), whole_bytes)) << early;
    const auto short_message = transport::recv(receiver, 1000);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(short_message.data()), short_message.size()),
        "short")
        << early;
    EXPECT_TRUE(transport::recv(receiver, 0).empty()) << early;
  }
}

// A receiver that fell a whole ring behind is dropped by a forced send; it finds out on its own,
// connects again (another receiver may hold its old bit by then), says what it lost, and gets
// what is sent afterwards, as do the others.
TEST_F(MessageTest, AReceiverDroppedByAForcedSendComesBackAndSaysWhatItLost) {
  ReportCapture reports;
  auto slow = OpenReceiver(name_);
  const std::uint32_t slow_bit = slow->receiver_bit();
  const char byte = 'x';
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(transport::send(sender_.get(), &byte, 1, 1000));
    ASSERT_EQ(transport::recv(receiver_.get(), 1000).size(), 1u);
  }
  ASSERT_TRUE(transport::send(sender_.get(), &byte, 1, 1)) << "forced past the slow receiver";
  ASSERT_EQ(transport::recv(receiver_.get(), 1000).size(), 1u);
  ASSERT_EQ(transport::ring_connections(*sender_->ring()) & slow_bit, 0u);
  // Its bit goes to the next receiver that connects.
  auto newcomer = OpenReceiver(name_);
  ASSERT_EQ(newcomer->receiver_bit(), slow_bit);
  // Its receive loop is woken by the next send; here a look of its own does.
  EXPECT_TRUE(transport::recv(slow.get(), 0).empty());

  const std::string after = "after the drop";
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(transport::send(sender_.get(), after.data(), after.size(), 1000));
  }
  for (auto* receiver : {slow.get(), newcomer.get(), receiver_.get()}) {
    for (int i = 0; i < 20; ++i) {
      const auto got = transport::recv(receiver, 1000);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), after)
          << "message " << i;
    }
    EXPECT_TRUE(transport::recv(receiver, 0).empty());
  }
  EXPECT_EQ(slow->reconnections(), 1u);
  EXPECT_EQ(slow->records_lost(), 257u);
  EXPECT_NE(slow->receiver_bit(), slow_bit);
  EXPECT_EQ(newcomer->reconnections(), 0u);
  const auto texts = reports.Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return StartsWith(text, "[recv] receiver lost its place") &&
           text.find("257 records lost") != std::string::npos;
  }));
}

// A receiver that takes at most `max_size` bytes learns of a longer message from its first
// record: nothing of it is put together, a chunk goes back at once, the later fragments are
// stepped over, and the next message arrives as usual.
TEST_F(MessageTest, AMessageLongerThanTheReceiverTakesIsDroppedAtItsFirstRecord) {
  std::uint32_t* counter = sender_->message_counter();
  ASSERT_NE(counter, nullptr);
  const std::size_t max_size = 1000;
  const char after[] = "after";
  const auto expect_after = [&] {
    const auto got = transport::recv(receiver_.get(), 1000, max_size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()),
              std::string(after, sizeof after));
    EXPECT_EQ(receiver_->fragments().entries(), 0u);
  };
  {
    SCOPED_TRACE("in fragments");
    ExhaustedPool exhausted(1001);
    const auto bytes = Pattern(1001, 5);
    ASSERT_TRUE(transport::try_send(sender_.get(), bytes.data(), bytes.size(), 100));
    ASSERT_TRUE(transport::try_send(sender_.get(), after, sizeof after, 100));
    const auto refused = transport::recv(receiver_.get(), 1000, max_size);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(refused.refused_size(), 1001u);
    EXPECT_EQ(receiver_->fragments().entries(), 1u) << "stands for the later fragments";
    EXPECT_EQ(receiver_->fragments().bytes(), 0u);
    expect_after();
  }
  {
    SCOPED_TRACE("announcing 16 MiB, only its first record sent");
    message_record record{};
    record.sender_id = sender_->connection_id();
    record.msg_id = std::atomic_ref<std::uint32_t>(*counter).fetch_add(1);
    record.padding[0] = transport::kRecordMarked | transport::kRecordFirst;
    record.remain = static_cast<std::int32_t>(transport::kMaxMessageSize) - 64;
    ASSERT_TRUE(sender_->push(record));
    const auto refused = transport::recv(receiver_.get(), 1000, max_size);
    EXPECT_EQ(refused.refused_size(), transport::kMaxMessageSize);
    EXPECT_EQ(receiver_->fragments().bytes(), 0u);
    // The rest of it never comes; a message of another id is not held up by it.
    ASSERT_TRUE(transport::try_send(sender_.get(), after, sizeof after, 100));
    const auto got = transport::recv(receiver_.get(), 1000, max_size);
    EXPECT_EQ(got.size(), sizeof after);
    receiver_->fragments().clear();
  }
  {
    SCOPED_TRACE("in a chunk");
    const auto bytes = Pattern(1001, 6);
    ASSERT_TRUE(transport::try_send(sender_.get(), bytes.data(), bytes.size(), 100));
    ASSERT_TRUE(transport::try_send(sender_.get(), after, sizeof after, 100));
    EXPECT_EQ(transport::recv(receiver_.get(), 1000, max_size).refused_size(), 1001u);
    EXPECT_EQ(ExhaustedPool(1001).taken(), 32u) << "the chunk was given back";
    expect_after();
  }
  {
    SCOPED_TRACE("exactly the bound");
    ExhaustedPool exhausted(max_size);
    const auto bytes = Pattern(max_size, 7);
    ASSERT_TRUE(transport::try_send(sender_.get(), bytes.data(), bytes.size(), 100));
    const auto got = transport::recv(receiver_.get(), 1000, max_size);
    EXPECT_TRUE(Matches(got, bytes));
    EXPECT_EQ(got.refused_size(), 0u);
  }
}

// Records no sender can have made: the receiver reports and drops them, and receives the next
// good message as usual.
TEST_F(MessageTest, RecordsNoSenderCanHaveMadeAreDropped) {
  const auto storage = [](std::int32_t remain, std::int32_t id) {
    message_record r{};
    r.remain = remain;
    r.storage = 1;
    std::memcpy(r.data, &id, sizeof id);
    return r;
  };
  const auto plain = [](std::int32_t remain) {
    message_record r{};
    r.remain = remain;
    return r;
  };
  const struct {
    const char* name;
    std::vector<message_record> records;
  } cases[] = {
      {"2 GiB inline", {plain(0x7FFFFFC0)}},
      {"length wraps to negative", {plain(0x7FFFFFFF)}},
      {"zero length", {plain(-64)}},
      {"storage id past the pool", {storage(936, 40)}},
      {"negative storage id", {storage(936, -1)}},
      {"storage in a pool nobody holds", {storage(9 << 20, 3)}},
      {"storage of 2 GiB", {storage(0x7FFFFFC0, 0)}},
      {"fragments of 16 MiB and one byte", {plain(16 << 20), plain((16 << 20) - 64)}},
      {"fragment offsets that skip", {plain(200), plain(72), plain(-40)}},
  };
  std::uint32_t* counter = sender_->message_counter();
  const char good[] = "good";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t id = std::atomic_ref<std::uint32_t>(*counter).fetch_add(1);
    for (auto record : c.records) {
      record.msg_id = id;
      ASSERT_TRUE(sender_->push(record));
    }
    ASSERT_TRUE(transport::send(sender_.get(), good, sizeof good, 100));
    transport::received_buffer received;
    for (int i = 0; i < 4 && received.empty(); ++i) received = transport::recv(receiver_.get(), 0);
    EXPECT_EQ(received.size(), sizeof good);
  }
  // A record naming a pool that does not exist did not make one.
  EXPECT_FALSE(
      os::FileMapping::Open(
          os::Utf8ToUtf16(transport::shm::segment_name(
              transport::pool_segment_name(transport::chunk_size_for((9 << 20) + 64)), true)))
          .ok());
}

TEST(ChunkStorage, ThreadsOpeningAPoolAtOnceMapItOnce) {
  // 70 KiB chunks: past the sizes senders use, so every lookup goes through the shared table.
  const std::size_t chunk_size = 70 * 1024;
  std::vector<void*> pools(8, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pools.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      pools[i] = transport::chunk_storages(chunk_size);
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  ASSERT_NE(pools[0], nullptr);
  for (void* pool : pools) EXPECT_EQ(pool, pools[0]);
}

// With the pool for such messages mapped (one chunk of it held here), ids outside its 32 chunks
// are refused before they are used to find a chunk.
TEST(ChunkStorage, IdsOutsideThePoolAreRejected) {
  const auto held = transport::acquire_storage(100, 1);
  ASSERT_TRUE(held.has_value());
  ASSERT_NE(transport::find_storage(held->id, 100), nullptr);
  ReportCapture reports;
  for (const std::int32_t id : {-1, 32, 1000}) {
    EXPECT_EQ(transport::find_storage(id, 100), nullptr) << id;
    transport::recycle_storage({id, 1, 1}, 100);
  }
  const auto texts = reports.Texts();
  transport::return_storage(held->id, 100);
  ASSERT_EQ(texts.size(), 6u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(StartsWith(
        texts[i], i % 2 == 0 ? "[find_storage] id is invalid" : "[recycle_storage] id is invalid"))
        << texts[i];
  }
}

// A chunk whose sender died with its record maybe queued, and one of whose receivers died: the
// sweep takes the dead receiver's claim and moves the grant on, but never takes the chunk from a
// receiver that is viewing it; a receiver that had not begun to view it no longer may.
TEST(ChunkStorage, ASweepTakesTheClaimsOfTheDeadButNotAViewersChunk) {
  constexpr std::size_t kSize = 300;
  constexpr std::uint32_t kDeadPid = 0x3FFFFFF0;  // no process has it
  const std::size_t chunk_size = transport::chunk_size_for(kSize);
  ASSERT_NE(transport::chunk_storages(chunk_size), nullptr);
  transport::shm::handle lease_segment;
  ASSERT_TRUE(lease_segment.acquire(transport::lease_segment_name(chunk_size),
                                    sizeof(transport::chunk_lease) * transport::kChunkCount, true));
  auto* leases = static_cast<transport::chunk_lease*>(lease_segment.get());
  const int claimed_before = transport::chunks_claimed(chunk_size);

  std::uint32_t pids[transport::kMaxReceivers] = {};
  pids[0] = kDeadPid;                // bit 1: a receiver that died
  pids[1] = os::CurrentProcessId();  // bit 2: this one, viewing the chunk
  pids[2] = os::CurrentProcessId();  // bit 4: this one too, not viewing it yet
  const auto grant = transport::acquire_storage(kSize, 0b111, pids);
  ASSERT_TRUE(grant.has_value());
  std::atomic_ref<std::uint32_t>(leases[grant->id].pending).store(kDeadPid);  // sender died
  ASSERT_TRUE(transport::pin_storage(grant->id, kSize, 0b010, grant->tag));

  ReportCapture reports;
  transport::reclaim_chunks();
  void* pool = transport::chunk_storages(chunk_size);
  const auto mask = [&] {
    return std::atomic_ref<std::uint32_t>(
               transport::chunk_at(pool, chunk_size, static_cast<std::uint32_t>(grant->id))
                   ->receivers)
        .load();
  };
  EXPECT_EQ(mask(), 0b010u) << "only the viewer's claim is left";
  EXPECT_EQ(transport::chunks_claimed(chunk_size), claimed_before + 1);
  EXPECT_FALSE(transport::pin_storage(grant->id, kSize, 0b100, grant->tag));

  transport::recycle_storage({grant->id, 0b111, 0b010}, kSize);
  EXPECT_EQ(mask(), 0u);
  EXPECT_EQ(transport::chunks_claimed(chunk_size), claimed_before);
}

TEST(Channel, ARingSegmentCreatedTooSmallIsNotUsed) {
  const std::string name = test_support::UniqueName("small");
  transport::shm::handle small;
  ASSERT_TRUE(small.acquire(transport::ring_segment_name(name), 100, false));
  ReportCapture reports;
  auto channel = Open(name);
  EXPECT_EQ(channel->ring(), nullptr);
  EXPECT_FALSE(channel->connect_receiver());
  EXPECT_FALSE(transport::send(channel.get(), "x", 1, 0));
  const auto texts = reports.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "fail: send, queue_of(h)->elems() == nullptr\n");
}

TEST(ChunkStorage, APoolCreatedTooSmallIsNotUsed) {
  const std::size_t chunk = transport::chunk_size_for(20000);
  transport::shm::handle small;
  ASSERT_TRUE(small.acquire(transport::pool_segment_name(chunk), 100, true));
  ReportCapture reports;
  EXPECT_EQ(transport::acquire_storage(20000, 1), std::nullopt);
  EXPECT_EQ(transport::find_storage(0, 20000), nullptr);
}

}  // namespace
