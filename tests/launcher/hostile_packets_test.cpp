// Packets that any local account can write to a peer's or the launcher's channel, sent as raw
// bytes to real processes: the receiver refuses them with a report, stays within its memory bound,
// and the next well-formed launch still goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "base/process_utils.h"
#include "base/registry.h"
#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "common/ipc/ipc_launch_event_helper.h"
#include "install/install_context.h"
#include "ipc_test_support.h"
#include "launcher/src/boot/initialize.h"
#include "launcher/src/launcher.h"
#include "log_lines.h"
#include "os/append_file.h"
#include "os/named_objects.h"
#include "os/own_process.h"
#include "test_support.h"
#include "transport/utility/log.h"

namespace {

using ipc_test::PeerProcess;
using ipc_test::ToolProcess;
using nlohmann::json;

// How far a receiver's peak resident memory may rise above its peak when it was ready, once it
// has been fed all of the packets below and carried a launch. The peak at ready is left out: under
// Wine most of it is the program's image, which Wine reads whole into memory, debug sections
// included (this test program's 80 MB file puts its launcher at 85 to 97 MB before any packet;
// 23 MB with the debug sections stripped), and it grows with every test added to the program.
// Measured rises: on the Linux build peer 12 to 14 MB, launcher 1 MB; under Wine peer 14 to
// 20 MB, launcher 16 to 20 MB, most of it from decoding the flood. The 4 MiB packet, put together
// before it was refused, added 4 to 5 MB to the launcher under Wine; refused at its first
// fragment, nothing. An unbounded receiver took 270 MB for that packet alone.
constexpr std::uint64_t kPeakRiseBound = std::uint64_t{40} << 20;

// AddressSanitizer keeps freed blocks in quarantine and adds its shadow, so a sanitizer build's
// peak says nothing about the receiver's own bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheProgramsOwn = false;
#else
constexpr bool kPeakIsTheProgramsOwn = true;
#endif

std::string Head(int to) {
  return R"({"from":110002,"to":)" + std::to_string(to) + R"(,"msg_id":2,"data":)";
}

// `levels` nested arrays, unclosed: the parser meets the depth long before the end.
std::string Deep(int to, std::size_t levels) {
  return Head(to) + std::string(levels, '[');
}

// A packet whose data is `count` empty arrays side by side: wide, not deep.
std::string Wide(int to, std::size_t count) {
  std::string text = Head(to) + "[";
  text.reserve(text.size() + count * 3 + 8);
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
  return text + "]}";
}

struct Hostile {
  const char* what;
  std::string bytes;
  const char* report;  // a part of the report it must cause
};

// The widest packet the receiver parses in full: 20,000 empty arrays (40,000 parser events, 60 KB).
// It is addressed to a client other than the receiver, so that the filters refuse it with a
// report of its own.
std::string Widest(int target) {
  return Wide(target == 110002 ? 110003 : 110002, 20'000);
}

std::vector<Hostile> HostilePackets(int target) {
  const std::size_t fits = (ipc::kMaxPacketBytes - 64) / 3;
  return {
      {"800 KB, 400,000 levels deep", Deep(target, 400'000), "packet too large, [size]: "},
      {"120 KB, 60,000 levels deep", Deep(target, 60'000), "nesting deeper than 513 levels"},
      {"32 KB, 16,000 levels deep", Deep(target, 16'000), "nesting deeper than 513 levels"},
      {"4 MiB of empty arrays", Wide(target, (std::size_t{4} << 20) / 3),
       "packet too large, [size]: "},
      {"from 1e300", R"({"from":1e300,"to":)" + std::to_string(target) + R"(,"msg_id":2,"data":0})",
       "parse ipc json failed, [data]: "},
      {"msg_id of 2^40",
       R"({"from":110002,"to":)" + std::to_string(target) + R"(,"msg_id":1099511627776,"data":0})",
       "parse ipc json failed, [data]: "},
      {"256 KiB of empty arrays", Wide(target, fits), "more than 65536 values"},
      {"60 KB of empty arrays", Widest(target), "message was filtered.[Reason]Target client"},
  };
}

// The widest packet that is parsed, many times in a row: every one ends either in the filters'
// report or, when the decoders are behind, in the decode queue's.
constexpr int kFloodCount = 24;

class HostilePacketsTest : public ::testing::Test {
 protected:
  static bool Global() { return IsProcessElevated(); }
};

std::size_t CountReports(const std::vector<json>& lines, const std::string& part) {
  std::size_t count = 0;
  for (const auto& line : lines) {
    if (line.is_object() && line.value("event", "") == "report" &&
        line.value("text", "").find(part) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::function<bool(const json&)> ReportWith(const std::string& part) {
  return [part](const json& line) {
    return line.is_object() && line.value("event", "") == "report" &&
           line.value("text", "").find(part) != std::string::npos;
  };
}

// Sends every hostile packet to `channel` and waits for the report each one must cause, counted
// in the lines of `receiver`; then floods it with the widest packet.
void Attack(ToolProcess& receiver, const std::string& channel, bool global, int target) {
  for (const auto& hostile : HostilePackets(target)) {
    SCOPED_TRACE(hostile.what);
    const std::size_t before = CountReports(receiver.Lines(), hostile.report);
    ASSERT_TRUE(ipc_test::SendRaw(channel, global, hostile.bytes));
    EXPECT_EQ(receiver.WaitForLines(ReportWith(hostile.report), before + 1).size(), before + 1);
  }
  const std::size_t filtered = CountReports(receiver.Lines(), "Target client not matched.");
  const std::string widest = Widest(target);
  for (int i = 0; i < kFloodCount; ++i) ASSERT_TRUE(ipc_test::SendRaw(channel, global, widest));
  const auto ended = [&](const json& line) {
    if (!line.is_object()) return false;
    const std::string text = line.value("text", "");
    return line.value("event", "") == "report" &&
           (text.find("Target client not matched.") != std::string::npos ||
            text.find("decode queue full, [size]: ") != std::string::npos);
  };
  const std::size_t full = CountReports(receiver.Lines(), "decode queue full");
  EXPECT_EQ(receiver.WaitForLines(ended, filtered + full + kFloodCount).size(),
            filtered + full + kFloodCount);
}

// The peaks a receiver wrote when it was ready and at its exit, printed; the rise within the bound.
void ExpectPeakRiseWithinBound(const char* receiver, ToolProcess& process) {
  const auto ready = process.WaitForLine(ToolProcess::Event("ready"));
  const auto exit = process.WaitForLine(ToolProcess::Event("exit"));
  ASSERT_TRUE(ready && exit);
  const std::uint64_t at_ready = (*ready)["peak_rss"].get<std::uint64_t>();
  const std::uint64_t at_exit = (*exit)["peak_rss"].get<std::uint64_t>();
  std::printf("[ %s peak RSS %llu bytes at ready, %llu at exit ]\n", receiver,
              static_cast<unsigned long long>(at_ready), static_cast<unsigned long long>(at_exit));
  EXPECT_GT(at_ready, 0u);
  EXPECT_GE(at_exit, at_ready);
  if (kPeakIsTheProgramsOwn) {
    EXPECT_LT(at_exit - at_ready, kPeakRiseBound);
  }
}

TEST_F(HostilePacketsTest, PeerRefusesThemAndStillConfirmsTheNextLaunch) {
  PeerProcess emulator({"--role", "emulator", "--launch-result", "success", "--quiet"});
  ASSERT_TRUE(emulator.WaitReady());
  Attack(emulator, "VelEmulator", true, ipc::kClientEmulator);

  ipc::IpcContext::Instance().InitIpc();
  ipc::AppLaunchInfo info;
  info.pkg_name = "com.example.after";
  info.client_trace_id = test_support::UniqueName("hostile_trace");
  EXPECT_TRUE(ipc::IpcSendAndWaitEvent(info));
  ipc::IpcContext::Instance().UninitIpc(false);

  ASSERT_EQ(emulator.Stop(), 0u);
  ExpectPeakRiseWithinBound("peer", emulator);
}

// The launcher's own start-up in a process of its own, with every IPC report written as a JSON
// line to the file of argument 0 (setting the event of argument 1 after each). It waits for the
// event of argument 2, then dispatches the launch request of the arguments after it, shuts down as
// the launcher does and writes its peak memory as the last line.
// The msg_id of the packet that follows a flood.
constexpr std::int32_t kLastOfFlood = 39'999;

namespace launcher_child {

os::AppendFile* out = nullptr;
os::NamedEvent* notify = nullptr;

void WriteLine(const json& line) {
  out->Write(line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
  notify->Set();
}

void Hook(int level, const char* module, int, const char* text) {
  // A flood of well-formed packets would fill the file with these; only the last one is awaited.
  const std::string_view line(text);
  if (line.starts_with("message handler not found.") &&
      line.find("[MsgId]" + std::to_string(kLastOfFlood) + "[") == std::string_view::npos) {
    return;
  }
  WriteLine({{"event", "report"}, {"level", level}, {"module", module}, {"text", text}});
}

}  // namespace launcher_child

VELMORA_TEST_CHILD(launcher_under_attack) {
  os::AppendFile file;
  if (!file.Open(Utf8ToWide(arguments.at(0)), os::AppendFile::Mode::kAppend)) return 2;
  auto notify = os::NamedEvent::Open(Utf8ToWide(arguments.at(1)));
  auto go = os::NamedEvent::Open(Utf8ToWide(arguments.at(2)));
  if (!notify.ok() || !go.ok()) return 3;
  launcher_child::out = &file;
  launcher_child::notify = &notify.object;
  Initialize();
  std::optional<os::Seam<transport::log::hook_t>::Override> hooked;
  hooked.emplace(transport::log::hook(), &launcher_child::Hook);
  launcher_child::WriteLine(
      {{"event", "ready"}, {"peak_rss", os::PeakResidentBytes().value_or(0)}});
  if (go.object.Wait(120'000).status != os::WaitStatus::kSignaled) return 4;
  // The request is also on this process's own command line, where the emulator request reads it.
  std::vector<std::u16string> request{u"VelmoraLauncher.exe"};
  for (std::size_t i = 3; i < arguments.size(); ++i) request.push_back(Utf8ToWide(arguments[i]));
  std::vector<const char16_t*> argv;
  for (const auto& argument : request) argv.push_back(argument.c_str());
  LaunchTarget(static_cast<int>(argv.size()), argv.data());
  Logger::Instance().Close();
  ipc::IpcContext::Instance().UninitIpc(true);
  hooked.reset();
  launcher_child::WriteLine({{"event", "exit"}, {"peak_rss", os::PeakResidentBytes().value_or(0)}});
  return 0;
}

TEST_F(HostilePacketsTest, LauncherRefusesThemAndStillDispatchesTheNextLaunch) {
  PeerProcess emulator({"--role", "emulator", "--launch-result", "success", "--quiet"});
  ASSERT_TRUE(emulator.WaitReady());

  test_support::TempFolder temp;
  const std::string go_name = test_support::UniqueName("hostile-launcher-go");
  auto go = os::NamedEvent::Create(Utf8ToWide(go_name), true, false, os::ObjectSecurity::kDefault);
  ASSERT_TRUE(go.ok());
  ToolProcess launcher(ToolProcess::ChildMode{"launcher_under_attack"},
                       {go_name, "--launch-proc-name", "VelmoraEmulator.exe", "--launch-pkg-name",
                        "com.example.after-attack"},
                       test_support::ScopedTempEnvironment::For(temp.path()));
  ASSERT_TRUE(launcher.WaitReady());

  Attack(launcher, "VelLauncher", Global(), ipc::kClientLauncher);
  go.object.Set();
  EXPECT_EQ(launcher.WaitExit(120'000), 0u);
  EXPECT_TRUE(emulator.WaitForLine(ToolProcess::Event("signalled")))
      << test_support::ReadFileBytes(LauncherLogPath(temp.path()));

  ExpectPeakRiseWithinBound("launcher", launcher);
}

// 20,000 packets with distinct senders, and 2,000 from one known sender with distinct msg_ids,
// sent to a launcher in one go: what it stores at its end stays a few kilobytes.
TEST_F(HostilePacketsTest, LauncherStatisticsStayBoundedUnderAFlood) {
  InstallContext::Instance().Init(u"Velmora");
  const std::u16string key = InstallContext::Instance().RegistryKey(ComponentId::kProduct);
  RegistryDeleteValues(key, {u"ipc_recv_analysis_10"});
  const std::string go_name = test_support::UniqueName("flooded-launcher-go");
  auto go = os::NamedEvent::Create(Utf8ToWide(go_name), true, false, os::ObjectSecurity::kDefault);
  ASSERT_TRUE(go.ok());
  test_support::TempFolder temp;
  ToolProcess launcher(ToolProcess::ChildMode{"launcher_under_attack"}, {go_name},
                       test_support::ScopedTempEnvironment::For(temp.path()));
  ASSERT_TRUE(launcher.WaitReady());

  ipc::IpcChannel channel("VelLauncher", Global());
  ASSERT_TRUE(channel.ConnectSender());
  const auto send = [&](std::int32_t from, std::int32_t msg_id) {
    std::string text = R"({"from":)" + std::to_string(from) + R"(,"to":110009,"msg_id":)" +
                       std::to_string(msg_id) + R"(,"data":null,"send_time_us":0})";
    text.push_back('\0');
    // The flood is about what the launcher keeps, not about the transport's cost for a slow
    // receiver: a wait far above the IPC layer's lets a launcher descheduled on a loaded machine
    // catch up instead of being dropped.
    return channel.Send(text, 5'000);
  };
  for (std::int32_t i = 0; i < 20'000; ++i) ASSERT_TRUE(send(1'000'000 + i, 2));
  for (std::int32_t i = 0; i < 2'000; ++i) ASSERT_TRUE(send(ipc::kClientEmulator, 50'000 + i));
  ASSERT_TRUE(send(ipc::kClientEmulator, kLastOfFlood));
  channel.Disconnect();
  ASSERT_TRUE(launcher.WaitForLine(ReportWith("[MsgId]" + std::to_string(kLastOfFlood) + "[")));
  go.object.Set();
  EXPECT_EQ(launcher.WaitExit(120'000), 0u);

  const std::u16string stored =
      RegistryReadString(kHkeyCurrentUser, key, u"ipc_recv_analysis_10", u"");
  const json table = json::parse(stored, nullptr, false);
  ASSERT_TRUE(table.is_array()) << WideToUtf8(stored);
  EXPECT_LE(table.size(), ipc::kMaxStatKeys);
  EXPECT_GT(table.size(), 1u);
  for (const auto& entry : table) EXPECT_EQ(entry[0]["from"], ipc::kClientEmulator);
  std::printf("[ stored receive statistics: %zu entries, %zu characters ]\n", table.size(),
              stored.size());
  EXPECT_LT(stored.size(), std::size_t{64} << 10);
}

}  // namespace
