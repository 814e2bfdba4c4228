#include "transport/message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "transport/limits.h"
#include "transport/receive_cache.h"
#include "transport/step_hook.h"
#include "transport/time_bounds.h"
#include "transport/utility/log.h"

namespace transport {

received_buffer::received_buffer(received_buffer&& other) noexcept {
  *this = std::move(other);
}

received_buffer& received_buffer::operator=(received_buffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = other.data_;
    size_ = other.size_;
    owned_ = std::move(other.owned_);
    viewed_ = other.viewed_;
    refused_ = other.refused_;
    recycle_ = other.recycle_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.viewed_ = false;
    other.refused_ = 0;
  }
  return *this;
}

received_buffer received_buffer::heap(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) {
  received_buffer buffer;
  buffer.data_ = bytes.get();
  buffer.size_ = size;
  buffer.owned_ = std::move(bytes);
  return buffer;
}

received_buffer received_buffer::chunk_view(const std::uint8_t* data, std::size_t size,
                                            const recycle_record& record) {
  received_buffer buffer;
  buffer.data_ = data;
  buffer.size_ = size;
  buffer.viewed_ = true;
  buffer.recycle_ = record;
  return buffer;
}

received_buffer received_buffer::refused(std::size_t size) {
  received_buffer buffer;
  buffer.refused_ = size;
  return buffer;
}

void received_buffer::reset() {
  if (viewed_) recycle_storage(recycle_, size_);
  viewed_ = false;
  owned_.reset();
  data_ = nullptr;
  size_ = 0;
  refused_ = 0;
}

namespace {

enum class queue_mode { kForce, kGiveUp };

// How many slot waits a sender makes while the ring keeps moving before it forces its record in:
// a receiver that reads, however slowly, holds senders back at most this many waits per record.
constexpr std::uint32_t kSlotWaitRounds = 4;

// Waits for a free slot and pushes one record, then wakes the receivers.
bool queue_record(channel& h, const message_record& record, std::size_t size,
                  std::uint32_t timeout_ms, queue_mode mode, std::uint32_t* readers = nullptr) {
  bool pushed = false;
  bool waited = false;
  // The wait is for a receiver that does not read. When the oldest slot was read meanwhile (the
  // commit cursor moved on) and the ring filled again, this sender lost the freed slots to other
  // senders; forcing now would drop receivers that are merely a moment behind, so it waits
  // again, up to kSlotWaitRounds waits in all.
  for (std::uint32_t round = 0; !waited && round < kSlotWaitRounds; ++round) {
    const std::uint32_t cursor = ring_commit_cursor(*h.ring());
    waited = h.write_waiter().wait_while(
        [&] {
          pushed = h.push(record, readers);
          return !pushed;
        },
        timeout_ms);
    if (ring_commit_cursor(*h.ring()) == cursor) break;
  }
  if (!waited) {
    if (mode == queue_mode::kGiveUp) return false;
    TRANSPORT_REPORT(log::kNotice, "force_push: msg_id = %zd, remain = %d, size = %zd\n",
                     static_cast<std::size_t>(record.msg_id), record.remain, size);
    if (!h.force_push(record, readers)) return false;
  } else if (!pushed) {
    // The wait ended because the object was disconnected: nothing was queued.
    return false;
  }
  h.read_waiter().broadcast();
  return true;
}

bool send_message(channel* h, const void* data, std::size_t size, std::uint32_t timeout_ms,
                  queue_mode mode) {
  if (data == nullptr || size == 0) {
    TRANSPORT_REPORT(log::kFailure, "fail: send(%p, %zd)\n", data, size);
    return false;
  }
  if (h == nullptr) {
    TRANSPORT_REPORT(log::kFailure, "fail: send, queue_of(h) == nullptr\n");
    return false;
  }
  if (h->ring() == nullptr) {
    TRANSPORT_REPORT(log::kFailure, "fail: send, queue_of(h)->elems() == nullptr\n");
    return false;
  }
  if (size > kMaxMessageSize) {
    TRANSPORT_REPORT(log::kFailure, "fail: send(%p, %zd), longer than %zd\n", data, size,
                     kMaxMessageSize);
    return false;
  }
  const std::uint32_t connections = ring_connections(*h->ring());
  if (connections == 0) {
    TRANSPORT_REPORT(log::kFailure, "fail: send, there is no receiver on this connection.\n");
    return false;
  }
  std::uint32_t* counter = h->message_counter();
  if (counter == nullptr) {
    TRANSPORT_REPORT(log::kFailure, "fail: send, info_of(h)->acc() == nullptr\n");
    return false;
  }
  // Before any record can be seen: a receiver on this object skips them from now on.
  h->mark_sent();
  message_record record{};
  record.padding[0] = kRecordMarked | kRecordFirst;
  record.sender_id = h->connection_id();
  record.msg_id = std::atomic_ref<std::uint32_t>(*counter).fetch_add(1);
  const auto* bytes = static_cast<const std::uint8_t*>(data);

  if (size > kRecordDataLength && size <= kMaxStoredMessageSize) {
    if (const auto grant = acquire_storage(size, connections, h->receiver_pids())) {
      std::memcpy(grant->message, bytes, size);
      at_step(protocol_step::send_chunk);
      record.remain = static_cast<std::int32_t>(size - kRecordDataLength);
      record.storage = 1;
      set_record_tag(record, grant->tag);
      std::memcpy(record.data, &grant->id, sizeof grant->id);
      std::uint32_t readers = 0;
      if (queue_record(*h, record, size, timeout_ms, mode, &readers)) {
        // Receivers dropped between the grant and the push will never read this record, even
        // if they come back under the same bit before the others read it.
        storage_queued(grant->id, size, grant->tag, connections & ~readers);
        return true;
      }
      // No receiver will ever see this chunk.
      return_storage(grant->id, size);
      return false;
    }
  }

  for (std::size_t offset = 0; offset < size; offset += kRecordDataLength) {
    const std::size_t length = std::min(kRecordDataLength, size - offset);
    record.remain =
        static_cast<std::int32_t>(size - offset) - static_cast<std::int32_t>(kRecordDataLength);
    std::memset(record.data, 0, sizeof record.data);
    std::memcpy(record.data, bytes + offset, length);
    if (!queue_record(*h, record, size, timeout_ms, mode)) return false;
    record.padding[0] = kRecordMarked;
  }
  return true;
}

// The fragment length a record announces, computed as the sending side wrote it (32-bit, wrapping).
std::int32_t fragment_length(const message_record& record) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(record.remain) + 64u);
}

}  // namespace

