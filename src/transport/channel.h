#pragma once

// A channel: a named, many-to-many broadcast queue in shared memory. Any number of processes send
// on it; up to 32 receivers are connected at a time, and each gets every record pushed while it
// is connected. Processes meet by using the same name and global flag, which makes them open the
// same segments and synchronisation objects.
//
// A channel object is one process's use of a channel. It may push from several threads; popping
// (and putting fragments together) belongs to one thread. `disconnect` may come from any thread
// and wakes every waiting one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/receive_cache.h"
#include "transport/ring.h"
#include "transport/shm.h"
#include "transport/sync.h"

namespace transport {

class channel {
 public:
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;
  ~channel();

  // Registers the object as a receiver; true when it holds a receiver bit. It sees only records
  // pushed after it connected.
  bool connect_receiver();
  // Prepares the object for sending; true with a ring. A receiver bit it holds is given up by
  // `disconnect`, with what that means for its waits.
  bool connect_sender();
  // Gives the receiver bit up and wakes every thread waiting on the object; their waits end,
  // and later waits on this object no longer block (a new object waits again).
  void disconnect();

  // One record. Push fails when no receiver is connected or the ring is full for one of them;
  // a forced push then drops the receivers that have not read the slot, and fails when none is
  // left. Pop returns the next record for this receiver, or nothing. `readers`, when given,
  // receives the receivers a pushed record is for.
  bool push(const message_record& record, std::uint32_t* readers = nullptr);
  bool force_push(const message_record& record, std::uint32_t* readers = nullptr);
  std::optional<message_record> pop();

  const std::string& name() const { return name_; }
  std::uint32_t connection_id() const { return connection_id_; }
  // Whether a message was sent through this object (its own records carry its connection id).
  bool has_sent() const { return sent_.load(std::memory_order_acquire); }
  void mark_sent() { sent_.store(true, std::memory_order_release); }
  std::uint32_t receiver_bit() const { return receiver_bit_.load(); }
  // Null when the ring could not be opened.
  ring_segment* ring() const { return ring_; }
  // The channel's message-id counter, null when it could not be opened.
  std::uint32_t* message_counter() const;
  // Per receiver bit, the process id of the receiver of ours that holds it (0: none known), for
  // the chunks a sender grants; null when the table could not be opened.
  const std::uint32_t* receiver_pids() const;

  // Whether message `msg_id` may have started before this receiver connected. Only messages
  // numbered within 2^24 before the counter value at connection are; later ids end the check.
  // For records of senders that do not mark the first record of a message.
  bool may_have_missed(std::uint32_t msg_id);

  // A receiver that lost its place (dropped by a forced push, or left more than a ring behind)
  // connects again by itself on its next pop: a free bit, the cursor where the senders are now.
  // These count the returns and the records it never got; each return is also reported.
  std::uint32_t reconnections() const { return reconnections_.load(); }
  std::uint64_t records_lost() const { return records_lost_.load(); }
  // Slots this receiver stepped over because their sender died or stalled before completing them.
  std::uint64_t slots_abandoned() const { return slots_abandoned_.load(); }
  // Whether the last pop found a slot that senders have moved past without completing it (it
  // is given up after stalled_slot_ms). Popping thread only.
  bool watching_stalled_slot() const { return stalled_.active; }

  // Fragments being put together; for the popping thread only.
  receive_cache& fragments() { return fragments_; }

  waiter& write_waiter() { return write_waiter_; }
  waiter& read_waiter() { return read_waiter_; }

 private:
  channel() = default;
  friend channel* channel_open(std::string_view name, bool global);

  std::string name_;
  std::uint32_t connection_id_ = 0;
  std::atomic<bool> sent_{false};
  waiter connection_waiter_;
  waiter write_waiter_;
  waiter read_waiter_;
  shm::handle message_counter_;
  shm::handle receiver_pids_;
  // Queue part. The bit is read by the popping thread and cleared by `disconnect` from any.
  std::atomic<std::uint32_t> receiver_bit_{0};
  // The objects of a process on one ring share its mapping.
  std::shared_ptr<shm::handle> ring_segment_;
  ring_segment* ring_ = nullptr;
  std::uint32_t read_cursor_ = 0;
  // Used by the popping thread only.
  std::uint32_t first_msg_id_ = 0;
  bool screening_ = false;
  receive_cache fragments_;
  std::atomic<std::uint32_t> reconnections_{0};
  std::atomic<std::uint64_t> records_lost_{0};
  std::atomic<std::uint64_t> slots_abandoned_{0};
  stalled_watch stalled_;  // popping thread only

  // Takes a receiver place again after `lost_bit` lost its own; popping thread only.
  void come_back(std::uint32_t lost_bit);
  // Cursor, fragments and screening for a receiver that starts reading with `bit` now.
  void start_reading(std::uint32_t bit);
  // Puts this process's id in the receiver table for `bit`, or takes it out.
  void name_receiver(std::uint32_t bit, bool holds);
};

// Opens the channel `name` in the global or the session namespace. Always returns an object;
// a part that cannot be opened is missing, and the operations that need it fail.
channel* channel_open(std::string_view name, bool global);
// Disconnects, releases the segments and waiters, and frees the object. Null is ignored.
void channel_close(channel* h);

struct channel_closer {
  void operator()(channel* h) const { channel_close(h); }
};
using channel_ptr = std::unique_ptr<channel, channel_closer>;

// The names of a channel's segments and waiters.
std::string ring_segment_name(std::string_view channel_name);
std::string receiver_pids_segment_name(std::string_view channel_name);

}  // namespace transport
