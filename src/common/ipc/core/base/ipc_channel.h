#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/seam.h"

// One channel object of the shared-memory transport, owned: opened by the constructor, closed
// (channel_close) by the destructor, on every path.
namespace ipc {

class IpcChannel {
 public:
  IpcChannel(std::string_view name, bool global);
  ~IpcChannel();
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  bool ConnectSender();
  bool ConnectReceiver();
  void Disconnect();
  bool connected() const { return connected_; }
  bool global() const { return global_; }

  // One message to every connected receiver; after `timeout_ms` per slot `Send` forces it in and
  // `TrySend` gives up.
  bool Send(std::string_view bytes, std::uint32_t timeout_ms);
  bool TrySend(std::string_view bytes, std::uint32_t timeout_ms);

  // The next whole message, copied out of the transport (its buffer is released at once), or an
  // empty text when nothing came within `timeout_ms`, on failure, or after QuitWaiting. A message
  // longer than `max_bytes` is dropped as soon as its first record announces its size, without
  // being put together or copied: the result is empty and the size goes to `refused_size` (which
  // is 0 otherwise).
  std::string Receive(std::uint32_t timeout_ms, std::size_t max_bytes = SIZE_MAX,
                      std::size_t* refused_size = nullptr);

  // Tests: told of every Send (`forced`) and TrySend with the slot wait handed to the transport,
  // on the sending thread, before the transport is called. Empty in the product.
  using SendObserver = std::function<void(bool forced, std::uint32_t timeout_ms)>;
  static os::Seam<SendObserver>& SendObserverSeam();

  // Makes a receive that blocks on this object, in any thread, return at once, and every later
  // one too; the receiver connection stays.
  void QuitWaiting();

 private:
  void* native_ = nullptr;
  bool global_ = false;
  bool connected_ = false;
};

}  // namespace ipc
