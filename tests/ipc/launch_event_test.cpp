#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/ipc_launch_event_helper.h"
#include "ipc_test_support.h"
#include "os/object_names.h"
#include "os/paths.h"
#include "os/text.h"
#include "test_support.h"

namespace ipc {
namespace {

using ipc_test::PeerProcess;
using nlohmann::json;

// The launcher's side in a process of its own, so that its log can be read: argument 0 is the
// trace id ("-" for none), argument 1 the result wait in milliseconds, an optional argument 2
// "log-sends" logs "[test] send" for every message handed to the transport. Pauses between
// attempts are logged instead of taken. Exit code 0 when the launch was confirmed, 1 otherwise.
VELMORA_TEST_CHILD(send_and_wait) {
  Logger::Instance().Open("launcher", std::ios_base::app);
  IpcChannel::SendObserver log_send;
  if (arguments.size() > 2 && arguments[2] == "log-sends") {
    log_send = [](bool, std::uint32_t) { LOG("[test] send"); };
  }
  const os::Seam<IpcChannel::SendObserver>::Override observe{IpcChannel::SendObserverSeam(),
                                                             std::move(log_send)};
  IpcContext::Instance().InitIpc();
  AppLaunchInfo info;
  info.pkg_name = "com.example.game";
  if (arguments.at(0) != "-") info.client_trace_id = arguments.at(0);
  LaunchWaitTimings timings;
  timings.result_wait_ms = static_cast<std::uint32_t>(std::stoul(arguments.at(1)));
  timings.pause = [](std::uint32_t ms) { LOG("[test] pause {}", ms); };
  const bool confirmed = IpcSendAndWaitEvent(info, timings);
  Logger::Instance().Close();
  IpcContext::Instance().UninitIpc(false);
  return confirmed ? 0 : 1;
}

struct LauncherRun {
  std::uint32_t exit_code = 99;
  std::vector<std::string> lines;  // messages of the log lines, without their prefix

  std::size_t Count(const std::string& message) const {
    std::size_t count = 0;
    for (const auto& line : lines) count += line == message ? 1 : 0;
    return count;
  }
};

LauncherRun RunLauncherSide(const std::string& trace_id, std::uint32_t wait_ms,
                            bool log_sends = false) {
  test_support::TempFolder temp;
  std::vector<std::string> arguments{trace_id, std::to_string(wait_ms)};
  if (log_sends) arguments.push_back("log-sends");
  auto child = test_support::SpawnChild("send_and_wait", arguments,
                                        test_support::ScopedTempEnvironment::For(temp.path()));
  LauncherRun run;
  if (!child) return run;
  run.exit_code = child->Wait(os::ChildProcess::kInfinite).value_or(98);
  std::istringstream log(test_support::ReadFileBytes(os::PathJoin(
      os::PathJoin(os::PathJoin(temp.path(), u"Quorlen"), u"Velmora"), u"launcher.log")));
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find("]: ");
    if (at != std::string::npos) run.lines.push_back(line.substr(at + 3));
  }
  return run;
}

std::vector<json> Packets(const PeerProcess& peer, std::int32_t msg_id) {
  std::vector<json> packets;
  for (const auto& line : peer.Lines()) {
    if (line.value("event", "") == "packet" && line["packet"]["msg_id"] == msg_id) {
      packets.push_back(line["packet"]);
    }
  }
  return packets;
}

TEST(LaunchEvents, EmulatorConfirmsTheLaunch) {
  PeerProcess emulator({"--role", "emulator", "--launch-result", "success"});
  ASSERT_TRUE(emulator.WaitReady());
  const std::string trace_id = test_support::UniqueName("1733793600123_trace");
  const LauncherRun run = RunLauncherSide(trace_id, 10'000);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.Count("Waiting for launch completion, trace_id: " + trace_id), 1u);
  EXPECT_EQ(run.Count("Launch completed successfully, trace_id: " + trace_id), 1u);
  const auto signalled = emulator.WaitForLine(PeerProcess::Event("signalled"));
  ASSERT_TRUE(signalled);
  EXPECT_EQ((*signalled)["error"], 0);
  const auto packets = Packets(emulator, 20001);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0]["from"], 110009);
  EXPECT_EQ(packets[0]["to"], 110002);
  EXPECT_EQ(packets[0]["to_process_id"], 0);
  EXPECT_EQ(packets[0]["data"]["pkg_name"], "com.example.game");
  EXPECT_EQ(packets[0]["data"]["client_trace_id"], trace_id);
}

TEST(LaunchEvents, EmulatorReportsFailure) {
  PeerProcess emulator({"--role", "emulator", "--launch-result", "failure"});
  ASSERT_TRUE(emulator.WaitReady());
  const std::string trace_id = test_support::UniqueName("trace");
  const LauncherRun run = RunLauncherSide(trace_id, 10'000);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.Count("Launch failed (receiver reported failure), trace_id: " + trace_id), 1u);
}

TEST(LaunchEvents, SilentEmulatorTimesOutWithoutASecondSend) {
  PeerProcess emulator({"--role", "emulator", "--launch-result", "none"});
  ASSERT_TRUE(emulator.WaitReady());
  const std::string trace_id = test_support::UniqueName("trace");
  const LauncherRun run = RunLauncherSide(trace_id, 50);  // the 10 s wait, shortened
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.Count("Wait timeout (receiver not responding), trace_id: " + trace_id), 1u);
  ASSERT_EQ(emulator.Stop(), 0u);  // every packet it took is printed by now
  EXPECT_EQ(Packets(emulator, 20001).size(), 1u);
}

