// A child process is stopped just before one atomic step of the ring and pool protocol, then
// killed or left stopped; the parent's sender and receiver must carry on, every message whole,
// in order and once.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "channel_test_support.h"
#include "object_test_support.h"
#include "os/named_objects.h"
#include "os/paths.h"
#include "os/text.h"
#include "report_capture.h"
#include "transport/chunk_pool.h"
#include "transport/message.h"
#include "transport/ring.h"
#include "transport/step_hook.h"
#include "transport/word_lock.h"

namespace {

using channel_test::Open;
using channel_test::OpenReceiver;
using test_support::kChildWaitMs;
using transport::protocol_step;

constexpr std::size_t kLongSize = 200;  // in a 1024-byte chunk
constexpr std::size_t kChunkSize = 1024;

std::string Text(const transport::received_buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Message i of a run: "<who><i>", padded with dots to kLongSize when long.
std::string Numbered(char who, int i, bool long_message) {
  std::string text = who + std::to_string(i);
  if (long_message) text.resize(kLongSize, '.');
  return text;
}

// Free chunks on the list of the pool for kLongSize-byte messages.
int FreeChunks() {
  auto* pool = static_cast<transport::pool_header*>(transport::chunk_storages(kChunkSize));
  if (pool == nullptr) return -1;
  const transport::word_lock lock(pool->lock);
  transport::prepare_free_list(*pool);
  int free = 0;
  for (std::uint8_t id = pool->cursor; id < transport::kEndOfFreeList; id = pool->free_list[id]) {
    if (++free > static_cast<int>(transport::kChunkCount)) return -1;
  }
  return free;
}

// --- the child ------------------------------------------------------------------------------

std::atomic<protocol_step> stop_step{protocol_step::step_count};
std::string stopped_event;

void StopHere(protocol_step step) {
  static std::atomic<bool> fired{false};
  if (step != stop_step.load() || fired.exchange(true)) return;
  test_support::SetReady(stopped_event);
  test_support::Park();
}

// <ready> <channel> <step> <stopped>: takes the part the step belongs to, sets <ready> once the
// parent may start, and parks just before the step (setting <stopped>).
VELMORA_TEST_CHILD(stop_before_step) {
  const std::string& name = arguments.at(1);
  const auto step = static_cast<protocol_step>(std::stoi(arguments.at(2)));
  stopped_event = arguments.at(3);
  stop_step = step;
  transport::set_step_hook(&StopHere);
  switch (step) {
    case protocol_step::pop_read:
    case protocol_step::pop_release:
    case protocol_step::chunk_return: {
      // A receiver: the parent's first message brings it to the step.
      auto receiver = OpenReceiver(name);
      if (receiver->receiver_bit() == 0 || !test_support::SetReady(arguments.at(0))) return 91;
      for (;;) transport::recv(receiver.get(), kChildWaitMs);
    }
    case protocol_step::force_drop: {
      // A sender whose own second object never reads: the 257th record is forced in.
      auto sender = Open(name);
      auto never_reads = OpenReceiver(name);
      sender->connect_sender();
      if (!test_support::SetReady(arguments.at(0))) return 91;
      for (int i = 0;; ++i) {
        const std::string text = Numbered('c', i, false);
        transport::send(sender.get(), text.data(), text.size(), 1);
      }
    }
    default: {
      auto sender = Open(name);
      sender->connect_sender();
      if (!test_support::SetReady(arguments.at(0))) return 91;
      const bool chunked = step == protocol_step::chunk_take || step == protocol_step::send_chunk;
      const std::string text = Numbered('c', 0, chunked);
      transport::send(sender.get(), text.data(), text.size(), kChildWaitMs);
      return 92;  // never gets here: the step comes first
    }
  }
}

// --- the test -------------------------------------------------------------------------------

struct Case {
  protocol_step step;
  const char* name;
  bool long_messages;  // the parent's traffic goes through chunks
  int leaked_chunks;   // chunks the stopped party keeps from the pool
};

const Case kCases[] = {
    {protocol_step::push_claim, "push_claim", false, 0},
    {protocol_step::push_cursor, "push_cursor", false, 0},
    {protocol_step::push_mark, "push_mark", false, 0},
    {protocol_step::push_commit, "push_commit", false, 0},
    {protocol_step::force_drop, "force_drop", false, 0},
    {protocol_step::pop_read, "pop_read", false, 0},
    {protocol_step::pop_release, "pop_release", false, 0},
    {protocol_step::chunk_take, "chunk_take", true, 0},
    // Not here yet: chunk_return and send_chunk. Chunks claimed by a receiver that died or
    // stopped, or taken by a sender that did so before queuing, are not recovered, and the pools
    // are shared with the rest of this program.
};

class KillPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport::set_stalled_slot_ms(20);
    transport::set_word_lock_takeover_ms(50);
  }
  void TearDown() override {
    transport::set_stalled_slot_ms(100);
    transport::set_word_lock_takeover_ms(1000);
  }
};