bool send(channel* h, const void* data, std::size_t size, std::uint32_t timeout_ms) {
  return send_message(h, data, size, timeout_ms, queue_mode::kForce);
}

bool try_send(channel* h, const void* data, std::size_t size, std::uint32_t timeout_ms) {
  return send_message(h, data, size, timeout_ms, queue_mode::kGiveUp);
}

received_buffer recv(channel* h, std::uint32_t timeout_ms, std::size_t max_size) {
  if (h == nullptr) {
    TRANSPORT_REPORT(log::kFailure, "fail: recv, queue_of(h) == nullptr\n");
    return {};
  }
  const std::uint32_t own_bit = h->receiver_bit();
  receive_cache& cache = h->fragments();
  if (own_bit == 0) {
    // Not a receiver (any more): what was put together so far will never be completed.
    cache.clear();
    return {};
  }
  for (;;) {
    std::optional<message_record> popped = h->pop();
    // A slot whose sender stalled is given up only when looked at again, and no sender wakes this
    // receiver for it (they may all be waiting for room behind it): while one is watched, the
    // waits are cut to the stalled-slot time, and a wait in which watching began starts anew.
    for (std::uint32_t left = timeout_ms; !popped;) {
      const bool watching = h->watching_stalled_slot();
      const std::uint32_t slice = bounds()->stalled_slot_ms + 1;
      const bool cut = watching && left > slice;
      bool began_watching = false;
      const bool waited = h->read_waiter().wait_while(
          [&] {
            popped = h->pop();
            if (popped) return false;
            began_watching = !watching && h->watching_stalled_slot();
            return !began_watching;
          },
          cut ? slice : left);
      if (waited) {
        if (popped || began_watching) continue;
        return {};  // told to quit
      }
      if (!cut) {
        // An idle receiver is where chunks of processes that died are given back when nobody
        // sends any more.
        reclaim_chunks_now_and_then();
        return {};
      }
      left -= slice;
    }
    const message_record& record = *popped;
    h->write_waiter().broadcast();

    // Connection ids are unique only among processes that share a counter, and a process whose
    // first channel is in the session namespace counts in a counter of its own: another
    // process's sender may carry this receiver's id. Only an object that sent has records of
    // its own to skip.
    if (h->message_counter() != nullptr && h->has_sent() &&
        record.sender_id == h->connection_id()) {
      continue;
    }
    // A record that does not start a message, of a message not begun here, continues one that
    // began before this receiver joined or came back.
    const bool may_have_missed_start = (record.padding[0] & kRecordMarked) != 0
                                           ? (record.padding[0] & kRecordFirst) == 0
                                           : h->may_have_missed(record.msg_id);

    const std::int32_t length = fragment_length(record);
    if (length <= 0 || static_cast<std::size_t>(length) > kMaxMessageSize) {
      TRANSPORT_REPORT(log::kFailure, "fail: recv, r_size = %d\n", length);
      return {};
    }
    const auto size = static_cast<std::size_t>(length);

    if (record.storage == 1) {
      std::int32_t id;
      std::memcpy(&id, record.data, sizeof id);
      // The bit the record was popped with: the pop may have connected again.
      const std::uint32_t bit = h->receiver_bit();
      if (const std::uint8_t* message = find_storage(id, size)) {
        const bool ours = (record.padding[0] & kRecordMarked) != 0;
        if (!pin_storage(id, size, bit, ours ? std::optional(record_tag(record)) : std::nullopt)) {
          TRANSPORT_REPORT(log::kNotice,
                           "[recv] chunk %d of msg_id %zd was taken back before it was read\n",
                           static_cast<int>(id), static_cast<std::size_t>(record.msg_id));
          continue;
        }
        at_step(protocol_step::recv_chunk);
        received_buffer view = received_buffer::chunk_view(
            message, size, recycle_record{id, ring_connections(*h->ring()), bit});
        if (size <= max_size) return view;
        view.reset();  // this receiver's claim goes back unread
        return received_buffer::refused(size);
      }
      TRANSPORT_REPORT(log::kNotice,
                       "fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd\n",
                       static_cast<std::size_t>(record.msg_id), static_cast<std::size_t>(id), size);
      continue;
    }

    if (receive_cache::message* partial = cache.find(record.msg_id)) {
      // A fragment continues the message only where the last one ended; anything else means a
      // fragment went missing, and a message with holes is never handed out, nor is any of
      // its later fragments taken for a message of its own.
      const std::int64_t offset = static_cast<std::int64_t>(partial->size) -
                                  static_cast<std::int64_t>(kRecordDataLength) - record.remain;
      if (partial->bytes && offset != static_cast<std::int64_t>(partial->filled)) {
        cache.mark_broken(*partial);
      }
      if (!partial->bytes) {
        if (record.remain <= 0) cache.take(record.msg_id);
        continue;
      }
      const std::size_t n = std::min(kRecordDataLength, size);
      std::memcpy(partial->bytes.get() + partial->filled, record.data, n);
      partial->filled += n;
      if (partial->filled < partial->size) continue;
      const std::size_t total = partial->size;
      return received_buffer::heap(cache.take(record.msg_id), total);
    }

    // Remaining fragments of a message whose start this receiver never saw would pass for a
    // message of their own.
    if (may_have_missed_start) continue;

    if (size > max_size) {
      // Putting it together would only cost memory; its later fragments must still be known
      // as such.
      if (size > kRecordDataLength) cache.refuse(record.msg_id, size);
      return received_buffer::refused(size);
    }
    if (size <= kRecordDataLength) {
      std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size]);
      if (!copy) continue;
      std::memcpy(copy.get(), record.data, size);
      return received_buffer::heap(std::move(copy), size);
    }
    receive_cache::message* started = cache.start(record.msg_id, size);
    if (started == nullptr) {
      TRANSPORT_REPORT(log::kFailure, "fail: recv, cannot hold a message of %zd bytes\n", size);
      continue;
    }
    std::memcpy(started->bytes.get(), record.data, kRecordDataLength);
    started->filled = kRecordDataLength;
  }
}

}  // namespace transport
