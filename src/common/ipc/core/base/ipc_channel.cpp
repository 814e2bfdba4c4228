#include "common/ipc/core/base/ipc_channel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "transport/channel.h"
#include "transport/message.h"

namespace ipc {
namespace {

transport::channel* Native(void* native) {
  return static_cast<transport::channel*>(native);
}

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const IpcChannel::SendObserver>& Observer() {
  static std::shared_ptr<const IpcChannel::SendObserver> observer;
  return observer;
}
// Sends of a product never see a lock for the observer they do not have.
std::atomic<bool> observed{false};

void Observe(bool forced, std::uint32_t timeout_ms) {
  if (!observed.load(std::memory_order_acquire)) return;
  std::shared_ptr<const IpcChannel::SendObserver> observer;
  {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    observer = Observer();
  }
  if (observer && *observer) (*observer)(forced, timeout_ms);
}

}  // namespace

void IpcChannel::SetSendObserverForTesting(SendObserver observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  Observer() = observer ? std::make_shared<const SendObserver>(std::move(observer)) : nullptr;
  observed.store(Observer() != nullptr, std::memory_order_release);
}

IpcChannel::IpcChannel(std::string_view name, bool global)
    : native_(transport::channel_open(name, global)), global_(global) {}

IpcChannel::~IpcChannel() {
  transport::channel_close(Native(native_));
}

bool IpcChannel::ConnectSender() {
  connected_ = Native(native_)->connect_sender();
  return connected_;
}

bool IpcChannel::ConnectReceiver() {
  connected_ = Native(native_)->connect_receiver();
  return connected_;
}

void IpcChannel::Disconnect() {
  Native(native_)->disconnect();
  connected_ = false;
}

bool IpcChannel::Send(std::string_view bytes, std::uint32_t timeout_ms) {
  Observe(true, timeout_ms);
  return transport::send(Native(native_), bytes.data(), bytes.size(), timeout_ms);
}

bool IpcChannel::TrySend(std::string_view bytes, std::uint32_t timeout_ms) {
  Observe(false, timeout_ms);
  return transport::try_send(Native(native_), bytes.data(), bytes.size(), timeout_ms);
}

std::string IpcChannel::Receive(std::uint32_t timeout_ms, std::size_t max_bytes,
                                std::size_t* refused_size) {
  if (refused_size != nullptr) *refused_size = 0;
  const transport::received_buffer buffer =
      transport::recv(Native(native_), timeout_ms, std::min(max_bytes, transport::kMaxMessageSize));
  if (buffer.empty()) {
    if (refused_size != nullptr) *refused_size = buffer.refused_size();
    return {};
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

void IpcChannel::QuitWaiting() {
  Native(native_)->read_waiter().quit_waiting();
}

}  // namespace ipc
