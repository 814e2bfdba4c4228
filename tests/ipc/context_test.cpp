#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/process_utils.h"
#include "base/registry.h"
#include "base/text_encoding.h"
#include "common/ipc/core/base/handler.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "common/ipc/core/base/sender.h"
#include "common/ipc/core/base/thread_pool.h"
#include "install/install_context.h"
#include "ipc_test_support.h"
#include "object_test_support.h"
#include "os/paths.h"
#include "os/text.h"
#include "seams.h"
#include "test_support.h"
#include "transport/channel.h"
#include "transport/chunk_storage.h"

namespace ipc {
namespace {

using nlohmann::json;

// Receivers connected to the launcher's channel in this namespace, from the ring itself.
int LauncherReceivers(bool global) {
  const transport::channel_ptr channel(transport::channel_open("VelLauncher", global));
  if (channel->ring() == nullptr) return -1;
  return std::popcount(std::atomic_ref<std::uint32_t>(channel->ring()->connections).load());
}

// "velmora://client/..." of `length` (decimal) characters.
std::string LongUrl(const std::string& length) {
  std::string url = "velmora://client/search?q=";
  url.resize(std::stoul(length), 'v');
  return url;
}

// Argument 0: the namespace ("global" or "local"). Exit code 1 when the launcher's ipc-inited
// mutex is seen there, 0 when not.
VELMORA_TEST_CHILD(sees_launcher) {
  return IsClientIpcInited(kClientLauncher, arguments.at(0) == "global") ? 1 : 0;
}

std::uint32_t SeenFromAnotherProcess(bool global) {
  auto child = test_support::SpawnChild("sees_launcher", {global ? "global" : "local"});
  return child ? child->Wait(os::ChildProcess::kInfinite).value_or(99) : 98;
}

TEST(IpcContext, AnnouncesItselfOnlyWhileInitialised) {
  IpcContext& context = IpcContext::Instance();
  const bool global = IsProcessElevated();
  EXPECT_FALSE(IsClientIpcInited(kClientLauncher, global));
  context.InitIpc();
  EXPECT_EQ(context.self_id(), kClientLauncher);
  EXPECT_EQ(context.global(), global);
  EXPECT_FALSE(context.stopped());
  EXPECT_TRUE(IsClientIpcInited(kClientLauncher, global));
  EXPECT_FALSE(IsClientIpcInited(kClientLauncher, !global));
  EXPECT_EQ(SeenFromAnotherProcess(global), 1u);
  EXPECT_EQ(SeenFromAnotherProcess(!global), 0u);
  context.UninitIpc(false);
  EXPECT_TRUE(context.stopped());
  EXPECT_FALSE(IsClientIpcInited(kClientLauncher, global));
  EXPECT_FALSE(IsClientIpcInited(kClientLauncher, !global));
  EXPECT_EQ(SeenFromAnotherProcess(global), 0u);
}

TEST(IpcContext, SecondInitAndSecondUninitChangeNothing) {
  IpcContext& context = IpcContext::Instance();
  const bool global = IsProcessElevated();
  context.InitIpc();
  context.InitIpc();
  EXPECT_EQ(LauncherReceivers(global), 1);
  context.UninitIpc(false);
  // One mutex handle only: closing it made the mutex go.
  EXPECT_FALSE(IsClientIpcInited(kClientLauncher, global));
  EXPECT_EQ(LauncherReceivers(global), 0);
  context.UninitIpc(false);
  EXPECT_TRUE(context.stopped());
  // And it starts again.
  context.InitIpc();
  EXPECT_EQ(LauncherReceivers(global), 1);
  EXPECT_TRUE(IsClientIpcInited(kClientLauncher, global));
  context.UninitIpc(false);
}

TEST(IpcContext, ShutdownWakesTheReceiveThreadInsteadOfWaitingOutItsReceive) {
  IpcContext& context = IpcContext::Instance();
  IpcReceiver::Timings slow;
  // A receive that would keep the thread for two minutes, and a stop that waits for it only
  // half as long: the thread ends in time only when the stop wakes its receive.
  slow.receive_ms = 120'000;
  slow.thread_stop_ms = 60'000;
  std::vector<bool> ended;
  slow.receive_thread_stopped = [&ended](bool in_time) { ended.push_back(in_time); };
  context.SetReceiverTimings(slow);
  context.InitIpc();
  context.UninitIpc(false);
  context.SetReceiverTimings(IpcReceiver::Timings{});
  EXPECT_EQ(ended, std::vector<bool>{true});
}

// The pools a process of the IPC layer makes, in order, with their thread counts, around its
// first use of the context and two runs of InitIpc and UninitIpc. Argument 0: the file that gets
// one line per pool or step.
VELMORA_TEST_CHILD(pools_made) {
  std::vector<std::string> seen;
  {
    const os::Seam<ThreadPool::CreatedObserver>::Override observe{
        ThreadPool::CreatedObserverSeam(), [&seen](const std::string& name, std::int32_t count) {
          seen.push_back(name + " " + std::to_string(count));
        }};
    IpcContext& context = IpcContext::Instance();
    seen.push_back("init");
    context.InitIpc();
    seen.push_back("uninit");
    context.UninitIpc(false);
    seen.push_back("init");
    context.InitIpc();
    context.UninitIpc(false);
  }
  std::ofstream out(arguments.at(0), std::ios::binary);
  for (const auto& line : seen) out << line << "\n";
  return out ? 0 : 1;
}

TEST(IpcContext, QueryPoolComesWithTheContextAndTheReceiverPoolsWithEveryInit) {
  test_support::TempFolder temp;
  const std::u16string file = os::PathJoin(temp.path(), u"pools.txt");
  auto child = test_support::SpawnChild("pools_made", {os::Utf16ToUtf8(file)});
  ASSERT_TRUE(child);
  ASSERT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  // The first InitIpc finds the query pool there; the second makes it again, since the
  // shutdown before took it.
  EXPECT_EQ(test_support::ReadFileBytes(file),
            "query_pool 4\n"
            "init\ndecode_pool 4\nhandler_pool 8\n"
            "uninit\n"
            "init\nquery_pool 4\ndecode_pool 4\nhandler_pool 8\n");
}

// The statistics a shutdown leaves in the product key. Argument 0 names the steps:
// "init-report" InitIpc, UninitIpc(true); "init-quiet" InitIpc, UninitIpc(false),
// UninitIpc(true); "report-only" UninitIpc(true) alone.
VELMORA_TEST_CHILD(shutdown_statistics) {
  InstallContext::Instance().Init(u"Velmora");
  IpcContext& context = IpcContext::Instance();
  const std::string& steps = arguments.at(0);
  if (steps != "report-only") context.InitIpc();
  if (steps == "init-quiet") context.UninitIpc(false);
  context.UninitIpc(true);
  return 0;
}

class IpcStatisticsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallContext::Instance().Init(u"Velmora");
    key_ = InstallContext::Instance().RegistryKey(ComponentId::kProduct);
    RegistryDeleteValues(key_, {u"ipc_send_analysis_10", u"ipc_recv_analysis_10"});
  }
  std::u16string Stored(std::u16string_view name) {
    return RegistryReadString(kHkeyCurrentUser, key_, name, u"<none>");
  }
  void RunChild(const std::string& steps) {
    auto child = test_support::SpawnChild("shutdown_statistics", {steps});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  }
  std::u16string key_;
};

