#include "transport/ring.h"

#include <cstring>

#include "os/clock.h"
#include "transport/backoff.h"
#include "transport/step_hook.h"
#include "transport/time_bounds.h"
#include "transport/utility/log.h"
#include "transport/word_lock.h"

namespace transport {
namespace {

template <typename T>
std::atomic_ref<T> atomic(T& value) {
  return std::atomic_ref<T>(value);
}

// The layout is shared with other processes; reading through a const view still needs a plain
// reference for atomic_ref, and only loads are made through it.
template <typename T>
std::atomic_ref<T> atomic(const T& value) {
  return std::atomic_ref<T>(const_cast<T&>(value));
}

std::uint8_t epoch_byte(std::uint64_t epoch) {
  return static_cast<std::uint8_t>(epoch >> 56);
}

// The copy is what the caller looks at from here on; the fence keeps the compiler from reading
// the shared bytes again in its place, as they may change at any time.
message_record copy_record(const ring_slot& slot) {
  message_record record;
  std::memcpy(&record, &slot.record, sizeof record);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return record;
}

bool check_holds(const message_record& record, std::uint32_t cursor) {
  if ((record.padding[0] & kRecordMarked) == 0) return true;  // a sender that sets no check
  return (record.padding[1] | (record.padding[2] << 8)) == record_check(record, cursor);
}

// Steps after the claim of the slot for cursor `c`, each a compare-and-swap that a slower
// claimant loses: moving the commit cursor on (a forced push that took a stalled claim over got
// there first), marking the slot as being written (receivers that gave the slot up got there
// first), and the commit itself. The mark comes before the first byte changes, so a receiver
// still copying the slot's previous record (one that lost its place) drops its copy. False when
// the claim turned out void: nothing was committed, and the caller queues its record again.
bool fill_slot(ring_segment& ring, ring_slot& slot, std::uint32_t c, const message_record& record,
               bool forced) {
  std::uint32_t expected_cursor = c;
  at_step(forced ? protocol_step::force_cursor : protocol_step::push_cursor);
  if (!atomic(ring.commit_cursor).compare_exchange_strong(expected_cursor, c + 1)) return false;
  std::atomic_ref<std::uint64_t> flag = atomic(slot.commit);
  at_step(forced ? protocol_step::force_mark : protocol_step::push_mark);
  std::uint64_t seen = flag.load();
  do {
    if (seen == committed_flag(c) || seen == writing_flag(c) || seen == abandoned_flag(c)) {
      return false;
    }
  } while (!flag.compare_exchange_weak(seen, writing_flag(c)));
  message_record checked = record;
  if ((checked.padding[0] & kRecordMarked) != 0) {
    const std::uint16_t check = record_check(checked, c);
    checked.padding[1] = static_cast<std::uint8_t>(check);
    checked.padding[2] = static_cast<std::uint8_t>(check >> 8);
  }
  std::memcpy(&slot.record, &checked, sizeof checked);
  std::uint64_t writing = writing_flag(c);
  at_step(forced ? protocol_step::force_commit : protocol_step::push_commit);
  return flag.compare_exchange_strong(writing, committed_flag(c), std::memory_order_release);
}

// After a successful claim of `slot` under epoch `e`: while a forced push moves the epoch on,
// the claim is stamped with the new one (it stays this sender's; a slot claimed under an older
// epoch is not free to others). False when the claim was taken from under it.
bool keep_claim(ring_segment& ring, ring_slot& slot, std::uint64_t& e, std::uint64_t claimed,
                std::uint32_t cc) {
  for (;;) {
    const std::uint64_t now = atomic(ring.epoch).load();
    if (now == e) return true;
    const std::uint64_t restamped =
        read_word::make(epoch_byte(now), read_word::counter(claimed) + 1, cc);
    if (!atomic(slot.read).compare_exchange_strong(claimed, restamped)) return false;
    claimed = restamped;
    e = now;
  }
}

}  // namespace

std::uint16_t record_check(const message_record& record, std::uint32_t cursor) {
  std::uint64_t words[sizeof(message_record) / 8];
  std::memcpy(words, &record, sizeof words);
  words[1] &= ~(std::uint64_t{0xFFFF} << 48);  // the check's own bytes (padding 1 and 2)
  std::uint64_t h = 0x9E3779B97F4A7C15ull * (std::uint64_t{cursor} + 1);
  for (const std::uint64_t w : words) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return static_cast<std::uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

void ring_initialise(ring_segment& ring) {
  if (atomic(ring.constructed).load(std::memory_order_acquire) != 0) return;
  const word_lock lock(ring.init_lock);
  if (atomic(ring.constructed).load(std::memory_order_acquire) == 0) {
    atomic(ring.connections).store(0);
    atomic(ring.constructed).store(1, std::memory_order_release);
  }
}

std::uint32_t ring_connections(const ring_segment& ring) {
  return atomic(ring.connections).load();
}

std::uint32_t ring_commit_cursor(const ring_segment& ring) {
  return atomic(ring.commit_cursor).load();
}

bool ring_push(ring_segment& ring, const message_record& record, overwrite_hook on_reuse,
               std::uint32_t* readers) {
  std::uint64_t e = atomic(ring.epoch).load();
  std::uint32_t k = 0;
  for (;;) {
    const std::uint32_t cc = atomic(ring.connections).load();
    if (cc == 0) return false;
    const std::uint32_t c = atomic(ring.commit_cursor).load();
    ring_slot& slot = ring.slots[c % kRingSlotCount];
    std::uint64_t r = atomic(slot.read).load();
    const std::uint32_t m = read_word::mask(r);
    // A connected receiver has not read the record of the previous round yet. Whatever epoch
    // filled the slot: a receiver that a forced push left connected still reads it.
    if ((cc & m) != 0) return false;
    const std::uint64_t f = atomic(slot.commit).load(std::memory_order_acquire);
    if (m == 0 && f != c && f != 0) return false;
    const std::uint64_t claimed = read_word::make(epoch_byte(e), read_word::counter(r) + 1, cc);
    at_step(protocol_step::push_claim);
    if (atomic(slot.read).compare_exchange_strong(r, claimed) &&
        keep_claim(ring, slot, e, claimed, cc)) {
      // A record that receivers now gone never read: what it holds for them is let go.
      if (m != 0 && on_reuse != nullptr && f == committed_flag(c - kRingSlotCount)) {
        on_reuse(copy_record(slot), m);
      }
      if (fill_slot(ring, slot, c, record, false)) {
        if (readers != nullptr) *readers = cc;
        return true;
      }
    }
    back_off(k);
  }
}

bool ring_force_push(ring_segment& ring, const message_record& record, overwrite_hook on_overwrite,
                     std::uint32_t* readers) {
  std::uint64_t e = atomic(ring.epoch).fetch_add(kEpochStep) + kEpochStep;
  std::uint32_t k = 0;
  std::uint64_t claimed_since_ms = 0;
  std::uint32_t claimed_cursor = 0;
  for (;;) {
    std::uint32_t cc = atomic(ring.connections).load();
    if (cc == 0) return false;
    const std::uint32_t c = atomic(ring.commit_cursor).load();
    ring_slot& slot = ring.slots[c % kRingSlotCount];
    std::uint64_t r = atomic(slot.read).load();
    const std::uint32_t m = read_word::mask(r);
    const std::uint64_t f = atomic(slot.commit).load(std::memory_order_acquire);
    const bool unread = f == committed_flag(c - kRingSlotCount);
    if ((cc & m) != 0) {
      bool drop = unread;
      std::uint32_t behind = m;
      if (!unread) {
        // Not a record left unread. Either another sender claimed the slot for this cursor and
        // has not moved the cursor on (a bare claim: waited for while that takes a push, then
        // taken over, the claimant's cursor step then failing), or the previous round's record
        // was never completed, which its receivers give up by themselves; those still on it
        // after several times that long are gone or stopped, and dropped.
        const bool bare = f == released_flag(c) || (f == 0 && c < kRingSlotCount) ||
                          f == abandoned_flag(c - kRingSlotCount);
        const std::uint64_t now = os::TickCountMs();
        if (claimed_since_ms == 0 || claimed_cursor != c) {
          claimed_since_ms = now;
          claimed_cursor = c;
        }
        const std::uint64_t patience = std::uint64_t{bounds()->stalled_slot_ms} * (bare ? 1 : 4);
        if (now - claimed_since_ms < patience) {
          back_off(k);
          continue;
        }
        drop = !bare;
      }
      if (drop && unread) {
        // A receiver a whole ring behind has not read the previous slot's record either. The
        // receivers of another sender's fresh claim of this slot, made from the same unread
        // record a moment ago, have: the slot is that sender's, and nobody is dropped. The slot
        // is only taken once every receiver that has not read it is dropped.
        const ring_slot& previous = ring.slots[(c - 1) % kRingSlotCount];
        const std::uint64_t previous_read = atomic(previous.read).load();
        if (atomic(previous.commit).load(std::memory_order_acquire) == committed_flag(c - 1)) {
          behind &= read_word::mask(previous_read);
          if ((cc & m & ~behind) != 0) {
            back_off(k);
            continue;
          }
        }
      }
      if (drop) {
        // Only receivers behind cost their connection.
        TRANSPORT_REPORT(log::kNotice, "force_push: k = %u, cc = %u, rem_cc = %u\n", k, cc, behind);
        at_step(protocol_step::force_drop);
        cc = atomic(ring.connections).fetch_and(~behind) & ~behind;
        if (cc == 0) return false;
      }
    }
    const std::uint64_t claimed = read_word::make(epoch_byte(e), read_word::counter(r) + 1, cc);
    at_step(protocol_step::force_claim);
    if (atomic(slot.read).compare_exchange_strong(r, claimed) &&
        keep_claim(ring, slot, e, claimed, cc)) {
      const message_record old = copy_record(slot);
      if (unread && old.storage == 1 && on_overwrite != nullptr) on_overwrite(old, m);
      // The claim leaves the mask naming receivers that have all read the old record (those
      // that had not were just dropped): with the old commit flag beside it, another forced push
      // would take it for a record they have not read and drop them too, should this one stall
      // before moving the cursor on. Released for this cursor, it reads as a bare claim.
      if (unread) {
        std::uint64_t old_flag = f;
        atomic(slot.commit).compare_exchange_strong(old_flag, released_flag(c));
      }
      if (fill_slot(ring, slot, c, record, true)) {
        if (readers != nullptr) *readers = cc;
        return true;
      }
      continue;
    }
    back_off(k);
  }
}

std::uint32_t ring_claim_receiver(ring_segment& ring) {
  std::uint32_t old = atomic(ring.connections).load();
  std::uint32_t k = 0;
  for (;;) {
    if (old == 0xFFFFFFFFu) return 0;
    if (atomic(ring.connections).compare_exchange_strong(old, old | (old + 1))) {
      return (old + 1) & ~old;
    }
    back_off(k);
  }
}

void ring_release_receiver(ring_segment& ring, std::uint32_t bit) {
  atomic(ring.connections).fetch_and(~bit);
}

void ring_forget_stale_reads(ring_segment& ring, std::uint32_t bit, std::uint32_t cursor,
                             overwrite_hook on_forget) {
  for (ring_slot& slot : ring.slots) {
    std::uint32_t k = 0;
    for (;;) {
      std::uint64_t r = atomic(slot.read).load();
      if ((read_word::mask(r) & bit) == 0) break;
      std::uint64_t f = atomic(slot.commit).load(std::memory_order_acquire);
      // Only records completed for a cursor before this receiver's first one are stale; any
      // other state belongs to a push in progress or to a record this receiver will read.
      if ((f >> 32) != 0xFFFFFFFFu) break;
      const std::uint32_t c = ~static_cast<std::uint32_t>(f);
      if (static_cast<std::int32_t>(c - cursor) >= 0) break;
      // Copied before the bit goes (the slot may be taken once it has) and kept only if the
      // record did not change meanwhile.
      const message_record old = copy_record(slot);
      const bool intact = atomic(slot.commit).load(std::memory_order_acquire) == f;
      const std::uint32_t left = read_word::mask(r) & ~bit;
      if (atomic(slot.read).compare_exchange_strong(
              r, read_word::make(read_word::epoch(r), read_word::counter(r) + 1, left))) {
        if (intact && on_forget != nullptr) on_forget(old, bit);
        // The slot is free for the sender of the next round unless a sender got there first.
        if (left == 0) atomic(slot.commit).compare_exchange_strong(f, released_flag(c + 256));
        break;
      }
      back_off(k);
    }
  }
}

bool ring_step_over_stalled(ring_segment& ring, std::uint32_t bit, std::uint32_t& cursor,
                            stalled_watch& watch) {
  ring_slot& slot = ring.slots[cursor % kRingSlotCount];
  std::atomic_ref<std::uint64_t> flag = atomic(slot.commit);
  std::uint64_t f = flag.load(std::memory_order_acquire);
  const std::uint32_t ahead = atomic(ring.commit_cursor).load() - cursor;
  // The states a claim for this cursor leaves behind; anything else (a completed record, a later
  // round's claim, bytes nobody of ours wrote) is not this receiver's to give up.
  const bool claimed_for_cursor = f == released_flag(cursor) || f == 0 ||
                                  f == writing_flag(cursor) || f == abandoned_flag(cursor) ||
                                  f == committed_flag(cursor - kRingSlotCount) ||
                                  f == abandoned_flag(cursor - kRingSlotCount);
  if (!claimed_for_cursor || static_cast<std::int32_t>(ahead) <= 0 || ahead > kRingSlotCount) {
    watch.active = false;
    return false;
  }
  if (f != abandoned_flag(cursor)) {
    const std::uint64_t now = os::TickCountMs();
    if (!watch.active || watch.cursor != cursor || watch.flag != f) {
      watch = {cursor, f, now, true};
      return false;
    }
    if (now - watch.since_ms < bounds()->stalled_slot_ms) return false;
    // From the state watched only: a sender that moved on meanwhile keeps its slot.
    if (!flag.compare_exchange_strong(f, abandoned_flag(cursor))) return false;
    TRANSPORT_REPORT(log::kNotice, "[pop] slot for cursor %u abandoned, left as %#llx\n", cursor,
                     static_cast<unsigned long long>(watch.flag));
  }
  watch.active = false;
  std::uint32_t k = 0;
  for (;;) {
    std::uint64_t r = atomic(slot.read).load();
    const std::uint32_t left = read_word::mask(r) & ~bit;
    if (read_word::mask(r) == 0 ||
        atomic(slot.read).compare_exchange_strong(
            r, read_word::make(read_word::epoch(r), read_word::counter(r) + 1, left))) {
      std::uint64_t abandoned = abandoned_flag(cursor);
      if (left == 0)
        flag.compare_exchange_strong(abandoned, released_flag(cursor + kRingSlotCount));
      break;
    }
    back_off(k);
  }
  cursor += 1;
  return true;
}

bool ring_receiver_lost(const ring_segment& ring, std::uint32_t bit, std::uint32_t cursor) {
  if ((atomic(ring.connections).load() & bit) == 0) return true;
  const std::uint32_t ahead = atomic(ring.commit_cursor).load() - cursor;
  return static_cast<std::int32_t>(ahead) > static_cast<std::int32_t>(kRingSlotCount);
}

std::optional<message_record> ring_pop(ring_segment& ring, std::uint32_t bit,
                                       std::uint32_t& cursor) {
  // A read word of another epoch, seen twice, means the slot went to a later round (below).
  int other_epoch = 0;
  for (;;) {
    ring_slot& slot = ring.slots[cursor % kRingSlotCount];
    std::atomic_ref<std::uint64_t> flag = atomic(slot.commit);
    const std::uint64_t committed = committed_flag(cursor);
    // The read word first, then the flag: a word read before the flag showed this cursor's record
    // belongs to this round or an earlier one, never to a later round's claim.
    const std::uint64_t first = atomic(slot.read).load();
    const std::uint64_t seen = flag.load(std::memory_order_acquire);
    if (seen != committed) {
      // Released for the next round without this receiver: a push that read the connections just
      // before it connected did not count it, and the others have read the record. Stepped over.
      if (seen == released_flag(cursor + kRingSlotCount)) cursor += 1;
      return std::nullopt;
    }
    const message_record record = copy_record(slot);
    // A sender that took the slot over (this receiver was dropped, or never counted) marks it as
    // being written before it changes a byte: a copy made meanwhile is not the record. (The copy's
    // loads stay before this one: x86-64 keeps loads in order, and copy_record's signal fence
    // keeps the compiler from moving them.)
    if (flag.load(std::memory_order_acquire) != committed) return std::nullopt;
    const bool intact = check_holds(record, cursor);
    const std::uint32_t at = cursor;
    // The record is read once this receiver's bit leaves the read word of its round. A forced
    // push claims the slot for a later round with a new epoch before it marks the flag, and
    // hands back the chunk claims of the receivers its claim found unread: a word of another
    // epoch means this copy may point at a chunk that is no longer this receiver's. (A word of
    // the previous round, read before its claim, looks the same: hence a second look.)
    std::uint64_t r = atomic(slot.read).load();
    bool read = false;
    std::uint32_t k = 0;
    for (;;) {
      if (read_word::epoch(r) != read_word::epoch(first)) break;
      const std::uint32_t left = read_word::mask(r) & ~bit;
      at_step(protocol_step::pop_read);
      if (read_word::mask(r) == 0 ||
          atomic(slot.read).compare_exchange_strong(
              r, read_word::make(read_word::epoch(r), read_word::counter(r) + 1, left))) {
        cursor += 1;
        // From the completed record only: never over a sender's newer flag. The next round's
        // sender may fill the slot once it is released: cursor + 255 is the old cursor plus 256.
        std::uint64_t expected = committed;
        if (left == 0) at_step(protocol_step::pop_release);
        if (left == 0) {
          flag.compare_exchange_strong(expected, released_flag(cursor + 255),
                                       std::memory_order_release);
        }
        read = true;
        break;
      }
      back_off(k);
    }
    if (!read) {
      if (++other_epoch == 2) return std::nullopt;
      continue;
    }
    if (intact) return record;
    // Read and released like any other, but not handed out: a late sender wrote into it.
    TRANSPORT_REPORT(log::kNotice, "[pop] record for cursor %u fails its check, dropped\n", at);
  }
}

}  // namespace transport
