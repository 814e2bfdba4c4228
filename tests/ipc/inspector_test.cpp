/*
 * Drives the inspector command-line tool against live peer processes and checks its JSON output
 * and exit codes. Each Inspector runs the tool with the given arguments, Stop yields its exit
 * code, and Lines returns the JSON lines it printed. Peers are started first and awaited with
 * WaitReady, so the tool finds their channels in place. Tests that also send from this process
 * join IPC before they send and leave it at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/registry.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/sender.h"
#include "install/install_context.h"
#include "ipc_test_support.h"
#include "os/object_listing.h"

namespace ipc {
namespace {

using ipc_test::Inspector;
using ipc_test::PeerProcess;
using ipc_test::ToolProcess;
using nlohmann::json;

// The inspector's one JSON line, once it has ended with `exit_code`.
json Finished(Inspector& inspector, std::uint32_t exit_code) {
  // Stop comes first so every line is printed before Lines reads them. A wrong exit code is
  // reported, but the last line is still returned, or a null json when the tool printed nothing.
  EXPECT_EQ(inspector.Stop(), exit_code);
  const auto lines = inspector.Lines();
  return lines.empty() ? json() : lines.back();
}

TEST(Inspector, SendsAPacketToARunningPeer) {
  PeerProcess service({"--role", "service"});
  ASSERT_TRUE(service.WaitReady());
  Inspector send(
      {"send", "--to", "VelService", "--msg-id", "35001", "--data", R"({"x":[1,2]})", "--json"});
  const json result = Finished(send, 0);
  EXPECT_EQ(result["sent"], true);
  EXPECT_EQ(result["ipc_inited"], true);
  EXPECT_EQ(result["read"], true);
  // The service's output is scanned for the packet event of message 35001. On failure, both
  // outputs are dumped to show what each side printed.
  const auto packet = service.WaitForLine(ToolProcess::Packet(35001));
  ASSERT_TRUE(packet) << json(service.Lines()).dump() << json(send.Lines()).dump();
  EXPECT_EQ((*packet)["packet"]["data"], (json{{"x", {1, 2}}}));
  // 110009 is the launcher's client id, the sender the tool uses.
  EXPECT_EQ((*packet)["packet"]["from"], 110009);

  // A numeric target is accepted and mapped to its channel name. With no peer reading that
  // channel, nothing is sent and the tool exits with 1.
  Inspector nobody({"send", "--to", "110004", "--msg-id", "1", "--json"});
  const json refused = Finished(nobody, 1);
  EXPECT_EQ(refused["sent"], false);
  EXPECT_EQ(refused["channel"], "VelUpdate");
}

TEST(Inspector, NumbersThatAreNoNumbersGetTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"send", "--to", "VelService", "--msg-id", "abc"},
      {"send", "--to", "VelService", "--msg-id", "12abc"},
      {"send", "--to", "VelService", "--msg-id", "99999999999"},
      {"send", "--to", "VelService", "--msg-id", ""},
      {"listen", "--channel", "VelService", "--count", "zz"},
      {"listen", "--channel", "VelService", "--count", "1e3"},
  };
  for (const auto& arguments : cases) {
    // Arguments 3 and 4 are the option and value under test. Each value is not a whole number in
    // range: letters, trailing letters, more than 32 bits, an empty string or exponent notation.
    SCOPED_TRACE(arguments[3] + " " + arguments[4]);
    Inspector inspector(arguments);
    EXPECT_EQ(inspector.Stop(), 2u);  // the usage's exit code, not an abort
    // Refused arguments print no JSON line at all.
    EXPECT_TRUE(inspector.Lines().empty());
  }
}

TEST(Inspector, ListensBesideTheOwnerAndDumpsTheRing) {
  // This process joins IPC itself so that SendIpc below can deliver to the emulator's channel.
  IpcContext::Instance().InitIpc();
  PeerProcess emulator({"--role", "emulator", "--launch-result", "none"});
  ASSERT_TRUE(emulator.WaitReady());
  Inspector listen({"listen", "--channel", "VelEmulator", "--count", "1", "--json"});
  // Sending only after the listener reports it is listening keeps the packet from arriving before
  // the listener is connected.
  ASSERT_TRUE(listen.WaitForLine(ToolProcess::Event("listening")));
  // A receiver that never reads keeps its slot occupied.
  IpcChannel idle("VelEmulator", true);
  // Connecting makes it one of the ring's receivers, so the slot stays unread by it after the peer
  // and the listener have read it.
  ASSERT_TRUE(idle.ConnectReceiver());

  ASSERT_TRUE(SendIpc(std::make_shared<IpcPacket>(kClientEmulator, 35002, json("hello")), true));
  // --count 1 makes the listener end after one packet, so its last line is that packet.
  const json heard = Finished(listen, 0);
  EXPECT_EQ(heard["event"], "packet");
  EXPECT_EQ(heard["packet"]["data"], "hello");
  ASSERT_TRUE(emulator.WaitForLine(ToolProcess::Packet(35002)));

  Inspector ring({"ring", "--channel", "VelEmulator", "--json"});
  const json dump = Finished(ring, 0);
  EXPECT_EQ(dump["receivers"], 2);  // the peer and the idle one; the listener has gone
  ASSERT_EQ(dump["occupied"].size(), 1u);
  EXPECT_EQ(dump["occupied"][0]["stored"], true);  // the packet is longer than one record
  // unread_by is a bit mask of receivers; exactly one set bit means only the idle receiver has yet
  // to read the slot.
  EXPECT_EQ(std::popcount(dump["occupied"][0]["unread_by"].get<std::uint32_t>()), 1);
  // Read at last: the shutdown need not wait for the packet to be released.
  EXPECT_FALSE(idle.Receive(0).empty());
  IpcContext::Instance().UninitIpc(false);

  Inspector missing({"ring", "--channel", "NoSuchChannel", "--json"});
  // A channel with no ring to dump ends with exit code 1.
  EXPECT_EQ(missing.Stop(), 1u);
}

TEST(Inspector, PrintsTheStoredStatistics) {
  InstallContext::Instance().Init(u"Velmora");
  const std::u16string key = InstallContext::Instance().RegistryKey(ComponentId::kProduct);
  // The send value is a list of key and counts pairs. The receive value below is not JSON at all.
  ASSERT_TRUE(RegistryWriteString(
      kHkeyCurrentUser, key, u"ipc_send_analysis_10",
      uR"([[{"from":110009,"msg_id":20001,"to":110002},{"success":3,"total":4}]])"));
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, key, u"ipc_recv_analysis_10", u"broken"));
  Inspector stats({"stats", "--json"});
  // Unparsable stored text yields an empty array rather than failing the command. send_stored is
  // true since a send value was written.
  const json result = Finished(stats, 0);
  EXPECT_EQ(
      result["send"],
      json::parse(R"([[{"from":110009,"msg_id":20001,"to":110002},{"success":3,"total":4}]])"));
  EXPECT_EQ(result["recv"], json::array());
  EXPECT_EQ(result["send_stored"], true);
}

TEST(Inspector, ListsNamedObjectsAndWhoHoldsThem) {
  // Where the system offers no listing, the test is skipped rather than failed.
  if (!os::ListNamedObjects()) GTEST_SKIP() << "no object listing on this system";
  PeerProcess client({"--role", "client"});
  ASSERT_TRUE(client.WaitReady());
  Inspector objects({"objects", "--json"});
  ASSERT_EQ(objects.Stop(), 0u);
  bool announced = false;
  for (const auto& line : objects.Lines()) {
    // The client peer holds this mutex once it has announced its IPC. The last listed entry of
    // that name decides announced.
    if (line["name"] == "Global\\tamrisk_ipc_inited_VelAppstore") announced = line["held"];
  }
  EXPECT_TRUE(announced);
  client.Stop();
  Inspector after({"objects", "--json"});
  ASSERT_EQ(after.Stop(), 0u);
  for (const auto& line : after.Lines()) {
    // Once the client is stopped, no entry of that name remains in the listing.
    EXPECT_NE(line["name"], "Global\\tamrisk_ipc_inited_VelAppstore");
  }
}

}  // namespace
}  // namespace ipc
