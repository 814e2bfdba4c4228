#pragma once

// Messages of any length over a channel's ring. A message of up to 64 bytes travels in one
// record; a longer one in a shared chunk whose storage id travels in the ring, or, when no chunk
// is free, as 64-byte fragments with one message id that each receiver puts together again.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/channel.h"
#include "transport/chunk_storage.h"
#include "transport/limits.h"

namespace transport {

// A received message. Dropping it runs its release: a heap copy is freed, a view into a shared
// chunk gives this receiver's claim on the chunk back. Empty (no data, length 0) when nothing was
// received.
//
// The bytes of a chunk view lie in memory every process on the machine can write: treat them as
// untrusted input, and read them once.
class received_buffer {
 public:
  received_buffer() = default;
  ~received_buffer() { reset(); }
  received_buffer(received_buffer&& other) noexcept;
  received_buffer& operator=(received_buffer&& other) noexcept;
  received_buffer(const received_buffer&) = delete;
  received_buffer& operator=(const received_buffer&) = delete;

  static received_buffer heap(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size);
  static received_buffer chunk_view(const std::uint8_t* data, std::size_t size,
                                    const recycle_record& record);
  // No message, and the size of one that was longer than the receiver takes.
  static received_buffer refused(std::size_t size);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool is_chunk_view() const { return viewed_; }
  // The announced size of a message that was dropped for its length, else 0.
  std::size_t refused_size() const { return refused_; }

  // Runs the release now; the buffer is empty afterwards.
  void reset();

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<std::uint8_t[]> owned_;
  bool viewed_ = false;
  std::size_t refused_ = 0;
  recycle_record recycle_{};
};

// Delivers one message to every connected receiver. Waits up to `timeout_ms` for each free
// slot (several condition waits of at most that long each) and then forces the record in,
// dropping the receivers that have not read that slot. True when the whole message was queued.
bool send(channel* h, const void* data, std::size_t size, std::uint32_t timeout_ms);

// The same without forcing: false when a slot does not become free in time.
bool try_send(channel* h, const void* data, std::size_t size, std::uint32_t timeout_ms);

// The next complete message for this receiver, waiting up to `timeout_ms` per wait, or an empty
// buffer: time-out, not connected as receiver, disconnected meanwhile, or a record no sender
// can have made. Own messages of the same object are skipped.
// A message whose first record announces more than `max_size` bytes is dropped as soon as that
// record is read: an empty buffer carrying the announced size is returned at once, and the
// message's later fragments are stepped over without being put together.
received_buffer recv(channel* h, std::uint32_t timeout_ms, std::size_t max_size = kMaxMessageSize);

}  // namespace transport
