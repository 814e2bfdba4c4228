#include "common/ipc/core/base/handler.h"

#include <algorithm>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/ipc_report.h"
#include "common/ipc/core/base/query_responser.h"
#include "os/process_info.h"
#include "transport/utility/log.h"

namespace ipc {
namespace {

std::optional<std::string> TargetClientFilter(const IpcPacketPtr& packet) {
  if (packet->to != IpcContext::Instance().self_id()) return "Target client not matched.";
  return std::nullopt;
}

// 0 addresses every process of the target client.
std::optional<std::string> TargetPidFilter(const IpcPacketPtr& packet) {
  if (!packet->to_process_id ||
      (*packet->to_process_id != 0 && *packet->to_process_id != os::CurrentProcessId())) {
    return "Target pid not matched.";
  }
  return std::nullopt;
}

std::optional<std::string> SelfIpcFilter(const IpcPacketPtr& packet) {
  if (packet->handle_self_ipc == true) return std::nullopt;
  if (packet->from_process_id.value_or(0) == os::CurrentProcessId()) {
    return "Skip self ipc message.";
  }
  return std::nullopt;
}

const std::vector<IpcFilter>& Filters() {
  static const std::vector<IpcFilter> filters{&TargetClientFilter, &TargetPidFilter,
                                              &SelfIpcFilter};
  return filters;
}

// Keeps the first `limit` characters written to it; a write past them fails, which makes a stream
// with badbit in its exceptions throw and so ends the writing.
class LimitedText : public std::streambuf {
 public:
  explicit LimitedText(std::size_t limit) : limit_(limit) {}
  std::string& text() { return text_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::size_t take = std::min(limit_ - text_.size(), static_cast<std::size_t>(n));
    text_.append(s, take);
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (text_.size() >= limit_) return traits_type::eof();
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t limit_;
  std::string text_;
};

// The first `limit` characters of the value's compact text, without writing the rest: a packet's
// data can be hundreds of kilobytes of text, of which a report shows two.
std::string LimitedDump(const nlohmann::json& value, std::size_t limit) {
  LimitedText buffer(limit);
  std::ostream stream(&buffer);
  stream.exceptions(std::ios::badbit);
  try {
    nlohmann::detail::serializer<nlohmann::json> writer(
        nlohmann::detail::output_adapter<char>(stream), ' ',
        nlohmann::json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
  } catch (const std::ios::failure&) {
    // The limit was reached.
  }
  return std::move(buffer.text());
}

// The start of the packet's compact text, as much as a report can hold. A report must not throw
// from a pool thread, so text that the wire would refuse is replaced. The data is neither copied
// nor written past what is shown.
std::string ReportText(const IpcPacket& packet) {
  constexpr std::size_t kLimit = transport::log::kBufferSize;
  // Keys are written in order, and "data" is the first of a packet's.
  std::string text = PacketObjectWithoutData(packet).dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
  constexpr std::string_view kNoData = R"({"data":null)";
  if (!text.starts_with(kNoData)) return text.substr(0, kLimit);
  text.replace(0, kNoData.size(), R"({"data":)" + LimitedDump(packet.data, kLimit));
  text.resize(std::min(text.size(), kLimit));
  return text;
}

}  // namespace

bool Filtered(const IpcPacketPtr& packet) {
  for (const auto& filter : Filters()) {
    const auto reason = filter(packet);
    if (!reason) continue;
    Report(kReportError, kHandlerModule, __LINE__,
           "message was filtered.[Reason]" + *reason + "[PKT]" + ReportText(*packet) + "[CT]" +
               std::to_string(IpcContext::Instance().self_id()) + "[PID]" +
               std::to_string(os::CurrentProcessId()) + "[MsgId] " +
               std::to_string(packet->msg_id) + "[Id] " + packet->unique_id.value_or(""));
    return true;
  }
  return false;
}

void IpcMsgHandler::Register(std::int32_t msg_id, IpcHandler handler, IpcDispatcher dispatcher) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[msg_id] = Entry{std::move(handler), std::move(dispatcher)};
}

bool IpcMsgHandler::Unregister(std::int32_t msg_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.erase(msg_id) != 0;
}

void IpcMsgHandler::SetFallback(IpcHandler handler, IpcDispatcher dispatcher) {
  std::lock_guard<std::mutex> lock(mutex_);
  fallback_ = Entry{std::move(handler), std::move(dispatcher)};
}

void IpcMsgHandler::Handle(const IpcPacketPtr& packet) {
  if (Filtered(packet)) return;
  Dispatch(packet);
}

void IpcMsgHandler::Dispatch(const IpcPacketPtr& packet) {
  if (packet->response_channel && !packet->response_channel->empty()) {
    if (const auto responser = IpcContext::Instance().query_responser()) responser->Handle(packet);
    return;
  }
  const std::string ids =
      "[MsgId]" + std::to_string(packet->msg_id) + "[Id]" + packet->unique_id.value_or("");
  // Dispatch starts under the lock; a dispatcher that runs the task at once must therefore not
  // register handlers from it.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(packet->msg_id);
  if (found == entries_.end() && !fallback_.handler) {
    Report(kReportWarning, kHandlerModule, __LINE__, "message handler not found." + ids);
    return;
  }
  const Entry& entry = found != entries_.end() ? found->second : fallback_;
  IpcTask task = [handler = entry.handler, packet, ids] {
    if (!handler(packet)) {
      Report(kReportWarning, kHandlerModule, __LINE__, "handle function return false." + ids);
    }
  };
  if (entry.dispatcher) {
    entry.dispatcher(packet, std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

}  // namespace ipc
