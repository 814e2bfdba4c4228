// A child process is stopped just before one atomic step of the ring and pool protocol, then
// killed or left stopped; the parent's sender and receiver must carry on, every message whole,
// in order and once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "channel_test_support.h"
#include "object_test_support.h"
#include "os/named_objects.h"
#include "os/text.h"
#include "report_capture.h"
#include "transport/chunk_pool.h"
#include "transport/chunk_storage.h"
#include "transport/message.h"
#include "transport/ring.h"
#include "transport/step_hook.h"
#include "transport/time_bounds.h"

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

// --- the child ------------------------------------------------------------------------------

std::atomic<protocol_step> stop_step{protocol_step::step_count};
std::string stopped_event;

void StopHere(protocol_step step) {
  static std::atomic<bool> fired{false};
  if (step != stop_step.load() || fired.exchange(true)) return;
  test_support::SetReady(stopped_event);
  test_support::Park();
}

// What the child does up to its step.
enum class Role : int {
  kSender,         // sends one message
  kForcingSender,  // sends past a receiver of its own that never reads: pushes are forced
  kReceiver,       // receives (the parent's first message brings it to the step)
};

// <ready> <channel> <step> <role> <long> <stopped>: takes its part, sets <ready> once the parent
// may start, and parks just before the step (setting <stopped>).
VELMORA_TEST_CHILD(stop_before_step) {
  const std::string& name = arguments.at(1);
  const auto step = static_cast<protocol_step>(std::stoi(arguments.at(2)));
  const auto role = static_cast<Role>(std::stoi(arguments.at(3)));
  const bool long_message = arguments.at(4) == "1";
  stopped_event = arguments.at(5);
  stop_step = step;
  const os::Seam<transport::step_hook>::Override hooked{transport::step_hooks(), &StopHere};
  switch (role) {
    case Role::kReceiver: {
      auto receiver = OpenReceiver(name);
      if (receiver->receiver_bit() == 0 || !test_support::SetReady(arguments.at(0))) return 91;
      for (;;) transport::recv(receiver.get(), kChildWaitMs);
    }
    case Role::kForcingSender: {
      // Its own reader takes every message before the next is sent, so that only the receiver
      // that never reads is ever behind when the ring fills.
      auto sender = Open(name);
      auto never_reads = OpenReceiver(name);
      auto reader = OpenReceiver(name);
      sender->connect_sender();
      if (!test_support::SetReady(arguments.at(0))) return 91;
      for (int i = 0;; ++i) {
        const std::string text = Numbered('c', i, false);
        transport::send(sender.get(), text.data(), text.size(), 1);
        transport::recv(reader.get(), kChildWaitMs);
      }
    }
    case Role::kSender: {
      auto sender = Open(name);
      sender->connect_sender();
      if (!test_support::SetReady(arguments.at(0))) return 91;
      const std::string text = Numbered('c', 0, long_message);
      transport::send(sender.get(), text.data(), text.size(), kChildWaitMs);
      return 92;  // never gets here: the step comes first
    }
  }
  return 93;
}

// --- the test -------------------------------------------------------------------------------

struct Case {
  protocol_step step;
  const char* name;
  Role role;
  bool long_messages;  // the traffic goes through chunks
};

// Every step of the protocol. The child's messages are long where its step is on the chunk
// path; the parent's are long wherever a receiving child holds claims on chunks.
const Case kCases[] = {
    {protocol_step::push_claim, "push_claim", Role::kSender, false},
    {protocol_step::push_cursor, "push_cursor", Role::kSender, false},
    {protocol_step::push_mark, "push_mark", Role::kSender, false},
    {protocol_step::push_commit, "push_commit", Role::kSender, false},
    {protocol_step::force_drop, "force_drop", Role::kForcingSender, false},
    {protocol_step::force_claim, "force_claim", Role::kForcingSender, false},
    {protocol_step::force_cursor, "force_cursor", Role::kForcingSender, false},
    {protocol_step::force_mark, "force_mark", Role::kForcingSender, false},
    {protocol_step::force_commit, "force_commit", Role::kForcingSender, false},
    {protocol_step::pop_read, "pop_read", Role::kReceiver, true},
    {protocol_step::pop_release, "pop_release", Role::kReceiver, true},
    {protocol_step::chunk_take, "chunk_take", Role::kSender, true},
    {protocol_step::send_chunk, "send_chunk", Role::kSender, true},
    {protocol_step::recv_chunk, "recv_chunk", Role::kReceiver, true},
    {protocol_step::chunk_drop, "chunk_drop", Role::kReceiver, true},
    {protocol_step::chunk_return, "chunk_return", Role::kReceiver, true},
    {protocol_step::chunk_emptied, "chunk_emptied", Role::kReceiver, true},
};

