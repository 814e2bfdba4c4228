/*
 * Runs the receiving side of the process's own channel. Start creates the decode and handler
 * pools, connects the channel and launches a receive thread. That thread takes messages of bounded
 * size, reserves their bytes against the decode queue limit and posts each one to the decode pool.
 * There DecodeMessage checks it with AcceptPacket, then either dispatches a packet carrying a
 * response channel at once or posts it to the handler pool. Stop must come after the context's
 * stopped flag is set: it wakes the thread, waits for it within a time limit, drains both pools
 * and disconnects.
 */
#include "common/ipc/core/base/receiver.h"

#include <chrono>
#include <utility>

#include "common/ipc/core/base/handler.h"
#include "common/ipc/core/base/ipc_context.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/core/base/ipc_quality_monitor.h"
#include "common/ipc/core/base/ipc_report.h"
#include "os/own_process.h"

namespace ipc {
namespace {

constexpr std::int32_t kDecodeThreads = 4;
constexpr std::int32_t kHandlerThreads = 8;

// Clients whose shutdown must not hang on a stuck handler: they end themselves instead.
bool EndsItselfWhenStuck(IpcClientId id) {
  return id == kClientAssistant || id == kClientLauncher || id == kClientVelAppstore;
}

}  // namespace

IpcReceiver::IpcReceiver() = default;

IpcReceiver::IpcReceiver(Timings timings) : timings_(timings) {}

// The decode pool goes first so that its tasks, which post into the handler pool, finish while
// that pool still exists. The channel is reset last because the receive thread uses it.
IpcReceiver::~IpcReceiver() {
  decode_pool_.reset();
  handler_pool_.reset();
  if (receive_thread_.valid()) receive_thread_.wait();
  channel_.reset();
}

void IpcReceiver::Start() {
  IpcContext& context = IpcContext::Instance();
  const std::string name = GetClientName(context.self_id());
  // Returning here leaves the pools, channel and thread empty; Stop, the destructor and
  // connected() all check for that.
  if (name == kUnknownClientName) {
    Report(kReportWarning, kReceiverModule, __LINE__, "client_name error!");
    return;
  }
  // Both pools exist before the thread starts, because it posts to decode_pool_ and reads
  // handler_pool_.
  decode_pool_ = std::make_unique<ThreadPool>(kDecodeThreads, "decode_pool", timings_.pool_clock);
  handler_pool_ =
      std::make_unique<ThreadPool>(kHandlerThreads, "handler_pool", timings_.pool_clock);
  channel_ = std::make_unique<IpcChannel>(name, context.global());
  channel_->ConnectReceiver();
  receive_thread_ = std::async(std::launch::async, [this] { ReceiveMsgThread(); });
}

void IpcReceiver::ReceiveMsgThread() {
  const IpcContext& context = IpcContext::Instance();
  for (;;) {
    std::size_t refused = 0;
    // A message over kMaxPacketBytes comes back with empty text and a nonzero refused, which is
    // reported as its size.
    std::string text = channel_->Receive(timings_.receive_ms, kMaxPacketBytes, &refused);
    // The stopped flag is checked after every receive and before anything is queued, so the thread
    // ends within about one receive wait of Stop waking it.
    if (context.stopped()) return;
    if (refused != 0) {
      Report(kReportError, kReceiverModule, __LINE__,
             "packet too large, [size]: " + std::to_string(refused));
      continue;
    }
    if (text.empty()) {
      // A channel that never connected answers at once; wait as a receive would instead of
      // spinning until shutdown.
      if (!channel_->connected()) {
        std::unique_lock<std::mutex> lock(wake_mutex_);
        // The waking_ predicate returns at once if Stop set it before the wait began.
        wake_.wait_for(lock, std::chrono::milliseconds(timings_.receive_ms),
                       [this] { return waking_; });
      }
      continue;
    }
    if (!ReserveDecodeBytes(text.size())) {
      Report(kReportError, kReceiverModule, __LINE__,
             "decode queue full, [size]: " + std::to_string(text.size()));
      continue;
    }
    // The task keeps this raw pointer, captured here, instead of reading handler_pool_ later.
    ThreadPool* handlers = handler_pool_.get();
    decode_pool_->Post([this, text = std::move(text), handlers] {
      DecodeMessage(text, handlers);
      // The reservation is released once the decode ends, whether or not the packet was accepted,
      // because DecodeMessage reports its own errors instead of throwing.
      decode_bytes_.fetch_sub(text.size());
    });
  }
}

bool IpcReceiver::ReserveDecodeBytes(std::size_t size) {
  // The separate load and add are enough because only this thread adds, while decode tasks only
  // subtract. Example: with 1.9 MiB queued, a 200 KiB message goes over the 2 MiB limit and is
  // refused.
  if (decode_bytes_.load() + size > kMaxDecodeQueueBytes) return false;
  decode_bytes_.fetch_add(size);
  return true;
}

void IpcReceiver::Stop() {
  // QuitWaiting ends a pending Receive, and waking_ ends the condition wait of a channel that
  // never connected.
  if (channel_) channel_->QuitWaiting();
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    waking_ = true;
  }
  wake_.notify_all();
  if (receive_thread_.valid()) {
    const auto status =
        receive_thread_.wait_for(std::chrono::milliseconds(timings_.thread_stop_ms));
    if (timings_.receive_thread_stopped) {
      timings_.receive_thread_stopped(status == std::future_status::ready);
    }
  }
  // The decode pool drains first because its tasks still post into the handler pool.
  StopPool(decode_pool_);
  StopPool(handler_pool_);
  if (channel_) channel_->Disconnect();
}

