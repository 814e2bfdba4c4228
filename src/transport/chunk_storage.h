#pragma once

// Large-message storage: a message longer than one ring record is copied once into a chunk of a
// shared pool, and only the chunk's storage id travels through the ring. Every receiver reads the
// message in place and gives its claim back when it releases its buffer. One pool per chunk
// size, each a global segment "__CHUNK_INFO__<chunk size>" with room for 32 chunks, reached
// through a process-wide table; a pool stays mapped for the life of the process.
//
// When no chunk is free the sender cuts the message into fragments instead, so this storage
// never makes a send fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/clock.h"
#include "os/seam.h"
#include "transport/chunk_pool.h"
#include "transport/ring.h"

namespace transport {

// Attached to every received buffer that views a chunk.
struct recycle_record {
  std::int32_t id;            // storage id
  std::uint32_t connections;  // the channel's receivers when the message was taken
  std::uint32_t own_bit;      // the receiver that took it
};

enum class pool_access {
  kOpenOrCreate,  // senders
  kOpenExisting,  // receivers: a pool nobody holds has no message in it
};

// The mapped pool for one chunk size, opening it on first use; null when it cannot be had.
void* chunk_storages(std::size_t chunk_size, pool_access access = pool_access::kOpenOrCreate);

// Beside each pool our processes keep a lease table, "__CHUNK_LEASE__<chunk size>", that the
// layout of the pool has no room for: per chunk, who may still need it. It lets a chunk whose
// sender or receivers died come back to the pool (reclaim_chunks) without ever taking one from a
// receiver that is reading it. Processes that do not know the table leave it alone; their
// chunks are then recovered only as far as the pool's own rules go.
struct chunk_lease {
  std::uint32_t pending;    // our sender's process id, from taking the chunk to queuing its record
  std::uint32_t returning;  // our receiver's process id, from emptying the mask to the free list
  std::uint32_t tag;        // grant counter; travels in the record (record_tag)
  std::uint32_t reserved;
  // Per receiver bit of the mask: the process id of the receiver the claim is for, as the
  // sender found it (0: unknown); kLeasePinned is added while that receiver views the chunk.
  std::uint32_t holder[kMaxReceivers];
};
inline constexpr std::uint32_t kLeasePinned = 0x80000000u;
inline constexpr std::uint32_t kLeaseReclaiming = 0xFFFFFFFFu;  // a claim being taken away
static_assert(sizeof(chunk_lease) == 144);

struct storage_grant {
  std::int32_t id;
  std::uint8_t* message;  // where the message bytes go
  std::uint32_t tag;      // goes into the record, for receivers to tell a reused chunk
};

// A free chunk for a message of `size` bytes, claimed by the receivers in `mask`; nothing when
// the pool has no free chunk or cannot be had. `receiver_pids` (32 entries, or null) names the
// process behind each receiver bit, so that the claims of receivers that die can be taken back.
std::optional<storage_grant> acquire_storage(std::size_t size, std::uint32_t mask,
                                             const std::uint32_t* receiver_pids = nullptr);

// The record naming a granted chunk (`tag`) is queued: the chunk is no longer the sender's to
// lose. The claims of `never_read`, receivers of the grant the record was not pushed for, go.
void storage_queued(std::int32_t id, std::size_t size, std::uint32_t tag = 0,
                    std::uint32_t never_read = 0);

// A receiver about to view chunk `id` of a record it popped with `own_bit`: marks the view in
// the lease table and checks that the claim is still its own (and, when `tag` is given, that the
// chunk was not reclaimed and handed out again since the record was written). False: the
// message is not to be read (the chunk is not this receiver's any more, or is another message).
bool pin_storage(std::int32_t id, std::size_t size, std::uint32_t own_bit,
                 std::optional<std::uint32_t> tag);

// Gives back the chunks that no live party can still need, in every pool this process has
// mapped: granted to a sender that died before queuing the record; claimed by receivers that
// died (holding a view or not); emptied by a receiver that died before putting the chunk back.
// Our senders and receivers call it now and then by themselves (at most every
// kReclaimIntervalMs); returns the chunks put back.
std::uint32_t reclaim_chunks();
// The same, in the pools this process has mapped already (reclaim_chunks first maps every pool
// of a size our senders use, so that a pool whose only user died is looked at too).
std::uint32_t reclaim_mapped_chunks();
inline constexpr std::uint32_t kReclaimIntervalMs = 50;
// reclaim_mapped_chunks when the last one in this process is kReclaimIntervalMs old, and
// reclaim_chunks every 250 ms.
void reclaim_chunks_now_and_then();

// Chunks of the pool for `chunk_size` not on its free list (granted, claimed, or being given
// back), or -1 when this process has no such pool or its free list is broken.
int chunks_claimed(std::size_t chunk_size);

// The message bytes of chunk `id` in the pool for `size`-byte messages, or null.
std::uint8_t* find_storage(std::int32_t id, std::size_t size);

// Removes one receiver's claim; the receiver that removes the last one returns the chunk.
void recycle_storage(const recycle_record& record, std::size_t size);

// A forced push is about to overwrite `record`: the receivers in `unread` will never read it,
// so their claims go. The chunk is returned when no claim is left.
void clear_message(const message_record& record, std::uint32_t unread);

// Returns a chunk that never reached the ring (its record could not be queued).
void return_storage(std::int32_t id, std::size_t size);

// A pool segment lives only while some process holds it, and a receiver maps a pool only when a
// message in it reaches the front of its ring: a sender that exits before its receivers got that
// far takes their messages with it. This waits until the receivers have released every chunk
// this process handed to a send, each for at most `timeout_ms` after it was handed out; a chunk
// still claimed then belongs to a receiver that is stuck or gone, and is forgotten. True when
// nothing was given up. A process that sent no long message, or whose receivers have released
// everything, returns at once without reading the clock. (A chunk released and handed out again
// by another process counts as claimed until its new receivers release it, within the same
// bound.)
bool await_storage_release(std::uint32_t timeout_ms);

// The clock that times chunks from their grant. Tests replace it before the first long message
// is sent.
os::Seam<os::MonotonicClock>& storage_clock();

std::string pool_segment_name(std::size_t chunk_size);
std::string lease_segment_name(std::size_t chunk_size);

}  // namespace transport
