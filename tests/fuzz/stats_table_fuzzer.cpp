// Arbitrary stored statistics, as another program of the user could leave them in the registry:
// loading keeps only sane records of known clients up to the cap, and what is loaded is written
// and loaded back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ipc/core/base/ipc_client.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "fuzz_input.h"
#include "os/text.h"

namespace {

using fuzz::Check;
using fuzz::WideText;

template <typename Table>
void CheckKeys(const Table& table) {
  Check(table.size() <= ipc::kMaxStatKeys);
  for (const auto& [key, record] : table) {
    Check(ipc::GetClientName(key.from) != ipc::kUnknownClientName);
    Check(ipc::GetClientName(key.to) != ipc::kUnknownClientName);
    Check(record.total <= ipc::kMaxSaneTotal);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = WideText(data, size);
  const ipc::IpcSendTable sent = ipc::LoadSendTable(text);
  CheckKeys(sent);
  for (const auto& [key, record] : sent) Check(record.success <= record.total);
  const auto resent = ipc::LoadSendTable(os::PortableUtf8ToUtf16(ipc::SendTableJson(sent).dump()));
  Check(resent.size() == sent.size());
  for (const auto& [key, record] : sent) {
    const auto found = resent.find(key);
    Check(found != resent.end() && found->second.total == record.total &&
          found->second.success == record.success);
  }

  const ipc::IpcRecvTable received = ipc::LoadRecvTable(text);
  CheckKeys(received);
  for (const auto& [key, record] : received) {
    Check(record.avg_cost >= 0 &&
          static_cast<std::uint64_t>(record.avg_cost) <= ipc::kMaxSaneAvgCostUs);
  }
  const auto reloaded =
      ipc::LoadRecvTable(os::PortableUtf8ToUtf16(ipc::RecvTableJson(received).dump()));
  Check(reloaded.size() == received.size());
  for (const auto& [key, record] : received) {
    const auto found = reloaded.find(key);
    Check(found != reloaded.end() && found->second.total == record.total &&
          found->second.avg_cost == record.avg_cost);
  }
  return 0;
}
