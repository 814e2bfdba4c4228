#include "transport/chunk_storage.h"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "os/clock.h"
#include "os/named_objects.h"
#include "os/process_info.h"
#include "os/text.h"
#include "transport/backoff.h"
#include "transport/limits.h"
#include "transport/shm.h"
#include "transport/step_hook.h"
#include "transport/time_bounds.h"
#include "transport/utility/log.h"
#include "transport/word_lock.h"

namespace transport {
namespace {

constexpr std::uint32_t kWriterBit = 0x80000000u;

// One chunk size's pool as this process holds it.
struct pool_entry {
  shm::handle segment;
  shm::handle lease_segment;
  chunk_lease* leases = nullptr;  // null when the lease table could not be had
  // Per chunk: bit 0 is set while a message this process sent in it may still be unread; the
  // bits above count the grants, so that a look which finds the chunk released cannot clear a
  // grant another thread made meanwhile.
  std::array<std::atomic<std::uint32_t>, kChunkCount> handed_out{};
  std::array<std::atomic<std::int64_t>, kChunkCount> handed_out_ns{};  // when, on storage_clock
  // Per chunk, what the last sweep found of a chunk whose mask is empty but that is not back on
  // the free list: the grant's tag, and when (TickCountMs; 0: nothing found). Sweeps hold the
  // pool table's shared lock, and may run in two threads at once: relaxed atomics.
  std::array<std::atomic<std::uint32_t>, kChunkCount> orphan_tag{};
  std::array<std::atomic<std::uint64_t>, kChunkCount> orphan_since_ms{};
};

// Chunk size -> pool. Lookups share a reader/writer spin lock (bit 31: a writer holds or wants
// it; bits 0-30: readers); inserting and mapping are exclusive, so two threads never map the same
// entry at once. An entry stays where it is once mapped.
class pool_table {
 public:
  pool_entry* get(std::size_t chunk_size, pool_access access) {
    std::atomic<pool_entry*>* fast = fast_slot(chunk_size);
    if (fast != nullptr) {
      if (pool_entry* entry = fast->load(std::memory_order_acquire)) return entry;
    }
    if (pool_entry* entry = lookup(chunk_size)) return entry;
    lock_exclusive();
    pool_entry* entry = map_entry(chunk_size, access);
    if (entry != nullptr && fast != nullptr) fast->store(entry, std::memory_order_release);
    std::atomic_ref<std::uint32_t>(lock_).store(0, std::memory_order_release);
    return entry;
  }

  // Calls visit(chunk size, entry) for every mapped pool, inserts waiting meanwhile.
  template <typename Visit>
  void for_each(Visit&& visit) {
    lock_shared();
    for (auto& [chunk_size, entry] : pools_) visit(chunk_size, entry);
    unlock_shared();
  }

 private:
  void lock_shared() {
    std::atomic_ref<std::uint32_t> word(lock_);
    std::uint32_t k = 0;
    for (;;) {
      std::uint32_t seen = word.load(std::memory_order_relaxed);
      if ((seen & kWriterBit) == 0 &&
          word.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) {
        return;
      }
      back_off(k);
    }
  }

  void unlock_shared() {
    std::atomic_ref<std::uint32_t>(lock_).fetch_sub(1, std::memory_order_release);
  }

  pool_entry* lookup(std::size_t chunk_size) {
    lock_shared();
    pool_entry* entry = nullptr;
    if (const auto it = pools_.find(chunk_size); it != pools_.end()) entry = &it->second;
    unlock_shared();
    return entry;
  }

  void lock_exclusive() {
    std::atomic_ref<std::uint32_t> word(lock_);
    std::uint32_t k = 0;
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    while ((seen & kWriterBit) != 0 ||
           !word.compare_exchange_weak(seen, seen | kWriterBit, std::memory_order_acquire)) {
      back_off(k);
      seen = word.load(std::memory_order_relaxed);
    }
    k = 0;
    while ((word.load(std::memory_order_acquire) & ~kWriterBit) != 0) back_off(k);
  }