TEST_F(KillPointTest, TheOthersCarryOnPastAPartyStoppedOrKilledAtEachStep) {
  if (os::kPathSeparator == u'\\') {
    // Seen on the Windows build under Wine: in about one run of six a child of this table never
    // reports ready (push_claim, left stopped); not understood yet, so the table runs on Linux.
    GTEST_SKIP() << "kill points are checked on Linux only until a child that never reports "
                    "ready under Wine is understood";
  }
  constexpr int kMessages = 300;  // more than a ring: the whole ring is used again
  for (const Case& c : kCases) {
    for (const bool kill : {true, false}) {
      // A receiver stopped inside its wait holds its waiter's mutex, and every sender's broadcast
      // then waits for that mutex without end: not survivable yet, so pop steps are only killed.
      if (!kill && (c.step == protocol_step::pop_read || c.step == protocol_step::pop_release)) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + (kill ? ", killed" : ", left stopped"));
      test_support::ReportCapture reports;
      const std::string name = test_support::UniqueName("kp");
      const bool child_receives = c.step == protocol_step::pop_read ||
                                  c.step == protocol_step::pop_release ||
                                  c.step == protocol_step::chunk_return;
      auto sender = Open(name);
      sender->connect_sender();
      // Connected after a receiving child reached its step: that child must be the last to read.
      auto receiver = Open(name);
      if (!child_receives) {
        ASSERT_TRUE(receiver->connect_receiver());
      }
      const int free_before = FreeChunks();

      std::vector<std::string> parent_got;
      std::vector<std::string> child_got;
      const auto receive = [&] {
        while (static_cast<int>(parent_got.size()) < kMessages) {
          const auto buffer = transport::recv(receiver.get(), kChildWaitMs);
          if (buffer.empty()) return;
          std::string text = Text(buffer);
          (text[0] == 'p' ? parent_got : child_got).push_back(std::move(text));
        }
      };
      // Reading from the start where the child sends: a forced push of the child's must find only
      // its own never-reading receiver behind.
      std::thread receiving;
      // Ends the receiving thread on any way out of this scope.
      const struct Joiner {
        std::thread& thread;
        transport::channel& channel;
        ~Joiner() {
          if (!thread.joinable()) return;
          channel.disconnect();
          thread.join();
        }
      } joiner{receiving, *receiver};
      if (!child_receives) receiving = std::thread(receive);

      const std::string stopped = test_support::UniqueLocalName("stopped");
      auto stopped_signal = os::NamedEvent::Create(os::Utf8ToUtf16(stopped), false, false,
                                                   os::ObjectSecurity::kOpenToAll);
      auto child = test_support::StartAndAwaitReady(
          "stop_before_step", {name, std::to_string(static_cast<int>(c.step)), stopped});
      ASSERT_TRUE(child.ready);
      if (child_receives) {
        const std::string wake = Numbered('w', 0, c.long_messages);
        EXPECT_TRUE(transport::send(sender.get(), wake.data(), wake.size(), 50));
      }
      ASSERT_TRUE(stopped_signal.object.Wait(kChildWaitMs).signaled())
          << "free chunks: " << free_before << ", child: " << child.process.Wait(0).value_or(999);
      if (kill) {
        ASSERT_TRUE(child.process.Kill());
      }
      if (child_receives) {
        ASSERT_TRUE(receiver->connect_receiver());
        receiving = std::thread(receive);
      }

      for (int i = 0; i < kMessages; ++i) {
        const std::string text = Numbered('p', i, c.long_messages);
        EXPECT_TRUE(transport::send(sender.get(), text.data(), text.size(), 50)) << i;
      }
      receiving.join();
      if (!kill) {
        ASSERT_TRUE(child.process.Kill());
      }

      std::string reported;
      for (const auto& text : reports.Texts()) reported += text;
      ASSERT_EQ(parent_got.size(), static_cast<std::size_t>(kMessages)) << reported;
      for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(parent_got[i], Numbered('p', i, c.long_messages)) << "message " << i;
      }
      // The child's own messages, if any got through: in order, each once, none half written.
      for (std::size_t i = 0; i < child_got.size(); ++i) {
        EXPECT_EQ(child_got[i], Numbered('c', static_cast<int>(i), false)) << i;
      }
      EXPECT_EQ(FreeChunks(), free_before - c.leaked_chunks);
    }
  }
}

}  // namespace
