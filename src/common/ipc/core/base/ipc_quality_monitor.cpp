/*
 * Counts sends and receives per sender, target and message id in two mutex-guarded tables, and
 * merges them with the totals that earlier runs stored. AddSend and AddRecv update one record
 * under the lock. ReportSend and ReportRecv first take and delete the stored text outside the
 * lock, parse it into a bounded table with LoadTable, add its records to the live ones under the
 * lock, and write the live table's JSON back once the lock is released. Loading, counting and
 * merging keep the same limits: the key count, sane totals and average costs, and known client
 * names.
 */
#include "common/ipc/core/base/ipc_quality_monitor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/registry.h"
#include "base/text_encoding.h"
#include "common/ipc/json_limits.h"
#include "install/install_context.h"

namespace ipc {
namespace {

// Reading through the 64-bit reader means a value outside the 32-bit range, such as 2147483648,
// raises out_of_range instead of being narrowed; LoadTable catches that and drops the whole load.
std::int32_t ReadInt32(const nlohmann::json& j) {
  const std::int64_t wide = ReadNumber<std::int64_t>(j);
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    throw nlohmann::json::out_of_range::create(406, "id out of range: " + j.dump(), nullptr);
  }
  return static_cast<std::int32_t>(wide);
}

// Each of the three members must be present, or at() throws, and any failure here empties the
// whole table rather than skipping one element.
IpcStatKey ReadKey(const nlohmann::json& j) {
  IpcStatKey key;
  key.from = ReadInt32(j.at("from"));
  key.to = ReadInt32(j.at("to"));
  key.msg_id = ReadInt32(j.at("msg_id"));
  return key;
}

// Stored text can only bring in keys whose two ends both have a client name; any other key is
// skipped on load.
bool KnownClients(const IpcStatKey& key) {
  return GetClientName(key.from) != kUnknownClientName &&
         GetClientName(key.to) != kUnknownClientName;
}

// A record with more successes than attempts, or more attempts than kMaxSaneTotal, is not merged.
bool Sane(const IpcSendRecord& record) {
  return record.total <= kMaxSaneTotal && record.success <= record.total;
}

// A negative average is refused here because the merge in ReportRecv casts avg_cost to unsigned
// 64-bit.
bool Sane(const IpcRecvRecord& record) {
  return record.total <= kMaxSaneTotal && record.avg_cost >= 0 &&
         static_cast<std::uint64_t>(record.avg_cost) <= kMaxSaneAvgCostUs;
}

nlohmann::json KeyJson(const IpcStatKey& key) {
  return nlohmann::json{{"from", key.from}, {"to", key.to}, {"msg_id", key.msg_id}};
}

// The stored form nests three deep: the array, its pairs, their objects.
constexpr int kStoredTableDepth = 3;

// Oversized text is refused before parsing. Every exception, whether from parsing, a missing
// member or a range check, returns an empty table, so loading is all or nothing. A non-array
// element also empties the table, and so does a pair with fewer than two entries, because at()
// throws.
template <typename Table, typename ReadRecord>
Table LoadTable(std::u16string_view text, ReadRecord read_record) {
  if (text.size() > kMaxStoredTableUnits) return {};
  Table table;
  try {
    const auto parsed = ParseBoundedJson(text.begin(), text.end(), kStoredTableDepth);
    if (!parsed.is_array()) return {};
    for (const auto& element : parsed) {
      if (!element.is_array()) return {};
      auto record = read_record(element.at(1));
      const IpcStatKey key = ReadKey(element.at(0));
      // Once the table is full, later elements are still read and can still fail the whole load,
      // but they are not added.
      if (table.size() >= kMaxStatKeys || !Sane(record) || !KnownClients(key)) continue;
      // emplace leaves an existing key unchanged, so when a key repeats, its first record wins.
      table.emplace(key, std::move(record));
    }
  } catch (const std::exception&) {
    return {};
  }
  return table;
}

// An absent key counts as 0, so the merge check can run before a record is created.
template <typename Table>
std::uint64_t TotalOf(const Table& table, const IpcStatKey& key) {
  const auto found = table.find(key);
  return found == table.end() ? 0 : found->second.total;
}

// The record of `key`, created when the table has room for one more; null otherwise.
template <typename Table>
typename Table::mapped_type* RecordFor(Table& table, const IpcStatKey& key) {
  const auto found = table.find(key);
  if (found != table.end()) return &found->second;
  if (table.size() >= kMaxStatKeys) return nullptr;
  // operator[] creates a zeroed record, which is the starting point for both counting and merging.
  return &table[key];
}

// The stored value is removed before the sum is written back, whether or not it could be read.
std::u16string TakeStored(const IpcQualityMonitor::Store& store, std::u16string_view name) {
  // Without a read function, the default text is used. It is not a JSON array, so the load yields
  // an empty table.
  std::u16string text = store.read ? store.read(name, IpcQualityMonitor::kDefaultText)
                                   : std::u16string(IpcQualityMonitor::kDefaultText);
  if (store.remove) store.remove(name);
  return text;
}

}  // namespace

