/*
 * Tests how the IPC layer answers queries: a packet naming a query id and a response channel goes
 * to the responder registered for that id, and its JSON result is sent back on the named channel.
 * Each test delivers a raw query packet to this process's own launcher channel, listens on the
 * response channel with an IpcChannel, and counts the reports made when nobody listens.
 * UninitIpc(false) drains the worker pools, after which an empty Receive(0) proves that no further
 * answer was sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/query_responser.h"
#include "ipc_test_support.h"
#include "os/process_info.h"
#include "test_support.h"

namespace ipc {
namespace {

using ipc_test::ReportCapture;
using nlohmann::json;

// Text of the report an answer attempt makes when nobody is listening on the response channel.
constexpr const char* kNoReceiver = "there is no receiver";

class QueryTest : public ::testing::Test {
 protected:
  // Initialises the singleton for each test and registers query 7, which answers {"sum": a + b};
  // the Query packets below carry a = 1 and b = 2, so the answer is {"sum":3}.
  void SetUp() override {
    IpcContext::Instance().InitIpc();
    IpcContext::Instance().query_responser()->SetResponder(7, [](const json& data) {
      return json{{"sum", data.at("a").get<int>() + data.at("b").get<int>()}};
    });
  }
  void TearDown() override { IpcContext::Instance().UninitIpc(false); }

  // A query to this process from another process of the emulator client.
  static IpcPacket Query(std::int32_t query_id, const std::string& response_channel) {
    // From the emulator client to the launcher; the query id and its arguments travel inside data.
    IpcPacket packet(kClientEmulator, kClientLauncher, 33000,
                     json{{"query_id", query_id}, {"data", {{"a", 1}, {"b", 2}}}});
    // A process id other than this one, so the receiver does not drop the packet as one it sent
    // itself.
    packet.from_process_id = os::CurrentProcessId() + 1;
    packet.response_channel = response_channel;
    return packet;
  }
  static bool Deliver(const IpcPacket& packet) {
    // Writes the packet's text straight to the launcher channel of the context's namespace, as
    // another process would.
    return ipc_test::SendRaw("VelLauncher", IpcContext::Instance().global(), packet.ToText());
  }

  ReportCapture reports_;
};

TEST_F(QueryTest, OneAnswerHoldingOnlyTheResult) {
  const std::string name = test_support::UniqueName("answers");
  // The second argument picks the global namespace, where an answer goes when uac is true or
  // absent.
  IpcChannel listener(name, true);
  ASSERT_TRUE(listener.ConnectReceiver());
  ASSERT_TRUE(Deliver(Query(7, name)));
  // The answer is just the responder's JSON text, ended by a NUL byte.
  EXPECT_EQ(listener.Receive(20'000), std::string("{\"sum\":3}") + '\0');
  IpcContext::Instance().UninitIpc(false);  // every pool drained: a second answer would be here
  EXPECT_EQ(listener.Receive(0), "");
}

TEST_F(QueryTest, AnswerGoesToTheNamespaceTheAskerRunsIn) {
  const std::string name = test_support::UniqueName("answers");
  IpcChannel local(name, false);
  IpcChannel global(name, true);
  ASSERT_TRUE(local.ConnectReceiver());
  ASSERT_TRUE(global.ConnectReceiver());

  IpcPacket unelevated = Query(7, name);
  // An asker that says it is not elevated gets its answer in the local namespace.
  unelevated.uac = false;
  ASSERT_TRUE(Deliver(unelevated));
  EXPECT_EQ(local.Receive(20'000), std::string("{\"sum\":3}") + '\0');

  IpcPacket unsaid = Query(7, name);
  unsaid.uac.reset();  // parsed as the default: true
  ASSERT_TRUE(Deliver(unsaid));
  EXPECT_EQ(global.Receive(20'000), std::string("{\"sum\":3}") + '\0');

  IpcContext::Instance().UninitIpc(false);
  EXPECT_EQ(local.Receive(0), "");
  EXPECT_EQ(global.Receive(0), "");
}

TEST_F(QueryTest, NobodyListeningCostsThreeAttempts) {
  ASSERT_TRUE(Deliver(Query(7, test_support::UniqueName("nobody"))));
  // Three refused attempts, one report each.
  ASSERT_TRUE(reports_.WaitFor(kNoReceiver, 3));
  IpcContext::Instance().UninitIpc(false);
  EXPECT_EQ(reports_.Containing(kNoReceiver).size(), 3u);
}

// The answer attempts and the pauses between them, as one sequence; the pauses are not taken.
TEST_F(QueryTest, AttemptsArePausedTenThenTwentyMilliseconds) {
  struct Case {
    const char* name;
    bool listener_comes_in_first_pause;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nobody listens", false, {"try 100", "pause 10", "try 100", "pause 20", "try 100"}},
      {"a listener comes during the first pause", true, {"try 100", "pause 10", "try 100"}},
  };
  // Reports from earlier cases stay in reports_, hence the count taken as refused_before; both
  // seams are overridden before this case's InitIpc.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = test_support::UniqueName("paused");
    std::optional<IpcChannel> listener;
    std::promise<void> listening;
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto note = [&](std::string what) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(std::move(what));
    };
    // Only answers use the waiting-free send.
    const os::Seam<IpcChannel::SendObserver>::Override observe{
        IpcChannel::SendObserverSeam(), [&](bool forced, std::uint32_t timeout_ms) {
          // Forced sends are left out, so the trace holds only answer attempts.
          if (!forced) note("try " + std::to_string(timeout_ms));
        }};
    const os::Seam<IpcQueryResponser::Pause>::Override pause{
        IpcQueryResponser::PauseSeam(), [&](std::uint32_t ms) {
          note("pause " + std::to_string(ms));
          // Opens the listener during the first pause only, so the next try finds it.
          if (c.listener_comes_in_first_pause && !listener) {
            listener.emplace(name, true);
            listener->ConnectReceiver();
            listening.set_value();
          }
        }};
    IpcContext::Instance().InitIpc();
    const std::size_t refused_before = reports_.Containing(kNoReceiver).size();
    ASSERT_TRUE(Deliver(Query(7, name)));
    if (c.listener_comes_in_first_pause) {
      // The pool's thread hands the listener over once it is connected and touches it no more.
      ASSERT_EQ(listening.get_future().wait_for(std::chrono::seconds(20)),
                std::future_status::ready);
      EXPECT_EQ(listener->Receive(20'000), std::string("{\"sum\":3}") + '\0');
      IpcContext::Instance().UninitIpc(false);
      // Only the first attempt was refused.
      EXPECT_EQ(reports_.Containing(kNoReceiver).size(), refused_before + 1);
    } else {
      ASSERT_TRUE(reports_.WaitFor(kNoReceiver, refused_before + 3));
      IpcContext::Instance().UninitIpc(false);
    }
    // With nobody listening: three tries at 100 ms, paused 10 then 20; with the listener arriving
    // in the first pause, the trace stops after the second try.
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(QueryTest, ATaskThatRunsAfterShutdownSendsNothing) {
  std::atomic<bool> answering{false};
  IpcContext::Instance().query_responser()->SetResponder(8, [&](const json&) {
    // Tells the test that the answer task has started.
    answering = true;
    // Hold the answer back until shutdown has begun.
    while (!IpcContext::Instance().stopped()) std::this_thread::yield();
    return json("late");
  });
  const std::string name = test_support::UniqueName("late");
  IpcChannel listener(name, true);
  ASSERT_TRUE(listener.ConnectReceiver());
  ASSERT_TRUE(Deliver(Query(8, name)));
  while (!answering) std::this_thread::yield();
  IpcContext::Instance().UninitIpc(false);
  // After the drain the listener holds nothing and no refusal was reported: the late answer was
  // neither delivered nor attempted and refused.
  EXPECT_EQ(listener.Receive(0), "");
  EXPECT_TRUE(reports_.Containing(kNoReceiver).empty());
}

TEST_F(QueryTest, QueriesWithoutResponderOrMalformedAreDroppedSilently) {
  const std::string name = test_support::UniqueName("answers");
  IpcChannel listener(name, true);
  ASSERT_TRUE(listener.ConnectReceiver());
  IpcPacket malformed = Query(7, name);
  // A boolean query id and non-object data.
  malformed.data = json{{"query_id", true}, {"data", 1}};
  // Query 99 has no responder.
  ASSERT_TRUE(Deliver(Query(99, name)));
  ASSERT_TRUE(Deliver(malformed));
  // A known query behind them; the receive thread took the others first.
  ASSERT_TRUE(Deliver(Query(7, name)));
  EXPECT_EQ(listener.Receive(20'000), std::string("{\"sum\":3}") + '\0');
  IpcContext::Instance().UninitIpc(false);
  EXPECT_EQ(listener.Receive(0), "");
  // Neither dropped query made any report.
  EXPECT_TRUE(reports_.All().empty());
}

}  // namespace
}  // namespace ipc