  pool_entry* map_entry(std::size_t chunk_size, pool_access access) {
    auto it = pools_.find(chunk_size);
    if (it == pools_.end()) {
      if (pools_.size() >= kMaxPools) {
        TRANSPORT_REPORT(log::kFailure, "[chunk_storages] too many pools: chunk_size = %zd\n",
                         chunk_size);
        return nullptr;
      }
      it = pools_.try_emplace(chunk_size).first;
    }
    shm::handle& pool = it->second.segment;
    if (pool.get() != nullptr) return &it->second;

    const std::string name = pool_segment_name(chunk_size);
    // A receiver only looks into pools some process holds: one made now would be empty, and
    // making pools of any size a record names would let a stranger's bytes exhaust memory.
    os::FileMapping existing;
    if (access == pool_access::kOpenExisting) {
      existing = os::FileMapping::Open(os::Utf8ToUtf16(shm::segment_name(name, true))).object;
      if (!existing.valid()) return forget(it);
    }
    const std::size_t size = pool_segment_size(chunk_size);
    if (!pool.acquire(name, size, true)) {
      TRANSPORT_REPORT(log::kFailure,
                       "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = %zd\n",
                       chunk_size);
      return forget(it);
    }
    // An existing segment keeps its creator's size: chunks must lie inside the mapping.
    if (pool.size() < size) {
      TRANSPORT_REPORT(log::kFailure,
                       "[chunk_storages] chunk_shm.id_info_.get failed: chunk_size = %zd\n",
                       chunk_size);
      return forget(it);
    }
    // Without the lease table the pool works as its plain rules have it, recovering less.
    constexpr std::size_t kLeaseTableSize = sizeof(chunk_lease) * kChunkCount;
    shm::handle& leases = it->second.lease_segment;
    if (leases.acquire(lease_segment_name(chunk_size), kLeaseTableSize, true) &&
        leases.size() >= kLeaseTableSize) {
      it->second.leases = static_cast<chunk_lease*>(leases.get());
    } else {
      leases.release();
    }
    return &it->second;
  }

  // An entry that could not be mapped is tried afresh by the next lookup; dropping it keeps
  // sizes that name no pool from filling the table.
  pool_entry* forget(std::map<std::size_t, pool_entry>::iterator it) {
    pools_.erase(it);
    return nullptr;
  }

  // Pools stay mapped for the life of the process, so the sizes senders use (up to
  // kMaxStoredMessageSize) are also found without the lock, through one slot per size.
  static constexpr std::size_t kFastSlots = chunk_size_for(kMaxStoredMessageSize) / kChunkGranule;
  std::atomic<pool_entry*>* fast_slot(std::size_t chunk_size) {
    const std::size_t index = chunk_size / kChunkGranule;
    if (chunk_size % kChunkGranule != 0 || index == 0 || index > kFastSlots) return nullptr;
    return &fast_[index - 1];
  }

