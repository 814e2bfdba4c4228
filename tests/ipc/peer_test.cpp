/*
 * Pins the names and message ids shared by the launcher and the replacement peer program. It then
 * runs peers as separate processes and checks the named objects they hold and the start requests
 * they act on or refuse. Tests in PeerTest join IPC in this process in SetUp, so SendIpc can
 * deliver straight to a peer's channel, and leave it in TearDown. Each peer is awaited with
 * WaitReady before any message is sent. Its output lines are then searched for events such as
 * exit, started and refused-start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_client.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/sender.h"
#include "common/ipc/peer_contract.h"
#include "ipc_test_support.h"
#include "os/command_line.h"
#include "test_support.h"

namespace ipc {
namespace {

using ipc_test::PeerProcess;
using ipc_test::ToolProcess;
using nlohmann::json;

// True when a mutex of this name can be opened now. Opening creates nothing, so the check does not
// itself keep the name alive.
bool MutexExists(std::u16string_view name) {
  return os::NamedMutex::Open(name).ok();
}
// The same check for an event: true only when an event of this name can be opened.
bool EventExists(std::u16string_view name) {
  return os::NamedEvent::Open(name).ok();
}

constexpr std::u16string_view kEmulatorMutex = u"Global\\F083FC96-54BA-42C2-B64E-D06896C1A58B";
constexpr std::u16string_view kQuittingEvent =
    u"EmulatorQuitting_{7B2F8A3C-E1D4-4F6A-9C5B-3D8E2A1F7B4C}";
constexpr std::u16string_view kVmReadyMutex = u"TOLQ_VM_READY_304766663";

// The contract both the launcher and the replacement peers are built from, spelt out once more
// here: a typo in the shared names cannot pass on both sides.
TEST(PeerContract, NamesAndMessageIdsAreThePeersOwn) {
  // Narrow contract strings go through Utf8ToWide so every pair compares as UTF-16.
  const std::vector<std::pair<std::u16string, std::u16string>> names{
      {std::u16string(peers::kClientProgram), u"Velmora.exe"},
      {Utf8ToWide(peers::kClientMutex), u"Velmora.exe"},
      {std::u16string(peers::kEmulatorProgram), u"VelmoraEmulator.exe"},
      {Utf8ToWide(peers::kEmulatorMutex), u"F083FC96-54BA-42C2-B64E-D06896C1A58B"},
      {std::u16string(peers::kVmReadyMutex), u"TOLQ_VM_READY_304766663"},
      {std::u16string(peers::kQuittingEvent),
       u"EmulatorQuitting_{7B2F8A3C-E1D4-4F6A-9C5B-3D8E2A1F7B4C}"},
      {std::u16string(peers::kHeadlessBoxProcess), u"DIZORedIzazudid.exe"},
      {std::u16string(peers::kVmWorkerAccount), u"579FE840-5C10-4692-BA6E-4EC6861050D6"},
      {std::u16string(peers::kLaunchSuccessEventPrefix), u"Global\\TamriskLaunchApp_Success_"},
      {std::u16string(peers::kLaunchFailureEventPrefix), u"Global\\TamriskLaunchApp_Failure_"},
      {std::u16string(peers::kAssistantProgram), u"VelmoraAssistant.exe"},
      {Utf8ToWide(MakeIpcInitedMutexName(kClientEmulator, true)),
       u"Global\\tamrisk_ipc_inited_VelEmulator"},
      {Utf8ToWide(MakeIpcInitedMutexName(kClientService, true)),
       u"Global\\tamrisk_ipc_inited_VelService"},
      {Utf8ToWide(MakeIpcInitedMutexName(kClientVelAppstore, true)),
       u"Global\\tamrisk_ipc_inited_VelAppstore"},
  };
  // Each name must match its literal exactly. MakeIpcInitedMutexName with true gives the
  // Global\\-prefixed form ending in the client's channel name.
  for (const auto& [name, spelt] : names) EXPECT_EQ(name, spelt);
  // Message ids the peers answer to, then the client ids, each paired with its number.
  const std::vector<std::pair<std::int32_t, std::int32_t>> ids{
      {peers::kShowWindow, 1000},    {peers::kOpenUrl, 10003},
      {peers::kStartProgram, 40007}, {peers::kActivationReport, 40106},
      {peers::kLaunchApp, 20001},    {peers::kInstallPackage, 20002},
      {peers::kQuit, 20007},         {peers::kStartVm, 20009},
      {peers::kStopVm, 20010},       {peers::kOpenPseudoProtocol, 20011},
      {kClientLauncher, 110009},     {kClientEmulator, 110002},
      {kClientService, 110003},      {kClientVelAppstore, 200001},
  };
  for (const auto& [id, spelt] : ids) EXPECT_EQ(id, spelt);
  // These are the channel names the ids map to; they also end the inited-mutex names above.
  EXPECT_EQ(GetClientName(kClientEmulator), "VelEmulator");
  EXPECT_EQ(GetClientName(kClientService), "VelService");
  EXPECT_EQ(GetClientName(kClientVelAppstore), "VelAppstore");
  EXPECT_EQ(GetClientName(kClientLauncher), "VelLauncher");
}

class PeerTest : public ::testing::Test {
 protected:
  // Joining IPC here lets each test send to a peer. TearDown leaves it again, so tests do not
  // share a joined context.
  void SetUp() override { IpcContext::Instance().InitIpc(); }
  void TearDown() override { IpcContext::Instance().UninitIpc(false); }
};

TEST_F(PeerTest, EmulatorHoldsItsObjectsAndQuitsWhenAsked) {
  // --quitting and --vm-ready make the emulator create the quitting event and the VM-ready mutex
  // besides its own mutexes.
  PeerProcess emulator({"--role", "emulator", "--quitting", "--vm-ready"});
  ASSERT_TRUE(emulator.WaitReady());
  EXPECT_TRUE(MutexExists(kEmulatorMutex));
  EXPECT_TRUE(MutexExists(u"Global\\tamrisk_ipc_inited_VelEmulator"));
  EXPECT_TRUE(EventExists(kQuittingEvent));
  EXPECT_TRUE(MutexExists(kVmReadyMutex));

  // 20007 is the contract's quit id; the data is an empty string.
  ASSERT_TRUE(SendIpc(std::make_shared<IpcPacket>(kClientEmulator, 20007, json("")), true));
  ASSERT_TRUE(emulator.WaitForLine(ToolProcess::Event("exit")));
  // After a clean exit, none of the four objects can be opened any more.
  EXPECT_EQ(emulator.Stop(), 0u);
  EXPECT_FALSE(MutexExists(kEmulatorMutex));
  EXPECT_FALSE(MutexExists(u"Global\\tamrisk_ipc_inited_VelEmulator"));
  EXPECT_FALSE(EventExists(kQuittingEvent));
  EXPECT_FALSE(MutexExists(kVmReadyMutex));
}

TEST_F(PeerTest, ServiceStartsTheProgramItIsAskedFor) {
  // --start-dir is the folder of the peer executable, so the requested program name resolves to
  // another copy of it.
  PeerProcess service({"--role", "service", "--start-dir",
                       WideToUtf8(std::filesystem::path(test_support::ToolPath(u"velmora-peer.exe"))
                                      .parent_path()
                                      .u16string())});
  ASSERT_TRUE(service.WaitReady());
  // The program started is another peer, the client, which ends with the stop event it is given.
  const std::string stop = test_support::UniqueName("started-client-stop");
  // The stop event is open to all so the started client, a separate process, can open it and end
  // when it is set.
  auto stop_event =
      os::NamedEvent::Create(Utf8ToWide(stop), true, false, os::ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(stop_event.ok());
  const std::string notify = test_support::UniqueName("started-client-line");
  // The client signals this event when it prints its first line, which tells the test it is ready.
  auto line_event =
      os::NamedEvent::Create(Utf8ToWide(notify), false, false, os::ObjectSecurity::kDefault);
  ASSERT_TRUE(line_event.ok());
  // The param reaches the started program unchanged, as the started event's param must show.
  const std::string param = "--role client --quiet --stop-event " + stop + " --notify " + notify;
  // 40007 is the contract's start-program id; the data names the program and its command line.
  ASSERT_TRUE(
      SendIpc(std::make_shared<IpcPacket>(kClientService, 40007,
                                          json{{"name", "velmora-peer.exe"}, {"param", param}}),
              true));
  const auto started = service.WaitForLine(ToolProcess::Event("started"));
  ASSERT_TRUE(started);
  // An error of 0 means the service started the program.
  EXPECT_EQ((*started)["error"], 0);
  EXPECT_EQ((*started)["param"], param);
  // The client's first line says it is ready: announced and receiving.
  ASSERT_EQ(line_event.object.Wait(20'000).status, os::WaitStatus::kSignaled);
  // Both the client's own mutex and its inited mutex on the store channel must exist while it
  // runs.
  EXPECT_TRUE(MutexExists(u"Global\\Velmora.exe"));
  EXPECT_TRUE(IsClientIpcInited(kClientVelAppstore, true));
  // Setting the stop event ends the started client, which this test does not hold as a process.
  stop_event.object.Set();
}

// Names the launcher itself refuses to start are refused by the service and the client too.
TEST_F(PeerTest, ServiceAndClientRefuseProgramNamesOutsideTheirFolder) {
  // The peer executable's folder is the only place a start may resolve to.
  const std::string folder = WideToUtf8(
      std::filesystem::path(test_support::ToolPath(u"velmora-peer.exe")).parent_path().u16string());
  test_support::TempFolder temp;
  // Each request passes this path as the parameter, so any program that did run, such as touch,
  // would create the file.
  const std::string touched = temp.narrow() + "/touched";
  // Parent-directory escapes in both separator styles, a drive-relative name, a bare .. and an
  // empty name.
  const char* names[] = {"../../../../../usr/bin/touch", "..\\..\\Windows\\System32\\cmd.exe",
                         "C:cmd.exe", "..", ""};
  for (const char* role : {"service", "client"}) {
    SCOPED_TRACE(role);
    PeerProcess peer({"--role", role, "--start-dir", folder});
    ASSERT_TRUE(peer.WaitReady());
    // The client receives on the store channel, the service on its own.
    const IpcClientId target = std::string(role) == "service" ? kClientService : kClientVelAppstore;
    for (const char* name : names) {
      ASSERT_TRUE(SendIpc(
          std::make_shared<IpcPacket>(target, 40007, json{{"name", name}, {"param", touched}}),
          true));
    }
    // One refused-start line is awaited for each name sent.
    const auto refused = peer.WaitForLines(ToolProcess::Event("refused-start"), std::size(names));
    ASSERT_EQ(refused.size(), std::size(names));
    // Decoded side by side: in any order.
    std::multiset<std::string> seen;
    for (const auto& line : refused) seen.insert(line["name"].get<std::string>());
    EXPECT_EQ(seen, std::multiset<std::string>(std::begin(names), std::end(names)));
    // With a zero wait, only lines already printed are checked: no start may have been reported.
    EXPECT_TRUE(
        peer.WaitForLines(ToolProcess::Event("started"), 1, std::chrono::milliseconds(0)).empty());
    // The file's absence shows no refused name reached a program that ran.
    EXPECT_FALSE(std::filesystem::exists(touched));
  }
}

}  // namespace
}  // namespace ipc