// Multiply-and-xor over the three members; size_t arithmetic wraps, and equal keys always give
// equal hashes.
std::size_t IpcStatKeyHash::operator()(const IpcStatKey& key) const {
  std::size_t hash = std::hash<std::int32_t>{}(key.from);
  hash = hash * 1'000'003 ^ std::hash<std::int32_t>{}(key.to);
  hash = hash * 1'000'003 ^ std::hash<std::int32_t>{}(key.msg_id);
  return hash;
}

IpcSendTable LoadSendTable(std::u16string_view text) {
  return LoadTable<IpcSendTable>(text, [](const nlohmann::json& j) {
    IpcSendRecord record;
    record.total = ReadNumber<std::uint64_t>(j.at("total"));
    record.success = ReadNumber<std::uint64_t>(j.at("success"));
    return record;
  });
}

IpcRecvTable LoadRecvTable(std::u16string_view text) {
  return LoadTable<IpcRecvTable>(text, [](const nlohmann::json& j) {
    IpcRecvRecord record;
    record.total = ReadNumber<std::uint64_t>(j.at("total"));
    record.avg_cost = ReadNumber<std::int64_t>(j.at("avg_cost"));
    return record;
  });
}

// The pair order follows the unordered_map's iteration, so the stored order is unspecified.
// Loading depends on order only for repeated keys, and this output never repeats one.
nlohmann::json SendTableJson(const IpcSendTable& table) {
  auto array = nlohmann::json::array();
  for (const auto& [key, record] : table) {
    array.push_back(nlohmann::json::array(
        {KeyJson(key), nlohmann::json{{"total", record.total}, {"success", record.success}}}));
  }
  return array;
}

nlohmann::json RecvTableJson(const IpcRecvTable& table) {
  auto array = nlohmann::json::array();
  for (const auto& [key, record] : table) {
    array.push_back(nlohmann::json::array(
        {KeyJson(key), nlohmann::json{{"total", record.total}, {"avg_cost", record.avg_cost}}}));
  }
  return array;
}

IpcQualityMonitor::Store IpcQualityMonitor::RegistryStore() {
  // The key is read at each use: the installation environment may be set up after the monitor.
  const auto key = [] { return InstallContext::Instance().RegistryKey(ComponentId::kProduct); };
  // The four functions fill Store in its member order: read, write, remove, together.
  return {
      [key](std::u16string_view name, std::u16string_view fallback) {
        return RegistryReadString(kHkeyCurrentUser, key(), name, fallback);
      },
      [key](std::u16string_view name, std::u16string_view text) {
        return RegistryWriteString(kHkeyCurrentUser, key(), name, text);
      },
      [key](std::u16string_view name) {
        return RegistryDeleteValues(key(), {std::u16string(name)});
      },
      // One lock, one reread and one write of the hive for both values, not one per call.
      [](const std::function<void()>& changes) {
        RegistryTransaction transaction(kHkeyCurrentUser);
        changes();
        transaction.Commit();
      },
  };
}

