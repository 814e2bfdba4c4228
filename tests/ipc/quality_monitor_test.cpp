/*
 * Exercises IpcQualityMonitor, which counts sends (attempts and successes) and receives (count and
 * average latency) per from/to/message key. On ReportSend or ReportRecv it merges its table with
 * the totals a store holds under a name and writes the result back as a JSON array of [key,
 * record] pairs. FakeStore stands in for that store through three callbacks and logs each call, so
 * tests can check both the stored text and the order of reads, deletes and writes. The tests cover
 * totals adding up across runs, rejection of unreadable, out-of-range or oversized stored text,
 * the key cap and the latency clamp.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"

namespace ipc {
namespace {

using nlohmann::json;

// The registry values as a map, with a trace of the calls in their order.
struct FakeStore {
  // Stored texts by name; a test seeds an entry before building a monitor to stand for what an
  // earlier run left behind.
  std::map<std::u16string, std::u16string> values;
  // Each callback appends "read", "write" or "delete" and the name here, in call order.
  std::vector<std::string> calls;

  // The callbacks capture this, so the FakeStore has to outlive every monitor built from them. A
  // read of an absent name yields the fallback the caller passes; writes and deletes always report
  // success.
  IpcQualityMonitor::Store Bind() {
    return {
        [this](std::u16string_view name, std::u16string_view fallback) {
          calls.push_back("read " + WideToUtf8(name));
          const auto found = values.find(std::u16string(name));
          return found == values.end() ? std::u16string(fallback) : found->second;
        },
        [this](std::u16string_view name, std::u16string_view text) {
          calls.push_back("write " + WideToUtf8(name));
          values[std::u16string(name)] = text;
          return true;
        },
        [this](std::u16string_view name) {
          calls.push_back("delete " + WideToUtf8(name));
          values.erase(std::u16string(name));
          return true;
        },
    };
  }
  // Parses the text stored under name; values.at throws if nothing was ever written there.
  json Stored(std::u16string_view name) { return json::parse(values.at(std::u16string(name))); }
};

// The key most tests use; its three fields appear in the stored JSON as from, to and msg_id, in
// that order.
constexpr IpcStatKey kKey{110009, 110002, 20001};

TEST(IpcQualityMonitor, SendCountsAddUpAcrossRuns) {
  FakeStore store;
  // Each iteration is a new monitor over the same store: run 1 stores 1 success of 2 attempts, and
  // run 2 reads those back and stores 2 of 4.
  for (int run = 1; run <= 2; ++run) {
    IpcQualityMonitor monitor(store.Bind());
    monitor.AddSend(kKey, true);
    monitor.AddSend(kKey, false);
    monitor.ReportSend();
    const json expected =
        json::array({json::array({{{"from", 110009}, {"msg_id", 20001}, {"to", 110002}},
                                  {{"success", run * 1}, {"total", run * 2}}})});
    EXPECT_EQ(store.Stored(u"ipc_send_analysis_10"), expected);
  }
  // Per run the store is read once, the old value deleted, then the merged one written, and
  // nothing else touches it.
  EXPECT_EQ(store.calls, (std::vector<std::string>{
                             "read ipc_send_analysis_10", "delete ipc_send_analysis_10",
                             "write ipc_send_analysis_10", "read ipc_send_analysis_10",
                             "delete ipc_send_analysis_10", "write ipc_send_analysis_10"}));
}

TEST(IpcQualityMonitor, UnreadableStoredTotalsAreReplaced) {
  // The stored texts are: not JSON, an object, an array of numbers, a key without msg_id, a total
  // given as a string, truncated JSON and an empty string.
  for (const std::u16string stored :
       {u"DEFAULT_VALUE", u"{\"a\":1}", u"[1,2]",
        u"[[{\"from\":1,\"to\":2}, {\"total\":1,\"success\":1}]]",
        u"[[{\"from\":1,\"to\":2,\"msg_id\":3},{\"total\":\"1\",\"success\":1}]]", u"[[", u""}) {
    SCOPED_TRACE(WideToUtf8(stored));
    FakeStore store;
    store.values[u"ipc_send_analysis_10"] = stored;
    IpcQualityMonitor monitor(store.Bind());
    monitor.AddSend(kKey, true);
    monitor.ReportSend();
    // Whatever was stored, the result holds only this run's one key with total 1, so nothing from
    // the bad text was merged.
    EXPECT_EQ(store.Stored(u"ipc_send_analysis_10").size(), 1u);
    EXPECT_EQ(monitor.SendTable().at(kKey).total, 1u);
  }
}

TEST(IpcQualityMonitor, ReceiveAveragesMergeWeightedByCount) {
  FakeStore store;
  // Seed: two earlier receives with an average of 400.
  store.values[u"ipc_recv_analysis_10"] =
      uR"([[{"from":110009,"to":110002,"msg_id":20001},{"total":2,"avg_cost":400}]])";
  IpcQualityMonitor monitor(store.Bind());
  monitor.AddRecv(kKey, 100);
  monitor.AddRecv(kKey, 300);
  // Before ReportRecv the table holds only this run's receives: (100 + 300) / 2 = 200 over 2.
  EXPECT_EQ(monitor.RecvTable().at(kKey).total, 2u);
  EXPECT_EQ(monitor.RecvTable().at(kKey).avg_cost, 200);
  monitor.ReportRecv();
  const json stored = store.Stored(u"ipc_recv_analysis_10");
  ASSERT_EQ(stored.size(), 1u);
  // Merged weighted by count: (2 × 400 + 2 × 200) / 4 = 300 over 4.
  EXPECT_EQ(stored[0][1], (json{{"avg_cost", 300}, {"total", 4}}));
}

TEST(IpcQualityMonitor, StoredKeysThisRunDidNotUseAreKept) {
  FakeStore store;
  store.values[u"ipc_recv_analysis_10"] =
      uR"([[{"from":110002,"to":110009,"msg_id":3},{"total":5,"avg_cost":7}],
           [{"from":110002,"to":110009,"msg_id":3},{"total":9,"avg_cost":9}]])";
  IpcQualityMonitor monitor(store.Bind());
  // With no traffic of its own the monitor still takes in the stored records, so they survive into
  // the written text.
  monitor.ReportRecv();
  // A repeated key keeps its first element.
  EXPECT_EQ(monitor.RecvTable().at(IpcStatKey{110002, 110009, 3}).total, 5u);
  EXPECT_EQ(monitor.RecvTable().at(IpcStatKey{110002, 110009, 3}).avg_cost, 7);
  // The duplicated key is written out once.
  EXPECT_EQ(store.Stored(u"ipc_recv_analysis_10").size(), 1u);
}

TEST(IpcQualityMonitor, ARunWithoutTrafficStoresEmptyArrays) {
  FakeStore store;
  // The receive table has no stored value at all, so its read returns the fallback.
  store.values[u"ipc_send_analysis_10"] = u"garbage";
  IpcQualityMonitor monitor(store.Bind());
  monitor.ReportSend();
  monitor.ReportRecv();
  // Both tables are written as an empty array in place of what was there; the exact text is
  // compared, not parsed JSON.
  EXPECT_EQ(store.values.at(u"ipc_send_analysis_10"), u"[]");
  EXPECT_EQ(store.values.at(u"ipc_recv_analysis_10"), u"[]");
}

TEST(IpcQualityMonitor, LatencyAverageUsesUnsignedIntegerDivision) {
  IpcQualityMonitor monitor(FakeStore{}.Bind());
  monitor.AddRecv(kKey, 1);
  monitor.AddRecv(kKey, 2);
  monitor.AddRecv(kKey, 2);
  EXPECT_EQ(monitor.RecvTable().at(kKey).avg_cost, 1);  // (1)/1, (2+1)/2=1, (2+2)/3=1
}

TEST(IpcQualityMonitor, TablesStopTakingNewKeysAtTheirCap) {
  FakeStore store;
  IpcQualityMonitor monitor(store.Bind());
  // 20000 distinct message ids per table, more than the cap holds.
  for (std::int32_t msg_id = 0; msg_id < 20'000; ++msg_id) {
    monitor.AddRecv(IpcStatKey{110002, 110009, msg_id}, 10);
    monitor.AddSend(IpcStatKey{110009, 110002, msg_id}, true);
  }
  EXPECT_EQ(monitor.RecvTable().size(), kMaxStatKeys);
  EXPECT_EQ(monitor.SendTable().size(), kMaxStatKeys);
  // Keys already held go on counting.
  monitor.AddRecv(IpcStatKey{110002, 110009, 0}, 10);
  EXPECT_EQ(monitor.RecvTable().at(IpcStatKey{110002, 110009, 0}).total, 2u);
  // The last id arrived after the table was full and was not added.
  EXPECT_EQ(monitor.RecvTable().count(IpcStatKey{110002, 110009, 19'999}), 0u);

  monitor.ReportRecv();
  monitor.ReportSend();
  EXPECT_EQ(store.Stored(u"ipc_recv_analysis_10").size(), kMaxStatKeys);
  // The written text stays far below the read limit, so the next run can read it back.
  EXPECT_LT(store.values.at(u"ipc_recv_analysis_10").size(), kMaxStoredTableUnits / 4);
  // A later run with keys of its own adds none of the stored ones past the cap.
  IpcQualityMonitor next(store.Bind());
  next.AddRecv(IpcStatKey{110003, 110009, 1}, 10);
  next.ReportRecv();
  // This run's own key takes one of the places and a stored key gives way, so the table stays
  // exactly at the cap.
  EXPECT_EQ(next.RecvTable().size(), kMaxStatKeys);
  EXPECT_EQ(next.RecvTable().count(IpcStatKey{110003, 110009, 1}), 1u);
}

TEST(IpcQualityMonitor, StoredRecordsOutOfRangeAreReplacedNotMerged) {
  // Totals past the 32-bit signed range or at the 64-bit maximum, a negative average and an
  // oversized average.
  const std::u16string cases[] = {
      uR"({"total":2147483648,"avg_cost":5})",
      uR"({"total":18446744073709551615,"avg_cost":5})",
      uR"({"total":3,"avg_cost":-1})",
      uR"({"total":3,"avg_cost":1099511627776})",
  };
  for (const auto& record : cases) {
    SCOPED_TRACE(WideToUtf8(record));
    FakeStore store;
    store.values[u"ipc_recv_analysis_10"] =
        u"[[{\"from\":110009,\"to\":110002,\"msg_id\":20001}," + record + u"]]";
    IpcQualityMonitor monitor(store.Bind());
    monitor.AddRecv(kKey, 100);
    monitor.ReportRecv();
    // The stored record is dropped rather than merged: only this run's single receive of 100
    // remains.
    EXPECT_EQ(store.Stored(u"ipc_recv_analysis_10")[0][1], (json{{"avg_cost", 100}, {"total", 1}}));
  }
  // So are send records that claim more successes than attempts, keys naming clients nobody
  // has, and a sum that would leave the range.
  FakeStore store;
  // The first record claims more successes than attempts, the second names client 7, and the third
  // sits at the 32-bit signed maximum, so adding this run's send would leave the range.
  store.values[u"ipc_send_analysis_10"] =
      uR"([[{"from":110009,"to":110002,"msg_id":20001},{"total":1,"success":2}],
           [{"from":7,"to":110002,"msg_id":1},{"total":1,"success":1}],
           [{"from":110009,"to":110003,"msg_id":40007},{"total":2147483647,"success":1}]])";
  IpcQualityMonitor monitor(store.Bind());
  monitor.AddSend(kKey, true);
  monitor.AddSend(IpcStatKey{110009, 110003, 40007}, true);
  monitor.ReportSend();
  // The record naming client 7 is gone, and both keys of this run count only their own single
  // send.
  EXPECT_EQ(monitor.SendTable().size(), 2u);
  EXPECT_EQ(monitor.SendTable().at(kKey).total, 1u);
  EXPECT_EQ(monitor.SendTable().at(IpcStatKey{110009, 110003, 40007}).total, 1u);
}

TEST(IpcQualityMonitor, AbsurdLatenciesCannotWrapTheAverage) {
  IpcQualityMonitor monitor(FakeStore{}.Bind());
  monitor.AddRecv(kKey, ~std::uint64_t{0});  // a send stamp from the future
  monitor.AddRecv(kKey, ~std::uint64_t{0});
  // Two maximum latencies would overflow a sum; the average is held at kMaxSaneAvgCostUs instead.
  EXPECT_EQ(static_cast<std::uint64_t>(monitor.RecvTable().at(kKey).avg_cost), kMaxSaneAvgCostUs);
}

TEST(IpcQualityMonitor, StoredTextTooLongOrTooDeepIsNotRead) {
  FakeStore store;
  const std::u16string element =
      uR"([{"from":110009,"to":110002,"msg_id":20001},{"total":1,"success":1}],)";
  std::u16string text = u"[";
  while (text.size() <= kMaxStoredTableUnits) text += element;
  text.back() = u']';
  store.values[u"ipc_send_analysis_10"] = text;
  // 100000 unclosed brackets: nesting too deep to be read.
  store.values[u"ipc_recv_analysis_10"] = std::u16string(100'000, u'[');
  IpcQualityMonitor monitor(store.Bind());
  monitor.ReportSend();
  monitor.ReportRecv();
  // Both are overwritten with an empty array, since this run had no traffic of its own.
  EXPECT_EQ(store.values.at(u"ipc_send_analysis_10"), u"[]");
  EXPECT_EQ(store.values.at(u"ipc_recv_analysis_10"), u"[]");
}

}  // namespace
}  // namespace ipc