void IpcReceiver::StopPool(std::unique_ptr<ThreadPool>& pool) {
  if (!pool) return;
  if (!pool->WaitIdle(timings_.pool_idle_ms)) {
    // Ending the process only happens when the idle wait ran out and a worker is stuck; otherwise
    // the pool is destroyed either way.
    if (!pool->StuckThreads().empty() && EndsItselfWhenStuck(IpcContext::Instance().self_id())) {
      os::TerminateOwnProcess(0);
    }
  }
  pool.reset();
}

IpcPacketPtr AcceptPacket(const std::string& text, IpcQualityMonitor* monitor) {
  try {
    auto packet = std::make_shared<IpcPacket>(ParsePacket(text));
    if (Filtered(packet)) return nullptr;
    if (monitor != nullptr && GetClientName(packet->from) != kUnknownClientName) {
      const std::uint64_t now = CurrentTimeUs();
      // A stamp from the future (another clock, or a forged one) counts as no delay.
      const std::uint64_t latency =
          packet->send_time_us && *packet->send_time_us < now ? now - *packet->send_time_us : 0;
      monitor->AddRecv(IpcStatKey{packet->from, packet->to, packet->msg_id}, latency);
    }
    return packet;
  } catch (const nlohmann::json::exception& e) {
    // JSON errors come from parsing or reading the packet; other exceptions from filtering or
    // counting are reported under the second message.
    Report(kReportError, kReceiverModule, __LINE__,
           std::string("parse ipc json failed, [data]: ") + e.what());
  } catch (const std::exception& e) {
    Report(kReportError, kReceiverModule, __LINE__,
           std::string("handle ipc json failed, [data]: ") + e.what());
  }
  return nullptr;
}

void DecodeMessage(const std::string& text, ThreadPool* handler_pool) {
  IpcContext& context = IpcContext::Instance();
  const auto monitor = context.quality_monitor();
  const IpcPacketPtr packet = AcceptPacket(text, monitor.get());
  if (!packet) return;
  try {
    // A packet with a non-empty response channel is dispatched on the decode thread itself and
    // never enters the handler pool.
    if (packet->response_channel && !packet->response_channel->empty()) {
      if (const auto handler = context.msg_handler()) handler->Dispatch(packet);
      return;
    }
    std::string tag =
        "msg_id=" + std::to_string(packet->msg_id) + ",id=" + packet->unique_id.value_or("");
    handler_pool->Post(
        [packet] {
          // The handler is looked up again when the task runs, so a handler cleared in the
          // meantime drops the packet.
          if (const auto handler = IpcContext::Instance().msg_handler()) handler->Dispatch(packet);
        },
        std::move(tag));
  } catch (const std::exception& e) {
    Report(kReportError, kReceiverModule, __LINE__,
           std::string("handle ipc json failed, [data]: ") + e.what());
  }
}

}  // namespace ipc