IpcQualityMonitor::IpcQualityMonitor(Store store) : store_(std::move(store)) {}

// A record stops at kMaxSaneTotal, so a written-back total never fails Sane on the next load.
void IpcQualityMonitor::AddSend(const IpcStatKey& key, bool success) {
  std::lock_guard<std::mutex> lock(mutex_);
  IpcSendRecord* record = RecordFor(send_, key);
  if (record == nullptr || record->total >= kMaxSaneTotal) return;
  record->total += 1;
  if (success) record->success += 1;
}

void IpcQualityMonitor::AddRecv(const IpcStatKey& key, std::uint64_t latency_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  IpcRecvRecord* record = RecordFor(recv_, key);
  if (record == nullptr || record->total >= kMaxSaneTotal) return;
  // Capping each latency keeps the average at most kMaxSaneAvgCostUs, and n * avg stays below
  // 2^62. Example: avg 100 over n = 3, latency 200 gives (200 + 300) / 4 = 125.
  const std::uint64_t latency = std::min(latency_us, kMaxSaneAvgCostUs);
  const std::uint64_t n = record->total;
  record->total = n + 1;
  record->avg_cost = static_cast<std::int64_t>(
      (latency + n * static_cast<std::uint64_t>(record->avg_cost)) / (n + 1));
}

// The stored value is read and removed before the lock is taken, so registry access never holds up
// AddSend or AddRecv.
void IpcQualityMonitor::ReportSend() {
  const IpcSendTable loaded = LoadSendTable(TakeStored(store_, kSendValueName));
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, stored] : loaded) {
      // If the sum would pass the bound, the stored record is dropped and this run's count is
      // kept. Example: live 10 plus stored 0x7FFFFFFF is skipped.
      if (TotalOf(send_, key) + stored.total > kMaxSaneTotal) continue;
      IpcSendRecord* current = RecordFor(send_, key);
      // A new key with the live table full gets no record, and the stored record, already removed
      // from the store, is not carried over.
      if (current == nullptr) continue;
      current->total += stored.total;
      current->success += stored.success;
    }
    text = SendTableJson(send_).dump();
  }
  // The registry takes UTF-16 text, so the UTF-8 dump is converted first.
  if (store_.write) store_.write(kSendValueName, Utf8ToWide(text));
}

void IpcQualityMonitor::ReportRecv() {
  const IpcRecvTable loaded = LoadRecvTable(TakeStored(store_, kRecvValueName));
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, stored] : loaded) {
      if (TotalOf(recv_, key) + stored.total > kMaxSaneTotal) continue;
      IpcRecvRecord* current = RecordFor(recv_, key);
      if (current == nullptr) continue;
      // The averages are weighted by their counts. Example: live 2 at 10 and stored 3 at 20 give
      // total 5 and (2*10 + 3*20) / 5 = 16. The earlier check keeps total within kMaxSaneTotal, so
      // the products cannot wrap. A total of 0 skips the division.
      const std::uint64_t total = stored.total + current->total;
      current->total = total;
      if (total != 0) {
        current->avg_cost = static_cast<std::int64_t>(
            ((total - stored.total) * static_cast<std::uint64_t>(current->avg_cost) +
             stored.total * static_cast<std::uint64_t>(stored.avg_cost)) /
            total);
      }
    }
    text = RecvTableJson(recv_).dump();
  }
  if (store_.write) store_.write(kRecvValueName, Utf8ToWide(text));
}

// Send is reported before receive, inside the store's together function when one is given.
void IpcQualityMonitor::Report() {
  const auto both = [this] {
    ReportSend();
    ReportRecv();
  };
  if (store_.together) {
    store_.together(both);
  } else {
    both();
  }
}

// Returns copies, so callers read the tables without holding the lock.
IpcSendTable IpcQualityMonitor::SendTable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_;
}

IpcRecvTable IpcQualityMonitor::RecvTable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recv_;
}

}  // namespace ipc