  std::uint32_t lock_ = 0;
  std::map<std::size_t, pool_entry> pools_;
  std::atomic<pool_entry*> fast_[kFastSlots] = {};
};

pool_table& table() {
  // Never destroyed: buffers released by threads still running at exit must find their pool.
  static pool_table* const pools = new pool_table;
  return *pools;
}

// Sizes that cannot belong to a message a sender could have queued.
bool size_acceptable(std::size_t size) {
  return size > 0 && size <= kMaxMessageSize;
}

bool id_acceptable(std::int32_t id) {
  return id >= 0 && id < static_cast<std::int32_t>(kChunkCount);
}

std::atomic_ref<std::uint32_t> word(std::uint32_t& value) {
  return std::atomic_ref<std::uint32_t>(value);
}

std::uint32_t own_pid() {
  static const std::uint32_t pid = os::CurrentProcessId();
  return pid;
}

// Whether the process behind a lease word is known to be gone. Ids are reused: a process that
// took a dead one's id keeps its claims alive (recovering less, never more).
bool process_gone(std::uint32_t pid) {
  return pid != 0 && pid != own_pid() && !os::ProcessExists(pid);
}

std::atomic_ref<std::uint32_t> receivers_of(void* pool, std::size_t chunk_size, std::int32_t id) {
  return word(chunk_at(pool, chunk_size, static_cast<std::uint32_t>(id))->receivers);
}

bool on_free_list(pool_header& header, std::uint8_t id) {
  std::uint8_t at = std::atomic_ref<std::uint8_t>(header.cursor).load(std::memory_order_relaxed);
  for (std::uint32_t step = 0; step <= kChunkCount && at < kEndOfFreeList; ++step) {
    if (at == id) return true;
    at = std::atomic_ref<std::uint8_t>(header.free_list[at]).load(std::memory_order_relaxed);
  }
  return false;
}

// The grant a chunk's claims belong to, read before a change to its mask that may empty it.
std::uint32_t grant_tag(const pool_entry& entry, std::int32_t id) {
  return entry.leases != nullptr ? word(entry.leases[id].tag).load() : 0;
}

// Puts a chunk whose mask this caller emptied (while the grant was `tag`) back on the free list.
// Our receivers say so in the lease table first, so that a caller that dies on the way is found
// out and finished for. A caller that dies, or stops, between emptying the mask and that word
// leaves nothing to go by but the chunk's state, so a sweep may put the chunk back for it: the
// chunk is then put back only if no sweep did it first and it was not granted again since.
void free_chunk(pool_entry& entry, std::int32_t id, std::uint32_t tag) {
  auto& header = *static_cast<pool_header*>(entry.segment.get());
  chunk_lease* lease = entry.leases != nullptr ? &entry.leases[id] : nullptr;
  const auto chunk = static_cast<std::uint8_t>(id);
  at_step(protocol_step::chunk_emptied);
  if (lease != nullptr) word(lease->returning).store(own_pid());
  const word_lock lock(header.lock);
  at_step(protocol_step::chunk_return);
  if (lease == nullptr || (word(lease->tag).load() == tag && !on_free_list(header, chunk))) {
    put_chunk(header, chunk);
  }
  if (lease != nullptr) word(lease->returning).store(0);
}

// Removes every claim outside `keep`; the caller whose change empties the mask frees the chunk.
void drop_claims(pool_entry& entry, std::size_t chunk_size, std::int32_t id, std::uint32_t keep) {
  std::atomic_ref<std::uint32_t> receivers = receivers_of(entry.segment.get(), chunk_size, id);
  const std::uint32_t tag = grant_tag(entry, id);
  std::uint32_t seen = receivers.load();
  std::uint32_t k = 0;
  at_step(protocol_step::chunk_drop);
  while (!receivers.compare_exchange_weak(seen, seen & keep)) back_off(k);
  if (seen != 0 && (seen & keep) == 0) free_chunk(entry, id, tag);
}

// Takes the claims `bits` away from chunk `id` for receivers that will never read it, leaving
// those a receiver is viewing. Each claim's lease word is first turned to kLeaseReclaiming, so a
// receiver about to view the chunk either marked its view before (and keeps its claim) or finds
// the claim going (and does not view). Returns whether this call emptied the mask; the chunk is
// then put back (by the caller when it holds the pool's lock, `locked`).
bool reclaim_claims(pool_entry& entry, std::size_t chunk_size, std::int32_t id, std::uint32_t bits,
                    bool locked) {
  if (bits == 0) return false;
  if (entry.leases == nullptr) {
    if (locked) return false;  // no way to tell a view: left to the pool's own rules
    drop_claims(entry, chunk_size, id, ~bits);
    return false;
  }
  chunk_lease& lease = entry.leases[id];
  std::uint32_t taken = 0;
  for (std::uint32_t left = bits; left != 0; left &= left - 1) {
    const int i = std::countr_zero(left);
    std::atomic_ref<std::uint32_t> holder = word(lease.holder[i]);
    std::uint32_t seen = holder.load();
    while ((seen & kLeasePinned) == 0 && !holder.compare_exchange_weak(seen, kLeaseReclaiming)) {
    }
    if ((seen & kLeasePinned) == 0) taken |= 1u << i;
  }
  if (taken == 0) return false;
  const std::uint32_t tag = grant_tag(entry, id);
  std::atomic_ref<std::uint32_t> receivers = receivers_of(entry.segment.get(), chunk_size, id);
  std::uint32_t seen = receivers.load();
  std::uint32_t k = 0;
  while (!receivers.compare_exchange_weak(seen, seen & ~taken)) back_off(k);
  // Only where the word still says so: a caller that stalls here while the chunk goes back and
  // is granted again must not wipe out the new grant's holders.
  for (std::uint32_t left = taken; left != 0; left &= left - 1) {
    std::uint32_t reclaiming = kLeaseReclaiming;
    word(lease.holder[std::countr_zero(left)]).compare_exchange_strong(reclaiming, 0);
  }
  const bool emptied = seen != 0 && (seen & ~taken) == 0;
  if (emptied && !locked) free_chunk(entry, id, tag);
  return emptied;
}

// Set once this process has handed a chunk to a send: until then there is nothing to wait for.
std::atomic<bool> any_handed_out{false};

void mark_handed_out(pool_entry& entry, std::uint8_t id) {
  entry.handed_out_ns[id].store(storage_clock().Get()());
  std::atomic<std::uint32_t>& word = entry.handed_out[id];
  std::uint32_t seen = word.load();
  while (!word.compare_exchange_weak(seen, (seen + 2) | 1u)) {
  }
  any_handed_out.store(true);
}

struct sweep_result {
  std::uint32_t pending = 0;    // claimed, and younger than the time-out
  std::uint32_t abandoned = 0;  // claimed past the time-out, now forgotten
};

// Forgets the grants whose chunk no receiver claims any more, and those claimed for `timeout_ns`
// or longer. The clock is read only when some chunk is still claimed.
sweep_result sweep_grants(std::int64_t timeout_ns) {
  struct claim {
    std::atomic<std::uint32_t>* word;
    std::uint32_t seen;
    std::int64_t handed_out_ns;
  };
  std::vector<claim> claims;
  sweep_result result;
  table().for_each([&](std::size_t chunk_size, pool_entry& entry) {
    for (std::uint32_t id = 0; id < kChunkCount; ++id) {
      std::atomic<std::uint32_t>& word = entry.handed_out[id];
      std::uint32_t seen = word.load();
      if ((seen & 1u) == 0) continue;
      const std::uint32_t receivers =
          std::atomic_ref<std::uint32_t>(chunk_at(entry.segment.get(), chunk_size, id)->receivers)
              .load();
      if (receivers != 0) {
        claims.push_back({&word, seen, entry.handed_out_ns[id].load()});
      } else if (!word.compare_exchange_strong(seen, seen & ~1u)) {
        ++result.pending;  // handed out again since `seen` was read: looked at next time
      }
    }
  });
  if (claims.empty()) return result;
  // Entries stay where they are once mapped: the words outlive the table's lock.
  const std::int64_t now = storage_clock().Get()();
  for (claim& c : claims) {
    const std::int64_t age = now - c.handed_out_ns;
    // A grant timed by a clock that was replaced since reads as from the future: never waited for.
    if (age >= 0 && age < timeout_ns) {
      ++result.pending;
    } else if (c.word->compare_exchange_strong(c.seen, c.seen & ~1u)) {
      ++result.abandoned;
    } else {
      ++result.pending;
    }
  }
  return result;
}

// Whether processes are gone, asked once per pass: the same few receivers hold most claims, and
// asking costs a system call (a server round trip under Wine).
class liveness_cache {
 public:
  bool gone(std::uint32_t pid) {
    if (pid == 0 || pid == own_pid()) return false;
    for (const auto& [known, dead] : known_) {
      if (known == pid) return dead;
    }
    const bool dead = process_gone(pid);
    if (known_.size() < 64) known_.emplace_back(pid, dead);
    return dead;
  }

