/*
 * Tests the receive path of the IPC layer: text written to this process's launcher channel is
 * parsed, filtered by target client, target process and sending process, counted in the quality
 * monitor's receive table, then handed to the handler registered for its message id, to a
 * fallback, or reported when neither exists. PacketSink collects what reaches a message id's
 * handler, ReportCapture collects the reports, and Received reads the receive count for an id.
 * Tests that register handlers or a fallback on the shared singleton undo it before they end,
 * since it outlives each test.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/core/base/handler.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "ipc_test_support.h"
#include "os/process_info.h"

namespace ipc {
namespace {

using ipc_test::PacketSink;
using ipc_test::ReportCapture;
using nlohmann::json;

// This test program as the launcher, receiving on its own channel; packets come from a second
// channel object of the same process, which the transport delivers like any other sender's.
class ReceiverTest : public ::testing::Test {
 protected:
  // Each test starts the IPC layer afresh and stops it again, draining its threads.
  void SetUp() override { IpcContext::Instance().InitIpc(); }
  void TearDown() override { IpcContext::Instance().UninitIpc(false); }

  // Writes the packet's text straight to the launcher channel of the context's namespace.
  static bool Deliver(const IpcPacket& packet) {
    return ipc_test::SendRaw("VelLauncher", IpcContext::Instance().global(), packet.ToText());
  }
  // A packet from another process of the emulator client to this process.
  static IpcPacket FromPeer(std::int32_t msg_id) {
    IpcPacket packet(kClientEmulator, kClientLauncher, msg_id, json{{"n", msg_id}});
    packet.from_process_id = os::CurrentProcessId() + 1;
    return packet;
  }
  // Receive count from the emulator to the launcher for msg_id, read from a copy of the table; 0
  // when the key was never counted.
  static std::uint64_t Received(std::int32_t msg_id) {
    const auto table = IpcContext::Instance().quality_monitor()->RecvTable();
    const auto found = table.find(IpcStatKey{kClientEmulator, kClientLauncher, msg_id});
    return found == table.end() ? 0 : found->second.total;
  }

  ReportCapture reports_;
};

TEST_F(ReceiverTest, FiltersRejectWithOneReportLine) {
  const std::uint64_t own_pid = os::CurrentProcessId();
  // Each case changes one field so that exactly one filter rejects the packet.
  struct Case {
    const char* reason;
    void (*change)(IpcPacket&, std::uint64_t own_pid);
  } cases[] = {
      {"Target client not matched.", [](IpcPacket& p, std::uint64_t) { p.to = kClientService; }},
      {"Target pid not matched.",
       [](IpcPacket& p, std::uint64_t pid) { p.to_process_id = pid + 7; }},
      {"Skip self ipc message.", [](IpcPacket& p, std::uint64_t pid) { p.from_process_id = pid; }},
  };
  // The handler for 31001 should receive none of the rejected packets.
  PacketSink sink(31001);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    IpcPacket packet = FromPeer(31001);
    c.change(packet, own_pid);
    ASSERT_TRUE(Deliver(packet));
    ASSERT_TRUE(reports_.WaitFor(c.reason));
    const auto found = reports_.Containing(c.reason);
    ASSERT_EQ(found.size(), 1u);
    // Level 1, from the handler module.
    EXPECT_EQ(found[0].level, 1);
    EXPECT_EQ(found[0].module, "src/common/ipc/core/base/handler");
    // The [PKT] part shows the packet as the receiver parsed it, so the expected text goes through
    // the same parse and re-serialisation.
    const IpcPacket parsed = json::parse(packet.ToText()).get<IpcPacket>();
    EXPECT_EQ(found[0].text, std::string("message was filtered.[Reason]") + c.reason + "[PKT]" +
                                 parsed.ToText() + "[CT]110009[PID]" + std::to_string(own_pid) +
                                 "[MsgId] 31001[Id] " + *packet.unique_id);
  }
  EXPECT_TRUE(sink.Packets().empty());
}

// A report holds 2047 bytes: of a long packet it shows the start of the text, cut inside the data
// or, for a shorter one, after it, the same bytes as the whole text would give.
TEST_F(ReceiverTest, AFilterReportOfALongPacketShowsTheStartOfItsText) {
  const std::uint64_t own_pid = os::CurrentProcessId();
  struct Case {
    const char* marker;
    std::size_t euros;  // three bytes each
  } cases[] = {{"cut-in-data", 30'000}, {"cut-after-data", 600}, {"whole", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    IpcPacket packet = FromPeer(31004);
    packet.to = kClientService;
    std::string euros;
    for (std::size_t i = 0; i < c.euros; ++i) euros += "\u20ac";
    packet.data = json{{"marker", c.marker}, {"text", euros}, {"list", json::array({1, 2, 3})}};
    ASSERT_TRUE(Deliver(packet));
    ASSERT_TRUE(reports_.WaitFor(c.marker));
    const auto found = reports_.Containing(c.marker);
    ASSERT_EQ(found.size(), 1u);
    const std::string whole = "message was filtered.[Reason]Target client not matched.[PKT]" +
                              packet.ToText() + "[CT]110009[PID]" + std::to_string(own_pid) +
                              "[MsgId] 31004[Id] " + *packet.unique_id;
    // Compared byte for byte, so the expected text may end inside a three-byte character.
    EXPECT_EQ(found[0].text, whole.substr(0, 2047));
  }
}

TEST_F(ReceiverTest, AcceptedPacketsReachTheirHandler) {
  PacketSink sink(31002);
  // Four packets that each pass the filters: no target process, this process as target, sent by
  // this process but marked handle_self_ipc, and an empty response channel.
  IpcPacket any_process = FromPeer(31002);
  IpcPacket this_process = FromPeer(31002);
  this_process.to_process_id = os::CurrentProcessId();
  IpcPacket own_but_asked = FromPeer(31002);
  own_but_asked.from_process_id = os::CurrentProcessId();
  own_but_asked.handle_self_ipc = true;
  IpcPacket empty_response_channel = FromPeer(31002);
  empty_response_channel.response_channel = "";
  for (const auto* packet :
       {&any_process, &this_process, &own_but_asked, &empty_response_channel}) {
    ASSERT_TRUE(Deliver(*packet));
  }
  ASSERT_TRUE(sink.WaitForCount(4));
  // Handling runs on separate threads, so the ids are compared as a set, not in order.
  std::set<std::string> ids;
  for (const auto& packet : sink.Packets()) ids.insert(packet->unique_id.value_or(""));
  EXPECT_EQ(ids,
            (std::set<std::string>{*any_process.unique_id, *this_process.unique_id,
                                   *own_but_asked.unique_id, *empty_response_channel.unique_id}));
  // All four were counted.
  EXPECT_EQ(Received(31002), 4u);
  EXPECT_TRUE(reports_.Containing("message was filtered").empty());
}

TEST_F(ReceiverTest, UnknownMessageIsReportedButCounted) {
  const IpcPacket packet = FromPeer(31003);
  ASSERT_TRUE(Deliver(packet));
  // A packet with no handler is reported at level 2 and is still counted.
  const std::string expected = "message handler not found.[MsgId]31003[Id]" + *packet.unique_id;
  ASSERT_TRUE(reports_.WaitFor(expected));
  EXPECT_EQ(reports_.Containing(expected)[0].level, 2);
  EXPECT_EQ(Received(31003), 1u);
}

TEST_F(ReceiverTest, FallbackTakesWhatHasNoHandlerOfItsOwn) {
  // 31007 has a handler of its own, so only 31008 should reach the fallback.
  PacketSink own(31007);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::int32_t> fallen_back;
  // The fallback records each packet's id and accepts it; its dispatcher runs the task at once on
  // the calling thread.
  IpcContext::Instance().msg_handler()->SetFallback(
      [&](const IpcPacketPtr& packet) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          fallen_back.push_back(packet->msg_id);
        }
        done.notify_all();
        return true;
      },
      [](const IpcPacketPtr&, IpcTask task) { task(); });
  ASSERT_TRUE(Deliver(FromPeer(31007)));
  ASSERT_TRUE(Deliver(FromPeer(31008)));
  ASSERT_TRUE(own.WaitForCount(1));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(
        done.wait_for(lock, std::chrono::seconds(20), [&] { return !fallen_back.empty(); }));
    EXPECT_EQ(fallen_back, std::vector<std::int32_t>{31008});
  }
  IpcContext::Instance().UninitIpc(false);  // every handling is over
  // Clears the fallback on the singleton so later tests see unknown ids reported again.
  IpcContext::Instance().msg_handler()->SetFallback(nullptr);
  // A packet taken by the fallback leaves no "not found" report.
  EXPECT_TRUE(reports_.Containing("message handler not found").empty());
}

TEST_F(ReceiverTest, HandlerThatFailsIsReported) {
  // With false, this sink's handler returns false.
  PacketSink sink(31004, false);
  const IpcPacket packet = FromPeer(31004);
  ASSERT_TRUE(Deliver(packet));
  ASSERT_TRUE(
      reports_.WaitFor("handle function return false.[MsgId]31004[Id]" + *packet.unique_id));
}

TEST_F(ReceiverTest, MalformedTextIsDroppedAndTheNextPacketStillArrives) {
  PacketSink sink(31005);
  const std::string global = IpcContext::Instance().global() ? "global" : "local";
  // Neither text parses into a packet: the first is not JSON, and the second is JSON holding only
  // from, to and msg_id.
  ASSERT_TRUE(ipc_test::SendRaw("VelLauncher", IpcContext::Instance().global(), "not json"));
  ASSERT_TRUE(ipc_test::SendRaw("VelLauncher", IpcContext::Instance().global(),
                                R"({"from":110002,"to":110009,"msg_id":31005})"));
  // Two parse failures, each reported at level 1 by the receiver module.
  ASSERT_TRUE(reports_.WaitFor("parse ipc json failed, [data]: ", 2));
  for (const auto& report : reports_.Containing("parse ipc json failed")) {
    EXPECT_EQ(report.level, 1);
    EXPECT_EQ(report.module, "src/common/ipc/core/base/receiver");
  }
  // Text that did not parse is not counted.
  EXPECT_EQ(Received(31005), 0u);
  // The channel still delivers after the bad texts.
  ASSERT_TRUE(Deliver(FromPeer(31005)));
  ASSERT_TRUE(sink.WaitForCount(1));
  EXPECT_EQ(Received(31005), 1u);
}

TEST_F(ReceiverTest, DispatcherDecidesWhereTheHandlingRuns) {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> seen;
  // The dispatcher gets the packet and a task; the handler runs only when the dispatcher calls
  // that task.
  IpcContext::Instance().msg_handler()->Register(
      31006,
      [&](const IpcPacketPtr&) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back("handler");
        return true;
      },
      [&](const IpcPacketPtr& packet, IpcTask task) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back("dispatcher " + std::to_string(packet->msg_id));
        }
        // Runs the handler here, before notifying, so both entries are in seen when the waiting
        // test wakes.
        task();
        done.notify_all();
      });
  ASSERT_TRUE(Deliver(FromPeer(31006)));
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() == 2; }));
  // Dispatcher first, handler second.
  EXPECT_EQ(seen, (std::vector<std::string>{"dispatcher 31006", "handler"}));
  lock.unlock();
  // Removes the registration from the singleton.
  IpcContext::Instance().msg_handler()->Unregister(31006);
}

TEST_F(ReceiverTest, WithoutADispatcherEveryPacketGetsAThreadOfItsOwn) {
  // More packets than the handler pool has threads, each held until all of them are being
  // handled at once: only a thread per packet lets that happen.
  constexpr std::size_t kPackets = 10;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    std::size_t running = 0;
    bool released = false;
  };
  const auto state = std::make_shared<State>();
  // The state is shared: the detached threads may still hold it after the test is over.
  IpcContext::Instance().msg_handler()->Register(31007, [state](const IpcPacketPtr&) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->threads.insert(std::this_thread::get_id());
    ++state->running;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->released; });
    --state->running;
    state->changed.notify_all();
    return true;
  });
  for (std::size_t i = 0; i < kPackets; ++i) ASSERT_TRUE(Deliver(FromPeer(31007)));
  std::unique_lock<std::mutex> lock(state->mutex);
  // Only reached if all ten handlers are running at the same time.
  EXPECT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return state->running == kPackets; }));
  // Ten distinct threads, one per packet.
  EXPECT_EQ(state->threads.size(), kPackets);
  // Releases every handler and waits until all have returned before unregistering.
  state->released = true;
  state->changed.notify_all();
  EXPECT_TRUE(
      state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->running == 0; }));
  lock.unlock();
  IpcContext::Instance().msg_handler()->Unregister(31007);
}

}  // namespace
}  // namespace ipc
