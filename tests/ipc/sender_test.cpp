/*
 * Tests SendIpc, which checks the target id and whether the IPC layer is running, sends a packet
 * through the transport to the target client's channel, and counts the attempt in the quality
 * monitor's send table. Whether a target is tried at all, and whether the attempt is counted,
 * depends on that client's ipc-inited named mutex. A peer child process serves as a real receiver,
 * and a second child traces, per thread, the wait each send hands the transport.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "common/ipc/core/base/sender.h"
#include "ipc_test_support.h"
#include "os/paths.h"
#include "os/text.h"
#include "test_support.h"

namespace ipc {
namespace {

using ipc_test::PeerProcess;
using ipc_test::ReportCapture;
using nlohmann::json;

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { IpcContext::Instance().InitIpc(); }
  void TearDown() override { IpcContext::Instance().UninitIpc(false); }

  // Send record from the launcher to the target for msg_id, or nullopt when no attempt was
  // counted.
  static std::optional<IpcSendRecord> Counted(IpcClientId to, std::int32_t msg_id) {
    const auto table = IpcContext::Instance().quality_monitor()->SendTable();
    const auto found = table.find(IpcStatKey{kClientLauncher, to, msg_id});
    if (found == table.end()) return std::nullopt;
    return found->second;
  }

  ReportCapture reports_;
};

TEST_F(SenderTest, UnknownTargetIsRefusedBeforeTheTransport) {
  // The sender does not know client 110007: the send is refused with one report and no transport
  // call.
  EXPECT_FALSE(SendIpc(std::make_shared<IpcPacket>(110007, 32001, json()), true));
  const auto all = reports_.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].text, "client_name error!");
  EXPECT_EQ(all[0].level, 2);
  EXPECT_EQ(all[0].module, "src/common/ipc/core/base/sender");
}

TEST_F(SenderTest, AnnouncedTargetsWithoutTheirMutexAreNotTried) {
  // For these clients a missing ipc-inited mutex makes the send fail at once, with no channel
  // opened and nothing counted.
  for (const IpcClientId to :
       {kClientEmulator, kClientService, kClientAssistant, kClientVelAppstore}) {
    SCOPED_TRACE(to);
    EXPECT_FALSE(SendIpc(std::make_shared<IpcPacket>(to, 32002, json()), true));
    EXPECT_FALSE(Counted(to, 32002));
  }
  // Not even a channel was opened: the transport said nothing.
  EXPECT_TRUE(reports_.All().empty());
}

TEST_F(SenderTest, OtherTargetsAreTriedWithoutTheirMutex) {
  // The updater is tried even without its mutex, and the transport reports that nobody received.
  EXPECT_FALSE(SendIpc(std::make_shared<IpcPacket>(kClientUpdate, 32003, json()), true));
  EXPECT_EQ(reports_.Containing("there is no receiver").size(), 1u);
  EXPECT_FALSE(Counted(kClientUpdate, 32003));  // no ipc-inited mutex, no statistics

  // With the target's mutex present the failed attempt counts.
  auto announced = os::NamedMutex::Create(Utf8ToWide(MakeIpcInitedMutexName(kClientUpdate, true)),
                                          false, os::ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(announced.ok());
  EXPECT_FALSE(SendIpc(std::make_shared<IpcPacket>(kClientUpdate, 32003, json()), true));
  ASSERT_TRUE(Counted(kClientUpdate, 32003));
  // Counted as one attempt without success.
  EXPECT_EQ(Counted(kClientUpdate, 32003)->total, 1u);
  EXPECT_EQ(Counted(kClientUpdate, 32003)->success, 0u);
}

TEST_F(SenderTest, StoppedIpcRefusesEverySend) {
  // After UninitIpc every send fails before reaching the transport, so nothing is reported.
  IpcContext::Instance().UninitIpc(false);
  EXPECT_FALSE(SendIpc(std::make_shared<IpcPacket>(kClientUpdate, 32004, json()), true));
  EXPECT_TRUE(reports_.All().empty());
}

TEST_F(SenderTest, DeliversToARunningPeerAndRestampsEverySend) {
  // A child process in the emulator role, whose received packets are read back as lines.
  PeerProcess peer({"--role", "emulator", "--launch-result", "none"});
  ASSERT_TRUE(peer.WaitReady());
  const auto packet = std::make_shared<IpcPacket>(kClientEmulator, 32005, json{{"k", "v"}});
  ASSERT_TRUE(SendIpc(packet, true));
  // SendIpc stamps the packet it is given, so the shared packet holds the first send's time.
  const std::uint64_t first_stamp = *packet->send_time_us;
  ASSERT_TRUE(SendIpc(packet, true));
  // The second send stamps it again, later.
  EXPECT_GT(*packet->send_time_us, first_stamp);

  const auto got = peer.WaitForLines(PeerProcess::Packet(32005), 2);
  ASSERT_EQ(got.size(), 2u);
  // Both copies share the unique id; only the send time differs.
  EXPECT_EQ(got[0]["packet"]["unique_id"], got[1]["packet"]["unique_id"]);
  EXPECT_NE(got[0]["packet"]["send_time_us"], got[1]["packet"]["send_time_us"]);
  EXPECT_EQ(got[0]["packet"]["data"], (json{{"k", "v"}}));
  EXPECT_EQ(got[0]["packet"]["from"], kClientLauncher);
  // Both sends are counted as attempts and as successes.
  EXPECT_EQ(Counted(kClientEmulator, 32005)->total, 2u);
  EXPECT_EQ(Counted(kClientEmulator, 32005)->success, 2u);
}

TEST_F(SenderTest, InvalidUtf8ThrowsAndSendsNothing) {
  // With the mutex present the send would otherwise go ahead.
  auto announced = os::NamedMutex::Create(Utf8ToWide(MakeIpcInitedMutexName(kClientUpdate, true)),
                                          false, os::ObjectSecurity::kOpenToAll);
  // 0xFF alone is not valid UTF-8, and nlohmann::json throws type_error when it serialises such a
  // string.
  const auto packet = std::make_shared<IpcPacket>(kClientUpdate, 32006, json(std::string("\xFF")));
  EXPECT_THROW(SendIpc(packet, true), json::type_error);
  // The throw comes before the attempt is counted.
  EXPECT_FALSE(Counted(kClientUpdate, 32006));
}

// The slot wait every send hands the transport, from the thread that ran the first InitIpc and
// from others, before and after the IPC layer was restarted by another thread. Argument 0: the
// file that gets the waits seen, one "<thread>:<ms>" per send, in order.
VELMORA_TEST_CHILD(slot_waits) {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::string current = "main";
  const os::Seam<IpcChannel::SendObserver>::Override observe{
      IpcChannel::SendObserverSeam(), [&](bool forced, std::uint32_t timeout_ms) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(current + ":" + std::to_string(timeout_ms) + (forced ? "" : "(try)"));
      }};
  // No receiver on the updater's channel: each send reaches the transport and fails there.
  const auto send = [&](const std::string& thread) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      current = thread;
    }
    SendIpc(std::make_shared<IpcPacket>(kClientUpdate, 32007, json()), true);
  };
  // Runs the work on a new thread and waits for it to end.
  const auto on_other_thread = [](const auto& work) { std::thread(work).join(); };

  IpcContext& context = IpcContext::Instance();
  context.InitIpc();
  send("main");
  on_other_thread([&] { send("other"); });
  context.UninitIpc(false);
  // The owner is read once, at the first send: a later InitIpc elsewhere does not move it.
  on_other_thread([&] {
    context.InitIpc();
    send("restarter");
    context.UninitIpc(false);
  });
  context.InitIpc();
  send("main");
  context.UninitIpc(false);

  // Writes the trace; an exit code of 1 tells the parent that writing failed.
  std::ofstream out(arguments.at(0), std::ios::binary);
  for (const auto& line : seen) out << line << "\n";
  return out ? 0 : 1;
}

// Runs in a child process, since the owning thread is fixed at a process's first send and other
// tests in this process may already have sent.
TEST(SenderSlotWait, TenMillisecondsOnTheInitialisingThreadTwoHundredElsewhere) {
  test_support::TempFolder temp;
  const std::u16string file = os::PathJoin(temp.path(), u"waits.txt");
  auto child = test_support::SpawnChild("slot_waits", {os::Utf16ToUtf8(file)});
  ASSERT_TRUE(child);
  ASSERT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  // 10 ms only on the thread that ran the first InitIpc and 200 ms elsewhere, even on a thread
  // that restarted the layer; no "(try)" appears, so every send was forced.
  EXPECT_EQ(test_support::ReadFileBytes(file), "main:10\nother:200\nrestarter:200\nmain:10\n");
}

}  // namespace
}  // namespace ipc
