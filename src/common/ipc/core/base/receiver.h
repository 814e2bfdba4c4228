#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/core/base/thread_pool.h"

namespace ipc {

// The receiving pipeline of the process's own channel: one thread takes raw messages from the
// transport, "decode_pool" parses and counts them, "handler_pool" filters and dispatches them.
// Any local account may write to a global channel, so what one message and the queue behind the
// decoders may cost is bounded: a message over kMaxPacketBytes is dropped unread, and one that
// would take the decode queue over kMaxDecodeQueueBytes is dropped; both are reported.
class IpcReceiver {
 public:
  // Eight packets of the largest size: four being decoded, four waiting for a decode thread.
  static constexpr std::size_t kMaxDecodeQueueBytes = std::size_t{2} << 20;

  struct Timings {
    std::uint32_t receive_ms = 200;                   // one receive wait
    std::uint32_t thread_stop_ms = 400;               // waiting for the receive thread at Stop
    std::uint32_t pool_idle_ms = 5000;                // waiting for each pool to go idle at Stop
    ThreadPool::MonotonicClock pool_clock = nullptr;  // busy records of both pools
    // Tests: told at Stop whether the receive thread ended within `thread_stop_ms`.
    std::function<void(bool ended)> receive_thread_stopped;
  };

  IpcReceiver();
  explicit IpcReceiver(Timings timings);
  // Destroys the pools if any are left, waits for the receive thread, closes the channel.
  ~IpcReceiver();
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  // Opens and connects the channel named after the own client, starts both pools and the receive
  // thread. An own name of "UNKNOWN" is reported and starts nothing.
  void Start();
  // Only after the stopped flag is set: wakes and waits for the receive thread, drains both pools
  // (a launcher, assistant or client whose pool stays busy past the idle wait with a stuck worker
  // ends its process at once, exit code 0), and disconnects the channel.
  void Stop();

  bool connected() const { return channel_ && channel_->connected(); }

 private:
  void ReceiveMsgThread();
  // Whether a message of `size` bytes may join the decode queue; it then counts until its decode
  // task ends.
  bool ReserveDecodeBytes(std::size_t size);
  void StopPool(std::unique_ptr<ThreadPool>& pool);

  Timings timings_;
  std::unique_ptr<IpcChannel> channel_;
  std::future<void> receive_thread_;
  std::unique_ptr<ThreadPool> decode_pool_;
  std::unique_ptr<ThreadPool> handler_pool_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool waking_ = false;
  // Bytes of the messages queued for decoding or being decoded; only the receive thread adds.
  std::atomic<std::size_t> decode_bytes_{0};
};

class IpcQualityMonitor;

// The checks of one received message: parse it (text that is not a packet is reported and gives
// null), run the filters (a rejection is reported and gives null), and count the packet in the
// receive statistics of `monitor` (when given) if its sender is a client of the table. Only what
// passes here is counted, so other processes cannot fill the statistics with keys of their
// choosing.
IpcPacketPtr AcceptPacket(const std::string& text, IpcQualityMonitor* monitor);

// The work of one decode task: AcceptPacket, then hand the packet on (to the query responder
// right here when it carries a response channel, else to `handler_pool`). Errors are reported
// and the packet dropped.
void DecodeMessage(const std::string& text, ThreadPool* handler_pool);

}  // namespace ipc