 private:
  std::vector<std::pair<std::uint32_t, bool>> known_;
};

// One pass over a pool's chunks: see reclaim_chunks.
std::uint32_t reclaim_in_pool(std::size_t chunk_size, pool_entry& entry) {
  if (entry.leases == nullptr) return 0;
  void* pool = entry.segment.get();
  std::uint32_t put_back = 0;
  liveness_cache processes;
  // Claims of receivers that died, whether or not they were viewing the chunk: a dead viewer's
  // mark is taken off first, so that its claim can go the way of any other.
  for (std::int32_t id = 0; id < static_cast<std::int32_t>(kChunkCount); ++id) {
    const std::uint32_t mask = receivers_of(pool, chunk_size, id).load();
    std::uint32_t dead = 0;
    for (std::uint32_t left = mask; left != 0; left &= left - 1) {
      const int i = std::countr_zero(left);
      std::atomic_ref<std::uint32_t> holder = word(entry.leases[id].holder[i]);
      std::uint32_t seen = holder.load();
      if (seen == kLeaseReclaiming || !processes.gone(seen & ~kLeasePinned)) continue;
      if ((seen & kLeasePinned) != 0 &&
          !holder.compare_exchange_strong(seen, seen & ~kLeasePinned)) {
        continue;
      }
      dead |= 1u << i;
    }
    if (reclaim_claims(entry, chunk_size, id, dead, false)) ++put_back;
  }
  // A sender that died between taking a chunk and queuing its record, and a receiver that died
  // between emptying a chunk's mask and putting it back: found without the lock (asking whether
  // a process lives is slow), handled under it, each only if its word still names the same dead
  // process.
  std::uint32_t dead_pending[kChunkCount] = {};
  std::uint32_t dead_returning[kChunkCount] = {};
  bool orphaned[kChunkCount] = {};
  bool any = false;
  auto& header = *static_cast<pool_header*>(pool);
  const std::uint64_t now_ms = os::TickCountMs();
  const bool prepared = std::atomic_ref<std::uint8_t>(header.prepared).load() != 0;
  for (std::uint32_t id = 0; id < kChunkCount; ++id) {
    const std::uint32_t pending = word(entry.leases[id].pending).load();
    const std::uint32_t returning = word(entry.leases[id].returning).load();
    if (processes.gone(pending)) dead_pending[id] = pending;
    if (processes.gone(returning)) dead_returning[id] = returning;
    any = any || dead_pending[id] != 0 || dead_returning[id] != 0;
    // A chunk whose mask was emptied by a party that died (or stopped) before it said so: not
    // free, no claim, nobody named as bringing it back, the same grant for a while.
    const bool emptied =
        prepared && pending == 0 && returning == 0 &&
        receivers_of(pool, chunk_size, static_cast<std::int32_t>(id)).load() == 0 &&
        !on_free_list(header, static_cast<std::uint8_t>(id));
    const std::uint32_t tag = word(entry.leases[id].tag).load();
    if (!emptied) {
      entry.orphan_since_ms[id].store(0, std::memory_order_relaxed);
      continue;
    }
    const std::uint64_t since = entry.orphan_since_ms[id].load(std::memory_order_relaxed);
    if (since == 0 || entry.orphan_tag[id].load(std::memory_order_relaxed) != tag) {
      entry.orphan_tag[id].store(tag, std::memory_order_relaxed);
      entry.orphan_since_ms[id].store(now_ms, std::memory_order_relaxed);
    } else if (now_ms - since >= bounds()->orphan_chunk_ms) {
      orphaned[id] = true;
      any = true;
    }
  }
  if (!any) return put_back;
  const word_lock lock(header.lock);
  if (std::atomic_ref<std::uint8_t>(header.prepared).load(std::memory_order_relaxed) == 0) {
    return put_back;
  }
  for (std::int32_t id = 0; id < static_cast<std::int32_t>(kChunkCount); ++id) {
    chunk_lease& lease = entry.leases[id];
    const auto chunk = static_cast<std::uint8_t>(id);
    if (orphaned[id]) {
      entry.orphan_since_ms[id].store(0, std::memory_order_relaxed);
      // Still as it was seen: a late caller of free_chunk finds it on the list, or granted anew.
      if (word(lease.pending).load() == 0 && word(lease.returning).load() == 0 &&
          word(lease.tag).load() == entry.orphan_tag[id].load(std::memory_order_relaxed) &&
          receivers_of(pool, chunk_size, id).load() == 0 && !on_free_list(header, chunk)) {
        put_chunk(header, chunk);
        ++put_back;
      }
      continue;
    }
    std::uint32_t returning = dead_returning[id];
    if (returning != 0 && word(lease.returning).compare_exchange_strong(returning, 0)) {
      if (!on_free_list(header, chunk)) {
        put_chunk(header, chunk);
        ++put_back;
      }
      continue;
    }
    std::uint32_t pending = dead_pending[id];
    if (pending == 0 || !word(lease.pending).compare_exchange_strong(pending, 0)) continue;
    // Its record may have reached the ring before the sender died: records carry the grant's
    // tag, and this one is moved on first so that a receiver yet to view the chunk drops the
    // record. Receivers already viewing it keep their claims.
    word(lease.tag).fetch_add(1);
    const std::uint32_t mask = receivers_of(pool, chunk_size, id).load();
    // Emptied here: nobody else puts it back (an empty mask was emptied by its receivers, who
    // do).
    if (reclaim_claims(entry, chunk_size, id, mask, true) && !on_free_list(header, chunk)) {
      put_chunk(header, chunk);
      ++put_back;
    }
  }
  return put_back;
}

std::atomic<std::uint64_t> next_reclaim_ms{0};
std::atomic<std::uint64_t> next_pool_search_ms{0};
constexpr std::uint64_t kPoolSearchIntervalMs = 250;

}  // namespace

std::string pool_segment_name(std::size_t chunk_size) {
  return "__CHUNK_INFO__" + std::to_string(chunk_size);
}

std::string lease_segment_name(std::size_t chunk_size) {
  return "__CHUNK_LEASE__" + std::to_string(chunk_size);
}

void* chunk_storages(std::size_t chunk_size, pool_access access) {
  pool_entry* entry = table().get(chunk_size, access);
  return entry == nullptr ? nullptr : entry->segment.get();
}

std::optional<storage_grant> acquire_storage(std::size_t size, std::uint32_t mask,
                                             const std::uint32_t* receiver_pids) {
  if (!size_acceptable(size)) return std::nullopt;
  const std::size_t chunk_size = chunk_size_for(size);
  pool_entry* entry = table().get(chunk_size, pool_access::kOpenOrCreate);
  if (entry == nullptr) return std::nullopt;
  reclaim_chunks_now_and_then();
  void* pool = entry->segment.get();
  auto& header = *static_cast<pool_header*>(pool);
  free_list_state state;
  std::optional<std::uint8_t> id;
  bool taken_over;
  std::uint32_t tag = 0;
  {
    const word_lock lock(header.lock);
    taken_over = lock.taken_over();
    state = prepare_free_list(header);
    at_step(protocol_step::chunk_take);
    id = take_chunk(header);
    // The mask, and our lease words, under the lock: the sweep (which holds it) never finds a
    // chunk taken and unaccounted for, and a chunk of a dead sender with an empty mask is one its
    // receivers emptied and are putting back.
    if (id) receivers_of(pool, chunk_size, *id).store(mask);
    if (id && entry->leases != nullptr) {
      chunk_lease& lease = entry->leases[*id];
      word(lease.pending).store(own_pid());
      word(lease.returning).store(0);
      tag = word(lease.tag).fetch_add(1) + 1;
      for (std::uint32_t i = 0; i < kMaxReceivers; ++i) {
        std::uint32_t pid = 0;
        if (receiver_pids != nullptr && (mask >> i & 1u) != 0) {
          pid = word(const_cast<std::uint32_t&>(receiver_pids[i])).load() & ~kLeasePinned;
        }
        word(lease.holder[i]).store(pid);
      }
    }
  }
  if (taken_over) {
    TRANSPORT_REPORT(log::kNotice,
                     "[id_pool::prepare] lock held too long, taken over: chunk_size = %zd\n",
                     chunk_size);
  }
  if (state == free_list_state::kRebuilt) {
    TRANSPORT_REPORT(log::kNotice, "[id_pool::prepare] invalid free-list detected, rebuild pool.");
  }
  if (!id) return std::nullopt;
  mark_handed_out(*entry, *id);
  return storage_grant{*id, chunk_message(pool, chunk_size, *id), tag};
}

void storage_queued(std::int32_t id, std::size_t size, std::uint32_t tag,
                    std::uint32_t never_read) {
  if (!id_acceptable(id) || !size_acceptable(size)) return;
  const std::size_t chunk_size = chunk_size_for(size);
  pool_entry* entry = table().get(chunk_size, pool_access::kOpenExisting);
  if (entry == nullptr || entry->leases == nullptr) return;
  std::uint32_t mine = own_pid();
  word(entry->leases[id].pending).compare_exchange_strong(mine, 0);
  // Only while the chunk is still this grant's (a sweep may have taken it back meanwhile).
  if (never_read != 0 && word(entry->leases[id].tag).load() == tag) {
    reclaim_claims(*entry, chunk_size, id, never_read, false);
  }
}

bool pin_storage(std::int32_t id, std::size_t size, std::uint32_t own_bit,
                 std::optional<std::uint32_t> tag) {
  if (!id_acceptable(id) || !size_acceptable(size) || own_bit == 0) return false;
  const std::size_t chunk_size = chunk_size_for(size);
  pool_entry* entry = table().get(chunk_size, pool_access::kOpenExisting);
  if (entry == nullptr) return false;
  if (entry->leases == nullptr) return true;  // viewed as the pool's plain rules have it
  chunk_lease& lease = entry->leases[id];
  std::atomic_ref<std::uint32_t> holder = word(lease.holder[std::countr_zero(own_bit)]);
  std::uint32_t seen = holder.load();
  std::uint32_t k = 0;
  // A claim being taken away is gone in a few instructions, unless its taker died there.
  for (std::uint32_t tries = 0; seen == kLeaseReclaiming; ++tries) {
    if (tries == 64) return false;
    back_off(k);
    seen = holder.load();
  }
  if (!holder.compare_exchange_strong(seen, own_pid() | kLeasePinned)) return false;
  const bool same_grant = !tag || word(lease.tag).load() == *tag;
  if (same_grant && (receivers_of(entry->segment.get(), chunk_size, id).load() & own_bit) != 0) {
    return true;
  }
  // Not ours any more: whatever the word said is left as it was (unless a new grant wrote it).
  std::uint32_t pinned = own_pid() | kLeasePinned;
  holder.compare_exchange_strong(pinned, seen);
  return false;
}

std::uint8_t* find_storage(std::int32_t id, std::size_t size) {
  if (!id_acceptable(id) || !size_acceptable(size)) {
    TRANSPORT_REPORT(log::kFailure, "[find_storage] id is invalid: id = %ld, size = %zd\n",
                     static_cast<long>(id), size);
    return nullptr;
  }
  const std::size_t chunk_size = chunk_size_for(size);
  void* pool = chunk_storages(chunk_size, pool_access::kOpenExisting);
  return pool == nullptr ? nullptr : chunk_message(pool, chunk_size, id);
}

void recycle_storage(const recycle_record& record, std::size_t size) {
  if (!id_acceptable(record.id) || !size_acceptable(size)) {
    TRANSPORT_REPORT(log::kFailure, "[recycle_storage] id is invalid: id = %ld, size = %zd\n",
                     static_cast<long>(record.id), size);
    return;
  }
  const std::size_t chunk_size = chunk_size_for(size);
  pool_entry* entry = table().get(chunk_size, pool_access::kOpenExisting);
  if (entry == nullptr) return;
  // Receivers that had disconnected before this one took the message never read it; their
  // claims go too, those that view the chunk all the same (dropped while reading it) excepted.
  const std::uint32_t mask = receivers_of(entry->segment.get(), chunk_size, record.id).load();
  reclaim_claims(*entry, chunk_size, record.id, mask & ~record.connections & ~record.own_bit,
                 false);
  drop_claims(*entry, chunk_size, record.id, ~record.own_bit);
  // The view's mark goes last: a receiver that dies before its claim is gone stays known as the
  // one the claim is for. Only its own mark: the chunk may be another grant's already.
  if (entry->leases != nullptr && record.own_bit != 0) {
    std::uint32_t mine = own_pid() | kLeasePinned;
    word(entry->leases[record.id].holder[std::countr_zero(record.own_bit)])
        .compare_exchange_strong(mine, 0);
  }
}

void clear_message(const message_record& record, std::uint32_t unread) {
  if (record.storage != 1) return;
  const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.remain) + 64u);
  if (length <= 0) {
    TRANSPORT_REPORT(log::kFailure, "[clear_message] invalid msg size: %d\n", length);
    return;
  }
  std::int32_t id;
  std::memcpy(&id, record.data, sizeof id);
  const auto size = static_cast<std::size_t>(length);
  if (!id_acceptable(id) || !size_acceptable(size)) {
    TRANSPORT_REPORT(log::kFailure, "[release_storage] id is invalid: id = %ld, size = %zd\n",
                     static_cast<long>(id), size);
    return;
  }
  if (unread == 0) return;  // every receiver took it; their buffers give the chunk back
  const std::size_t chunk_size = chunk_size_for(size);
  pool_entry* entry = table().get(chunk_size, pool_access::kOpenExisting);
  if (entry == nullptr) return;
  // A record of ours names its grant: a chunk reclaimed and handed out again since is left alone.
  if (entry->leases != nullptr && (record.padding[0] & kRecordMarked) != 0 &&
      word(entry->leases[id].tag).load() != record_tag(record)) {
    return;
  }
  reclaim_claims(*entry, chunk_size, id, unread, false);
}