TEST(LaunchEvents, NoEmulatorMeansThreeSendsOnePauseApart) {
  const std::string trace_id = test_support::UniqueName("trace");
  const LauncherRun run = RunLauncherSide(trace_id, 10'000);
  EXPECT_EQ(run.exit_code, 1u);
  const std::vector<std::string> expected{"Send ipc failed.",
                                          "[test] pause 1000",
                                          "Send ipc failed.",
                                          "[test] pause 1000",
                                          "Send ipc failed.",
                                          "[test] pause 1000",
                                          "Send ipc failed after retries."};
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.Count("Waiting for launch completion, trace_id: " + trace_id), 0u);
}

TEST(LaunchEvents, WithoutTraceIdTheRequestGoesOutOnce) {
  PeerProcess emulator({"--role", "emulator", "--launch-result", "success"});
  ASSERT_TRUE(emulator.WaitReady());
  const LauncherRun run = RunLauncherSide("-", 10'000);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.Count("client_trace_id is empty, sending IPC without event waiting."), 1u);
  EXPECT_EQ(run.Count("Send ipc failed (no trace_id)."), 0u);
  ASSERT_EQ(emulator.Stop(), 0u);
  ASSERT_EQ(Packets(emulator, 20001).size(), 1u);
  EXPECT_FALSE(Packets(emulator, 20001)[0]["data"].contains("client_trace_id"));
  // Nothing to signal: no event pair was made.
  EXPECT_FALSE(emulator.WaitForLine(PeerProcess::Event("signalled"), std::chrono::milliseconds(0)));
}

TEST(LaunchEvents, WithoutTraceIdAndEmulatorThreeAttemptsEachFollowedByAPause) {
  const LauncherRun run = RunLauncherSide("-", 10'000);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.Count("Send ipc failed (no trace_id)."), 3u);
  EXPECT_EQ(run.Count("[test] pause 1000"), 3u);
}

// Makes creating the event `name` fail the way the system lets a test: Windows refuses an event
// whose name a mutex holds; where each kind has names of its own, a folder in the place of the
// event's file is refused.
class BlockedEventName {
 public:
  explicit BlockedEventName(const std::u16string& name) {
    mutex_ = std::move(os::NamedMutex::Create(name, false, os::ObjectSecurity::kDefault).object);
    auto event = os::NamedEvent::Create(name, true, false, os::ObjectSecurity::kDefault);
    if (!event.ok()) {
      error_ = event.error;
      return;
    }
    event.object = os::NamedEvent();
    const char* objects = std::getenv("VELMORA_OBJECT_DIR");
    if (objects == nullptr) return;
    folder_ = std::filesystem::path(objects) / "global" /
              os::LocateObject(os::ObjectKind::kEvent, name).file_name;
    std::error_code ignored;
    std::filesystem::remove(*folder_, ignored);
    std::filesystem::create_directory(*folder_, ignored);
    auto refused = os::NamedEvent::Create(name, true, false, os::ObjectSecurity::kDefault);
    if (!refused.ok()) error_ = refused.error;
  }
  ~BlockedEventName() {
    std::error_code ignored;
    if (folder_) std::filesystem::remove(*folder_, ignored);
  }
  // What creating the event fails with now, or nothing when it could not be blocked.
  std::optional<std::uint32_t> error() const { return error_; }

 private:
  os::NamedMutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::uint32_t> error_;
};

TEST(LaunchEvents, AnEventThatCannotBeCreatedSendsNothing) {
  // A running emulator would take the request, so only the event decides.
  PeerProcess emulator({"--role", "emulator", "--launch-result", "success"});
  ASSERT_TRUE(emulator.WaitReady());
  for (const std::u16string_view prefix : {kLaunchSuccessEventPrefix, kLaunchFailureEventPrefix}) {
    SCOPED_TRACE(os::Utf16ToUtf8(prefix));
    const std::string trace_id = test_support::UniqueName("unmade");
    const BlockedEventName blocked(std::u16string(prefix) + os::Utf8ToUtf16(trace_id));
    ASSERT_TRUE(blocked.error());
    ASSERT_NE(*blocked.error(), 0u);
    const LauncherRun run = RunLauncherSide(trace_id, 10'000, true);
    EXPECT_EQ(run.exit_code, 1u);
    // The error read after the second creation, which only names it when that one failed.
    const std::vector<std::string> expected{
        "CreateEvent failed, error: " +
        std::to_string(prefix == kLaunchFailureEventPrefix ? *blocked.error() : 0u)};
    EXPECT_EQ(run.lines, expected);
  }
}

TEST(LaunchEvents, StalePairWithBothEventsSetReadsAsSuccess) {
  const std::string trace_id = test_support::UniqueName("stale");
  const LaunchEventPair pair = CreateLaunchEventPair(trace_id);
  ASSERT_TRUE(pair.ok);
  ASSERT_EQ(pair.failure.Set(), 0u);
  ASSERT_EQ(pair.success.Set(), 0u);
  EXPECT_TRUE(WaitForLaunchResult(pair, trace_id, 0));
  // A second pair with the same trace id opens the same events.
  const LaunchEventPair again = CreateLaunchEventPair(trace_id);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.success.Wait(0).status, os::WaitStatus::kSignaled);
}

}  // namespace
}  // namespace ipc
