// Looks into the IPC layer from outside: sends a packet to a client, listens on a channel as one
// more receiver, dumps a channel's ring, prints the stored IPC statistics and, on Linux, lists the
// named kernel objects. Readable text by default, JSON lines with --json.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_client.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "os/object_listing.h"
#include "tools/common/tool_support.h"
#include "tools/inspector/ring_view.h"
#include "tools/inspector/stored_statistics.h"

namespace {

// Printed by UsageError, and for every unknown command or bad option value.
constexpr const char* kUsage =
    "usage: velmora-inspect <command> [options] [--json] [--out FILE] [--notify EVENT] [--quiet]\n"
    "  send --to CLIENT --msg-id N [--data JSON] [--from CLIENT] [--local]\n"
    "        send one packet to CLIENT's channel (a name or an id)\n"
    "  listen --channel NAME [--count N] [--local]\n"
    "        receive on a channel as one more receiver and print its packets\n"
    "  ring --channel NAME [--local]\n"
    "        the channel's ring: connections, cursor, epoch, occupied slots\n"
    "  stats\n"
    "        the IPC statistics stored by earlier runs\n"
    "  objects\n"
    "        the named kernel objects and whether anyone holds them (Linux)\n"
    "--out appends every line to FILE as well, --notify sets an auto-reset event after each.\n";

// The whole text as a decimal number of that type; nothing for anything else (letters, blanks,
// a number out of range).
template <typename T>
std::optional<T> WholeNumber(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "42" gives 42, while "42 ", "" or a number beyond the type's range give nothing; a leading "-"
  // is accepted for signed types.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Yes(bool value) {
  return value ? "yes" : "no";
}

int Send(const tools::Options& options, bool json, tools::LineOutput& out) {
  const auto to = tools::ParseClient(options.get_or("to", ""));
  // Without --from the packet claims to come from VelLauncher.
  const auto from = tools::ParseClient(options.get_or("from", "VelLauncher"));
  const auto msg_id = WholeNumber<std::int32_t>(options.get_or("msg-id", ""));
  // An unknown client name or a non-numeric --msg-id counts as a usage error, exit 2.
  if (!to || !from || !msg_id) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  nlohmann::json data;
  try {
    // Without --data the packet carries JSON null.
    data = nlohmann::json::parse(options.get_or("data", "null"));
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "--data is not JSON: %s\n", e.what());
    return 2;
  }
  // Channels are global unless --local is given; the same choice goes into the packet's uac field.
  const bool global = !options.has("local");
  ipc::IpcPacket packet(*from, *to, *msg_id, std::move(data));
  packet.uac = global;
  const std::string name = ipc::GetClientName(*to);
  // Only reported; it does not decide whether the packet is sent.
  const bool announced = ipc::IsClientIpcInited(*to, global);
  bool sent = false;
  bool read = false;
  // A client without a known name is not sent to, but the report is still printed and the exit
  // code is 1.
  if (name != ipc::kUnknownClientName) {
    ipc::IpcChannel channel(name, global);
    channel.ConnectSender();
    tools::RingReader ring;
    const bool watched = ring.Open(name, global);
    // The cursor is taken before the send so that first..last covers the packet just sent.
    const std::uint32_t first = watched ? ring.cursor() : 0;
    std::string text = packet.ToText();
    // The text goes out with a terminating NUL, which Listen strips again before printing.
    text.push_back('\0');
    sent = channel.Send(text, 200);
    // A long packet travels in a shared chunk that lives only while some process holds its
    // pool: stay until every receiver has read it (at most 2 s), so that leaving does not take
    // the chunk away from a receiver that has not mapped the pool yet.
    if (sent && watched) {
      const std::uint32_t last = ring.cursor();
      // Polls about once a millisecond for at most 2000 rounds; if the ring could not be opened,
      // read stays false.
      for (int waited = 0; waited < 2000 && !read; ++waited) {
        read = ring.AllRead(first, last);
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  if (json) {
    out.Json({{"channel", name},
              {"ipc_inited", announced},
              {"sent", sent},
              {"read", read},
              {"packet", packet}});
  } else {
    out.Line("channel:    " + name + (global ? " (global)" : " (local)"));
    out.Line("ipc-inited: " + Yes(announced));
    out.Line("sent:       " + Yes(sent) +
             (sent ? (read ? ", read by every receiver" : ", not read yet") : ""));
    out.Line("packet:     " + packet.ToText());
  }
  // The exit code reflects only the send, not whether every receiver read the packet.
  return sent ? 0 : 1;
}

int Listen(const tools::Options& options, bool json, tools::LineOutput& out) {
  const auto channel_name = options.get("channel");
  if (!channel_name) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The default -1 means no limit; --count 0 ends at once after the "listening" line.
  const auto count_given = WholeNumber<long long>(options.get_or("count", "-1"));
  if (!count_given) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const long long count = *count_given;
  ipc::IpcChannel channel(*channel_name, !options.has("local"));
  if (!channel.ConnectReceiver()) {
    std::fprintf(stderr, "cannot connect to channel %s\n", channel_name->c_str());
    return 1;
  }
  if (json) {
    out.Json({{"event", "listening"}, {"channel", *channel_name}});
  } else {
    out.Line("listening on " + *channel_name);
  }
  // An empty result from Receive is taken as nothing arriving in time and is not counted, so an
  // unlimited listen never returns by itself.
  for (long long got = 0; count < 0 || got < count;) {
    const std::string text = channel.Receive(200);
    if (text.empty()) continue;
    ++got;
    std::optional<ipc::IpcPacket> packet;
    try {
      // A text that is not valid JSON leaves packet empty and is printed as a raw message.
      packet = ipc::ParsePacket(text);
    } catch (const nlohmann::json::exception&) {
    }
    // text is non-empty here, so back() is valid.
    const std::string raw = text.back() == '\0' ? text.substr(0, text.size() - 1) : text;
    if (json) {
      out.Json(packet ? nlohmann::json{{"event", "packet"}, {"packet", *packet}}
                      : nlohmann::json{{"event", "message"}, {"text", raw}});
    } else if (packet) {
      out.Line("from " + ipc::GetClientName(packet->from) + " (" + std::to_string(packet->from) +
               ") to " + ipc::GetClientName(packet->to) + " msg_id " +
               std::to_string(packet->msg_id) + ": " + packet->data.dump() + "  [" +
               packet->unique_id.value_or("") + "]");
    } else {
      // The size counts the terminating NUL that raw no longer shows.
      out.Line("message of " + std::to_string(text.size()) + " bytes, not a packet: " + raw);
    }
  }
  channel.Disconnect();
  return 0;
}

int Objects(bool json, tools::LineOutput& out) {
  const auto objects = os::ListNamedObjects();
  if (!objects) {
    std::fputs("listing named objects is not available on this system\n", stderr);
    return 1;
  }
  for (const auto& object : *objects) {
    if (json) {
      out.Json({{"kind", object.kind}, {"name", WideToUtf8(object.name)}, {"held", object.held}});
    } else {
      std::string kind = object.kind;
      // The kind is padded or cut to six characters so the columns line up.
      kind.resize(6, ' ');
      out.Line(kind + " " + (object.held ? "held " : "free ") + " " + WideToUtf8(object.name));
    }
  }
  return 0;
}

}  // namespace

int main() {
  // These four names are switches; every other option takes the next argument as its value.
  tools::Options options({"json", "local", "quiet", "help"});
  const bool json = options.has("json");
  const std::string& command = options.command();
  // Command line problems are reported before the output is opened, so they never touch the output
  // file or the event.
  if (!options.errors().empty() || options.has("help")) {
    return options.UsageError(kUsage);
  }
  tools::LineOutput out;
  if (!out.Open(options)) return 1;
  if (command == "send") return Send(options, json, out);
  if (command == "listen") return Listen(options, json, out);
  if (command == "ring") {
    // Without --channel an empty name is handed to PrintRing.
    return tools::PrintRing(options.get_or("channel", ""), !options.has("local"), json, out);
  }
  if (command == "stats") return tools::PrintStoredStatistics(json, out);
  if (command == "objects") return Objects(json, out);
  // A missing or unknown command word is a usage error, exit 2.
  std::fputs(kUsage, stderr);
  return 2;
}