TEST_F(IpcStatisticsStore, ShutdownWithReportWritesBothValuesEvenWhenIdle) {
  RunChild("init-report");
  EXPECT_EQ(Stored(u"ipc_send_analysis_10"), u"[]");
  EXPECT_EQ(Stored(u"ipc_recv_analysis_10"), u"[]");
}

TEST_F(IpcStatisticsStore, QuietOrUninitialisedShutdownWritesNothing) {
  RunChild("init-quiet");
  RunChild("report-only");
  EXPECT_EQ(Stored(u"ipc_send_analysis_10"), u"<none>");
  EXPECT_EQ(Stored(u"ipc_recv_analysis_10"), u"<none>");
}

// The launcher's way out after delivering a URL: one long packet to the client, then shutdown.
// Arguments: the length of the URL, then an event set when the shutdown starts waiting for the
// client. Exit code 2 when the send failed.
VELMORA_TEST_CHILD(send_url_and_shut_down) {
  test_support::AnnouncingClock::event = arguments.at(1);
  test_support::AnnouncingClock::Start();
  const os::Seam<os::MonotonicClock>::Override clock{transport::storage_clock(),
                                                     &test_support::AnnouncingClock::Read};
  IpcContext& context = IpcContext::Instance();
  context.InitIpc();
  const auto packet = std::make_shared<IpcPacket>(kClientVelAppstore, 10003,
                                                  json{{"content", LongUrl(arguments.at(0))}});
  const bool sent = SendIpc(packet, true);
  test_support::AnnouncingClock::Arm();
  context.UninitIpc(false);
  return sent ? 0 : 2;
}