class KillPointTest : public ::testing::Test {
 protected:
  // An orphaned chunk is put back by the second sweep that finds it.
  os::Seam<transport::time_bounds>::Override bounds_{
      transport::bounds(),
      {.stalled_slot_ms = 20, .word_lock_takeover_ms = 50, .orphan_chunk_ms = 0}};
};

TEST_F(KillPointTest, TheOthersCarryOnPastAPartyStoppedOrKilledAtEachStep) {
  // Maps the pool here, so that its claimed chunks can be counted from the start.
  ASSERT_NE(transport::chunk_storages(kChunkSize), nullptr);
  constexpr int kMessages = 300;  // more than a ring: the whole ring is used again
  for (const Case& c : kCases) {
    for (const bool kill : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (kill ? ", killed" : ", left stopped"));
      test_support::ReportCapture reports;
      const std::string name = test_support::UniqueName("kp");
      const bool child_receives = c.role == Role::kReceiver;
      // Connected once the child reached its step where the child reads: a receiving child must
      // be the last to read, and a forcing one must find only its own receivers behind.
      const bool connect_late = c.role != Role::kSender;
      auto sender = Open(name);
      sender->connect_sender();
      auto receiver = Open(name);
      if (!connect_late) {
        ASSERT_TRUE(receiver->connect_receiver());
      }
      const int claimed_before = transport::chunks_claimed(kChunkSize);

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
      if (!connect_late) receiving = std::thread(receive);

      const std::string stopped = test_support::UniqueLocalName("stopped");
      auto stopped_signal = os::NamedEvent::Create(os::Utf8ToUtf16(stopped), false, false,
                                                   os::ObjectSecurity::kOpenToAll);
      auto child = test_support::StartAndAwaitReady(
          "stop_before_step",
          {name, std::to_string(static_cast<int>(c.step)), std::to_string(static_cast<int>(c.role)),
           c.long_messages ? "1" : "0", stopped});
      ASSERT_TRUE(child.ready) << "child: " << child.process.Wait(0).value_or(999);
      if (child_receives) {
        // Asleep in its wait, so that the message wakes it there: it then takes its steps under
        // the waiter's mutex, where a stopped receiver must not stop the others.
        ASSERT_TRUE(channel_test::Eventually(
            [&] { return receiver->read_waiter().condition().waiting() == 1; }));
        const std::string wake = Numbered('w', 0, c.long_messages);
        EXPECT_TRUE(transport::send(sender.get(), wake.data(), wake.size(), 50));
      }
      ASSERT_TRUE(stopped_signal.object.Wait(kChildWaitMs).signaled())
          << "claimed chunks: " << claimed_before
          << ", child: " << child.process.Wait(0).value_or(999);
      if (kill) {
        ASSERT_TRUE(child.process.Kill());
      }
      if (connect_late) {
        ASSERT_TRUE(receiver->connect_receiver());
        receiving = std::thread(receive);
      }

      // The IPC layer's slot wait: a stopped child is dropped after it, while this process's
      // own receiver, descheduled for a while on a loaded machine, is not taken for a slow one
      // (with 50 ms it was, now and then, and every later send failed).
      for (int i = 0; i < kMessages; ++i) {
        const std::string text = Numbered('p', i, c.long_messages);
        EXPECT_TRUE(transport::send(sender.get(), text.data(), text.size(), 200)) << i;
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
      int last = -1;
      for (const std::string& text : child_got) {
        const int n = std::atoi(text.c_str() + 1);
        EXPECT_GT(n, last) << text;
        EXPECT_EQ(text, Numbered('c', n, c.long_messages));
        last = n;
      }
      // Once the child is gone, whatever it held of the pool comes back, and nothing else.
      transport::reclaim_chunks();
      transport::reclaim_chunks();
      EXPECT_EQ(transport::chunks_claimed(kChunkSize), claimed_before) << reported;
    }
  }
}

}  // namespace