void return_storage(std::int32_t id, std::size_t size) {
  if (!id_acceptable(id) || !size_acceptable(size)) return;
  const std::size_t chunk_size = chunk_size_for(size);
  pool_entry* entry = table().get(chunk_size, pool_access::kOpenExisting);
  if (entry == nullptr) return;
  void* pool = entry->segment.get();
  // Before the chunk is free again: a grant made after it must stay marked.
  entry->handed_out[static_cast<std::size_t>(id)].fetch_and(~1u);
  const std::uint32_t tag = grant_tag(*entry, id);
  if (entry->leases != nullptr) word(entry->leases[id].pending).store(0);
  receivers_of(pool, chunk_size, id).store(0);
  free_chunk(*entry, id, tag);
}

// Maps every pool our senders may have used that this process has not met yet. A sender that
// dies holding the only chunk ever granted in a pool of some size leaves it where no receiver
// looks: receivers map a pool only when a record naming it reaches them.
namespace {
void map_every_pool() {
  constexpr std::size_t kLargest = chunk_size_for(kMaxStoredMessageSize);
  for (std::size_t chunk_size = kChunkGranule; chunk_size <= kLargest;
       chunk_size += kChunkGranule) {
    table().get(chunk_size, pool_access::kOpenExisting);
  }
}
}  // namespace

