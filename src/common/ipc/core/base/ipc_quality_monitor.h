#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/ipc/core/base/ipc_client.h"

namespace ipc {

struct IpcStatKey {
  IpcClientId from = 0;
  IpcClientId to = 0;
  std::int32_t msg_id = 0;
  bool operator==(const IpcStatKey&) const = default;
};

struct IpcStatKeyHash {
  std::size_t operator()(const IpcStatKey& key) const;
};

struct IpcSendRecord {
  std::uint64_t total = 0;    // send attempts
  std::uint64_t success = 0;  // attempts the transport accepted
};

struct IpcRecvRecord {
  std::uint64_t total = 0;    // packets received and parsed
  std::int64_t avg_cost = 0;  // mean delivery time in microseconds
};

using IpcSendTable = std::unordered_map<IpcStatKey, IpcSendRecord, IpcStatKeyHash>;
using IpcRecvTable = std::unordered_map<IpcStatKey, IpcRecvRecord, IpcStatKeyHash>;

// What the tables may hold. Keys come from packets other processes send, and the stored totals
// from a value the user's programs can write, so the tables have a size and every record a sane
// range: past kMaxStatKeys keys a new key is not counted, a latency is counted as at most
// kMaxSaneAvgCostUs, and a stored record beyond these ranges (or naming a client the table does
// not know) is dropped rather than merged. Within the ranges the averaging arithmetic cannot wrap.
inline constexpr std::size_t kMaxStatKeys = 512;
inline constexpr std::uint64_t kMaxSaneTotal = 0x7FFF'FFFF;
inline constexpr std::uint64_t kMaxSaneAvgCostUs = 0x7FFF'FFFF;  // about 36 minutes
// Stored text longer than this (UTF-16 units) is not read at all: kMaxStatKeys records take a
// fifth of it.
inline constexpr std::size_t kMaxStoredTableUnits = std::size_t{256} << 10;

// The stored form of both tables: a JSON array of [{"from","to","msg_id"}, {counts}] pairs.
// Loading is all or nothing: text that is not such an array gives an empty table; a repeated key
// keeps its first element; records out of range are left out, and so is everything past
// kMaxStatKeys keys.
IpcSendTable LoadSendTable(std::u16string_view text);
IpcRecvTable LoadRecvTable(std::u16string_view text);
nlohmann::json SendTableJson(const IpcSendTable& table);
nlohmann::json RecvTableJson(const IpcRecvTable& table);

// Counts, per (sender, target, message id), what this process sent and received. At a normal
// shutdown the counts are added to the totals earlier runs stored and written back.
class IpcQualityMonitor {
 public:
  // Where the totals are kept: the values under the product key in HKEY_CURRENT_USER. Tests
  // replace it.
  struct Store {
    // The stored text, or `fallback` when the value cannot be read.
    std::function<std::u16string(std::u16string_view name, std::u16string_view fallback)> read;
    std::function<bool(std::u16string_view name, std::u16string_view text)> write;
    std::function<bool(std::u16string_view name)> remove;
    // Runs `changes` (the reads, removals and writes of one report) as one change of the store;
    // empty: they are made one by one.
    std::function<void(const std::function<void()>& changes)> together;
  };

  static constexpr std::u16string_view kSendValueName = u"ipc_send_analysis_10";
  static constexpr std::u16string_view kRecvValueName = u"ipc_recv_analysis_10";
  static constexpr std::u16string_view kDefaultText = u"DEFAULT_VALUE";

  // The product key of the installation environment in HKEY_CURRENT_USER.
  static Store RegistryStore();

  explicit IpcQualityMonitor(Store store);

  // Neither counts a new key once the table holds kMaxStatKeys, nor a key past kMaxSaneTotal.
  void AddSend(const IpcStatKey& key, bool success);
  // n = total; total = n + 1; avg = (latency + n * avg) / (n + 1), in unsigned 64-bit arithmetic,
  // with the latency taken as at most kMaxSaneAvgCostUs.
  void AddRecv(const IpcStatKey& key, std::uint64_t latency_us);

  // Load the stored totals (deleting the stored value whatever its content), add them to this
  // run's counts and write the sums back. A stored record whose sum would leave the sane range
  // is replaced by this run's count.
  void ReportSend();
  void ReportRecv();
  // Both, send first, as one change of the store.
  void Report();

  IpcSendTable SendTable() const;
  IpcRecvTable RecvTable() const;

 private:
  Store store_;
  mutable std::mutex mutex_;
  IpcSendTable send_;
  IpcRecvTable recv_;
};

}  // namespace ipc