struct SteppingClock : test_support::TestClock<SteppingClock> {};

// The same on a clock that moves a tenth of a second per reading, from 0 when the packet goes.
// Exit code: the time of the clock's last reading in tenths of a second, plus 100 when the send
// succeeded.
VELMORA_TEST_CHILD(send_url_and_shut_down_on_a_stepping_clock) {
  SteppingClock::step = 100'000'000;  // a tenth of a second per reading
  const os::Seam<os::MonotonicClock>::Override clock{transport::storage_clock(),
                                                     &SteppingClock::Read};
  IpcContext& context = IpcContext::Instance();
  context.InitIpc();
  const auto packet =
      std::make_shared<IpcPacket>(kClientVelAppstore, 10003, json{{"content", LongUrl("2000")}});
  const bool sent = SendIpc(packet, true);
  context.UninitIpc(false);
  const std::int64_t readings = SteppingClock::now.load() / 100'000'000;
  return static_cast<int>((sent ? 100 : 0) + (readings == 0 ? 0 : readings - 1));
}

class IpcShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    announced_ =
        os::NamedMutex::Create(Utf8ToWide(MakeIpcInitedMutexName(kClientVelAppstore, true)), false,
                               os::ObjectSecurity::kOpenToAll)
            .object;
    ASSERT_TRUE(announced_.valid());
  }

  os::NamedMutex announced_;  // the client looks running
  IpcChannel client_{"VelAppstore", true};
};

// The client is connected, but takes its messages only once the launcher is done: exited, or
// waiting for the client. It has never mapped the pool the packet's chunk lies in (no other test
// here sends ~9 KiB).
TEST_F(IpcShutdown, ALongPacketSentJustBeforeShutdownReachesAClientThatReadsAfterwards) {
  ASSERT_TRUE(client_.ConnectReceiver());
  const std::string waiting_name = test_support::UniqueLocalName("waiting");
  auto waiting = os::NamedEvent::Create(Utf8ToWide(waiting_name), false, false,
                                        os::ObjectSecurity::kOpenToAll);
  auto child = test_support::SpawnChild("send_url_and_shut_down", {"9000", waiting_name});
  ASSERT_TRUE(child);
  ASSERT_TRUE(test_support::AwaitExitOrEvent(*child, waiting.object));
  const std::string text = client_.Receive(0);
  ASSERT_FALSE(text.empty()) << "the packet was lost";
  const auto packet = json::parse(text.c_str()).get<IpcPacket>();
  EXPECT_EQ(packet.msg_id, 10003);
  EXPECT_EQ(packet.data.at("content"), LongUrl("9000"));
  EXPECT_EQ(child->Wait(test_support::kChildWaitMs), 0u);
}

TEST_F(IpcShutdown, WaitsForAClientThatNeverReadsNoLongerThanItsBound) {
  ASSERT_TRUE(client_.ConnectReceiver());
  auto child = test_support::SpawnChild("send_url_and_shut_down_on_a_stepping_clock");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(test_support::kChildWaitMs), 100u + IpcContext::kChunkReleaseWaitMs / 100);
}

TEST_F(IpcShutdown, DoesNotWaitWhenNoClientReceives) {
  auto child = test_support::SpawnChild("send_url_and_shut_down_on_a_stepping_clock");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(test_support::kChildWaitMs), 0u) << "the send fails; the clock is not read";
}