std::uint32_t reclaim_chunks() {
  map_every_pool();
  return reclaim_mapped_chunks();
}

std::uint32_t reclaim_mapped_chunks() {
  std::uint32_t put_back = 0;
  table().for_each([&](std::size_t chunk_size, pool_entry& entry) {
    if (entry.segment.get() != nullptr) put_back += reclaim_in_pool(chunk_size, entry);
  });
  if (put_back != 0) {
    TRANSPORT_REPORT(log::kNotice, "[reclaim_chunks] %u chunks of dead processes put back\n",
                     put_back);
  }
  return put_back;
}

void reclaim_chunks_now_and_then() {
  const std::uint64_t now = os::TickCountMs();
  std::uint64_t next = next_reclaim_ms.load(std::memory_order_relaxed);
  if (now < next) return;
  if (!next_reclaim_ms.compare_exchange_strong(next, now + kReclaimIntervalMs)) return;
  // Looking for pools costs an open per size not mapped yet: less often than the sweep.
  if (now >= next_pool_search_ms.load(std::memory_order_relaxed)) {
    next_pool_search_ms.store(now + kPoolSearchIntervalMs, std::memory_order_relaxed);
    map_every_pool();
  }
  reclaim_mapped_chunks();
}

int chunks_claimed(std::size_t chunk_size) {
  void* pool = chunk_storages(chunk_size, pool_access::kOpenExisting);
  if (pool == nullptr) return -1;
  auto& header = *static_cast<pool_header*>(pool);
  const word_lock lock(header.lock);
  if (std::atomic_ref<std::uint8_t>(header.prepared).load(std::memory_order_relaxed) == 0) return 0;
  int free = 0;
  std::uint8_t at = std::atomic_ref<std::uint8_t>(header.cursor).load(std::memory_order_relaxed);
  for (; at < kEndOfFreeList;
       at = std::atomic_ref<std::uint8_t>(header.free_list[at]).load(std::memory_order_relaxed)) {
    if (++free > static_cast<int>(kChunkCount)) return -1;
  }
  return at == kEndOfFreeList ? static_cast<int>(kChunkCount) - free : -1;
}

bool await_storage_release(std::uint32_t timeout_ms) {
  if (!any_handed_out.load()) return true;
  const std::int64_t timeout_ns = std::int64_t{timeout_ms} * 1'000'000;
  std::uint32_t abandoned = 0;
  std::uint32_t k = 0;
  for (;;) {
    const sweep_result swept = sweep_grants(timeout_ns);
    abandoned += swept.abandoned;
    if (swept.pending == 0) break;
    back_off(k);
  }
  if (abandoned != 0) {
    TRANSPORT_REPORT(log::kNotice,
                     "[await_storage_release] %u chunks still claimed %u ms after they were sent\n",
                     abandoned, timeout_ms);
  }
  return abandoned == 0;
}

os::Seam<os::MonotonicClock>& storage_clock() {
  static constinit os::Seam<os::MonotonicClock> seam{&os::SteadyClockNs};
  return seam;
}

}  // namespace transport
