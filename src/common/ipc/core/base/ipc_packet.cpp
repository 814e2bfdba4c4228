/*
 * Converts IpcPacket to and from JSON. The ids and "data" are required, and the optional members
 * are read leniently. ParsePacket bounds nesting depth and parse events, then moves the payload
 * out before conversion so it is never copied. The sending constructor stamps the time, a GUID
 * text, this process's id and its elevation.
 */
#include "common/ipc/core/base/ipc_packet.h"

#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/process_utils.h"
#include "common/ipc/json_limits.h"
#include "common/ipc/launch_payload_records.h"
#include "os/clock.h"
#include "os/guid.h"
#include "os/process_info.h"

namespace ipc {
namespace {

bool OwnElevationOnce() {
  // Computed on the first packet and reused by every later one in the process.
  static const bool elevated = IsProcessElevated();
  return elevated;
}

// Optional members never fail a packet: a wrong type, or a number the field cannot hold, leaves
// the default in place.
template <typename T>
void ReadOptional(const nlohmann::json& j, const char* key, std::optional<T>& field) {
  const auto found = j.find(key);
  if (found == j.end() || found->is_null()) return;
  // send_time_us, the only 64-bit field read here, goes through ReadNumber like the ids. Every
  // other type uses get, and any exception is swallowed.
  try {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      field = ReadNumber<T>(*found);
    } else {
      field = found->template get<T>();
    }
  } catch (const std::exception&) {
  }
}

template <typename T>
void WriteOptional(nlohmann::json& j, const char* key, const std::optional<T>& field) {
  // An empty optional writes no key at all, so a reader keeps its own default.
  if (field) j[key] = *field;
}

// The library's own 64-bit reader refuses booleans, which a narrower integer type would take. An
// id that a 32-bit integer cannot hold makes the packet invalid rather than wrapping into some
// other client's id.
std::int32_t ReadId(const nlohmann::json& j, const char* key) {
  const nlohmann::json& value = j.at(key);
  // An unsigned value above INT32_MAX, e.g. 4294967295, is mapped to INT64_MAX instead of being
  // narrowed. The range check below then rejects it rather than letting it wrap.
  const bool huge = value.is_number_unsigned() &&
                    value.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max();
  const std::int64_t wide =
      huge ? std::numeric_limits<std::int64_t>::max() : ReadNumber<std::int64_t>(value);
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    // Thrown as a library out_of_range error, so callers catch it like any other conversion
    // failure.
    throw nlohmann::json::out_of_range::create(
        406, std::string("\"") + key + "\" out of range: " + value.dump(), nullptr);
  }
  return static_cast<std::int32_t>(wide);
}

}  // namespace

// to_process_id 0 addresses every process of the target client. handle_self_ipc false makes the
// sender's own process skip the packet.
IpcPacket::IpcPacket(IpcClientId from_id, IpcClientId to_id, std::int32_t message_id,
                     nlohmann::json payload)
    : from(from_id),
      to(to_id),
      msg_id(message_id),
      data(std::move(payload)),
      uac(OwnElevationOnce()),
      handle_self_ipc(false),
      send_time_us(CurrentTimeUs()),
      unique_id(NewIdentityText()),
      from_process_id(os::CurrentProcessId()),
      to_process_id(0) {}

std::string IpcPacket::ToText() const {
  return nlohmann::json(*this).dump();
}

void to_json(nlohmann::json& j, const IpcPacket& packet) {
  // The null "data" placeholder is overwritten here with the real payload.
  j = PacketObjectWithoutData(packet);
  j["data"] = packet.data;
}

nlohmann::json PacketObjectWithoutData(const IpcPacket& packet) {
  nlohmann::json j = nlohmann::json::object();
  j["from"] = packet.from;
  j["to"] = packet.to;
  j["msg_id"] = packet.msg_id;
  // Keeps "data" present and leading the dumped text, which ReportText replaces with a truncated
  // payload.
  j["data"] = nullptr;
  WriteOptional(j, "uac", packet.uac);
  WriteOptional(j, "handle_self_ipc", packet.handle_self_ipc);
  WriteOptional(j, "send_time_us", packet.send_time_us);
  WriteOptional(j, "unique_id", packet.unique_id);
  WriteOptional(j, "from_process_id", packet.from_process_id);
  WriteOptional(j, "to_process_id", packet.to_process_id);
  WriteOptional(j, "response_channel", packet.response_channel);
  return j;
}

void from_json(const nlohmann::json& j, IpcPacket& packet) {
  packet.from = ReadId(j, "from");
  packet.to = ReadId(j, "to");
  packet.msg_id = ReadId(j, "msg_id");
  // Required: `at` throws when "data" is missing, failing the parse.
  packet.data = j.at("data");
  ReadOptional(j, "uac", packet.uac);
  ReadOptional(j, "handle_self_ipc", packet.handle_self_ipc);
  ReadOptional(j, "send_time_us", packet.send_time_us);
  ReadOptional(j, "unique_id", packet.unique_id);
  ReadOptional(j, "from_process_id", packet.from_process_id);
  ReadOptional(j, "to_process_id", packet.to_process_id);
  ReadOptional(j, "response_channel", packet.response_channel);
}

IpcPacket ParsePacket(std::string_view text) {
  // One extra level for the packet object that wraps the payload.
  static_assert(kMaxPacketDepth == kMaxPayloadDepth + 1);
  nlohmann::json j = ParseBoundedJson(text.begin(), text.end(), kMaxPacketDepth, kMaxPacketEvents);
  // The payload is moved, not copied, into the packet: a received payload exists once.
  nlohmann::json data;
  const bool has_data = j.is_object() && j.contains("data");
  // The exchange leaves null behind, so from_json copies only a null and the real payload is moved
  // in afterwards.
  if (has_data) data = std::exchange(j["data"], nullptr);
  IpcPacket packet = j.get<IpcPacket>();
  if (has_data) packet.data = std::move(data);
  return packet;
}

std::uint64_t CurrentTimeUs() {
  // The wall-clock tick count divided by 10 is what send_time_us carries.
  return static_cast<std::uint64_t>(os::WallClockTicks()) / 10;
}

std::string NewIdentityText() {
  const os::Guid g = os::NewGuid();
  // Uppercase hex in 8-4-4-4-12 groups without braces; data4 splits into its first 2 bytes and
  // last 6.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                     g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

}  // namespace ipc
