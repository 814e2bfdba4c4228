// Arbitrary messages through the receiving side as a decode thread takes them: the size and
// depth bounds, the packet reader, the filters with their reports and the receive statistics.
// Nothing may crash or read out of bounds, the tables stay within their cap, and an accepted
// packet reads back the same from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "common/ipc/core/base/receiver.h"
#include "fuzz_input.h"

namespace {

using fuzz::Check;

struct MemoryStore {
  std::u16string send = u"DEFAULT_VALUE";
  std::u16string recv = u"DEFAULT_VALUE";

  std::u16string& Value(std::u16string_view name) {
    return name == ipc::IpcQualityMonitor::kSendValueName ? send : recv;
  }
  ipc::IpcQualityMonitor::Store Bind() {
    return {[this](std::u16string_view name, std::u16string_view) { return Value(name); },
            [this](std::u16string_view name, std::u16string_view text) {
              Value(name) = text;
              return true;
            },
            [this](std::u16string_view name) {
              Value(name) = u"DEFAULT_VALUE";
              return true;
            }};
  }
};

MemoryStore store;
ipc::IpcQualityMonitor monitor(store.Bind());
std::uint64_t runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The receive thread drops longer messages before anything reads them.
  if (size > ipc::kMaxPacketBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const ipc::IpcPacketPtr packet = ipc::AcceptPacket(text, &monitor)) {
    std::string again;
    try {
      again = packet->ToText();
    } catch (const nlohmann::json::type_error&) {
      again.clear();  // invalid UTF-8 in a string: such a packet is never sent on
    }
    if (!again.empty()) Check(ipc::ParsePacket(again).ToText() == again);
  }
  Check(monitor.RecvTable().size() <= ipc::kMaxStatKeys);
  // Now and then a shutdown's merge with what the last one stored.
  if (++runs % 256 == 0) {
    monitor.ReportRecv();
    Check(ipc::LoadRecvTable(store.recv).size() <= ipc::kMaxStatKeys);
  }
  return 0;
}