os::NamedEvent* stuck_checked = nullptr;
struct StuckClock : test_support::TestClock<StuckClock> {
  // Read once the handler counts as stuck: the shutdown is looking at the stuck workers.
  static void TellWhenStuck() {
    if (now.load() != 0 && stuck_checked != nullptr) stuck_checked->Set();
  }
};

// A client (argument 0, its id) whose handler does not return at shutdown until the event named
// by argument 2 is set; the event named by argument 1 is set when the shutdown looks at the stuck
// handler. The launcher, the assistant and the app store then end the process (exit code 0);
// any other client waits for its handler and goes on (exit code 3 when UninitIpc came back).
VELMORA_TEST_CHILD(stuck_handler) {
  const IpcClientId self = std::stoi(arguments.at(0));
  auto checked = os::NamedEvent::Open(Utf8ToWide(arguments.at(1)));
  auto release = os::NamedEvent::Open(Utf8ToWide(arguments.at(2)));
  if (!checked.ok() || !release.ok()) return 5;
  stuck_checked = &checked.object;
  IpcContext& context = IpcContext::Instance();
  IpcReceiver::Timings timings;
  timings.pool_idle_ms = 50;  // the 5 s idle wait, shortened
  StuckClock::on_read = &StuckClock::TellWhenStuck;
  timings.pool_clock = &StuckClock::Read;
  context.SetReceiverTimings(timings);
  context.InitIpc(self, IsProcessElevated());
  std::promise<void> entered;
  context.msg_handler()->Register(
      34001,
      [&entered, &release](const IpcPacketPtr&) {
        entered.set_value();
        release.object.Wait(os::kInfiniteWait);
        return true;
      },
      [](const IpcPacketPtr&, IpcTask task) { task(); });  // on the handler pool's own thread
  auto packet = std::make_shared<IpcPacket>(self, self, 34001, json());
  packet->handle_self_ipc = true;
  if (!SendIpc(packet, context.global())) return 4;
  entered.get_future().wait();
  StuckClock::now = 6'000'000'000;  // the handler has been busy for 6 s
  context.UninitIpc(false);
  return 3;
}

TEST(IpcContext, StuckHandlerAtShutdownEndsOnlyTheLauncherTheAssistantAndTheAppStore) {
  for (const auto& [client, ends] :
       std::vector<std::pair<IpcClientId, bool>>{{kClientLauncher, true},
                                                 {kClientAssistant, true},
                                                 {kClientVelAppstore, true},
                                                 {kClientEmulator, false},
                                                 {kClientService, false}}) {
    const std::string checked_name = test_support::UniqueName("VelmoraStuckChecked");
    const std::string release_name = test_support::UniqueName("VelmoraStuckRelease");
    auto checked = os::NamedEvent::Create(Utf8ToWide(checked_name), true, false,
                                          os::ObjectSecurity::kOpenToAll);
    auto release = os::NamedEvent::Create(Utf8ToWide(release_name), true, false,
                                          os::ObjectSecurity::kOpenToAll);
    ASSERT_TRUE(checked.ok() && release.ok());
    // The child ends itself with threads still running, which the thread sanitizer would report.
    auto child = test_support::SpawnChild("stuck_handler",
                                          {std::to_string(client), checked_name, release_name},
                                          {{u"TSAN_OPTIONS", u"report_thread_leaks=0"}});
    ASSERT_TRUE(child);
    EXPECT_TRUE(checked.object.Wait(60'000).signaled()) << client;
    // A client that ends itself does so right after that look, with its handler still stuck.
    // Only then is the handler let go, so that whatever the shutdown decided is seen in the exit
    // code; the bounded wait only gives a wrongly ending child the time to end.
    std::optional<std::uint32_t> exit_code = child->Wait(ends ? 60'000 : 1'000);
    release.object.Set();
    if (!exit_code) exit_code = child->Wait(60'000);
    if (!exit_code) child->Kill();
    EXPECT_EQ(exit_code, ends ? 0u : 3u) << client;
  }
}

}  // namespace
}  // namespace ipc
