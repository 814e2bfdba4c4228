/*
 * Owns one transport channel handle: the constructor opens it and the destructor closes it.
 * Connect and Disconnect keep `connected_` matching the last outcome. Send and TrySend tell the
 * test observer before calling the transport. Receive copies each whole message out, so the
 * transport buffer never outlives the call.
 */
#include "common/ipc/core/base/ipc_channel.h"

#include <algorithm>

#include "transport/channel.h"
#include "transport/message.h"

namespace ipc {
namespace {

transport::channel* Native(void* native) {
  return static_cast<transport::channel*>(native);
}

void Observe(bool forced, std::uint32_t timeout_ms) {
  const IpcChannel::SendObserver& observer = IpcChannel::SendObserverSeam().Get();
  if (observer) observer(forced, timeout_ms);
}

}  // namespace

os::Seam<IpcChannel::SendObserver>& IpcChannel::SendObserverSeam() {
  // The seam starts with an empty observer, so Observe does nothing unless a test installs one.
  static os::Seam<SendObserver> seam{SendObserver{}};
  return seam;
}

IpcChannel::IpcChannel(std::string_view name, bool global)
    : native_(transport::channel_open(name, global)), global_(global) {}

IpcChannel::~IpcChannel() {
  transport::channel_close(Native(native_));
}

bool IpcChannel::ConnectSender() {
  // Holds the result of the last connect, so a failed reconnect also clears `connected()`.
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
  // Cleared first so the caller sees 0 on every path except a refused message.
  if (refused_size != nullptr) *refused_size = 0;
  const transport::received_buffer buffer =
      transport::recv(Native(native_), timeout_ms, std::min(max_bytes, transport::kMaxMessageSize));
  if (buffer.empty()) {
    // An empty buffer covers timeout, failure, quit and refusal alike; only a refusal leaves a
    // non-zero size here.
    if (refused_size != nullptr) *refused_size = buffer.refused_size();
    return {};
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

void IpcChannel::QuitWaiting() {
  Native(native_)->read_waiter().quit_waiting();
}

}  // namespace ipc
