/*
 * Reassembles fragmented messages in a hash map keyed by message id, with bytes_ summing the
 * buffers held. start and refuse first call make_room, which drops an earlier entry of the same
 * id, prunes far ids once entries are many, then evicts lowest serials until both limits admit the
 * new entry. Entries without a buffer (refused or broken) keep their size but count nothing toward
 * bytes_.
 */
#include "transport/receive_cache.h"

#include <iterator>
#include <new>

namespace transport {

receive_cache::receive_cache() {
  map_.max_load_factor(1.0f);
  map_.rehash(8);
}

receive_cache::message* receive_cache::find(std::uint32_t msg_id) {
  const auto it = map_.find(msg_id);
  return it == map_.end() ? nullptr : &it->second;
}

void receive_cache::erase(map::iterator it) {
  if (it->second.bytes) bytes_ -= it->second.size;
  map_.erase(it);
}

void receive_cache::mark_broken(message& m) {
  if (m.bytes) bytes_ -= m.size;
  m.bytes.reset();
}

void receive_cache::prune_far_from(std::uint32_t msg_id) {
  for (auto it = map_.begin(); it != map_.end();) {
    // Distance on the 32-bit circle: ids wrap around.
    const std::uint32_t ahead = it->first - msg_id;
    // Example: msg_id 10, entry id 0xFFFFFFF0 gives ahead 0xFFFFFFE6, so distance is 26 and the
    // entry stays.
    const std::uint32_t distance = ahead < 0x80000000u ? ahead : 0u - ahead;
    if (distance > kPruneDistance) {
      const auto next = std::next(it);
      erase(it);
      it = next;
    } else {
      ++it;
    }
  }
}

void receive_cache::drop_oldest() {
  auto oldest = map_.begin();
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    // Serials only grow, so the lowest is the oldest; the map's own order says nothing about age,
    // hence the full scan.
    if (it->second.serial < oldest->second.serial) oldest = it;
  }
  if (oldest != map_.end()) erase(oldest);
}

void receive_cache::make_room(std::uint32_t msg_id, std::size_t size) {
  // A message id seen again replaces what was left of its earlier use.
  if (const auto it = map_.find(msg_id); it != map_.end()) erase(it);
  if (map_.size() > kPruneAbove) prune_far_from(msg_id);
  // Stops once the map is empty, whatever the byte total.
  while (!map_.empty() && (map_.size() >= kMaxEntries || bytes_ + size > kMaxBytes)) {
    drop_oldest();
  }
}

void receive_cache::refuse(std::uint32_t msg_id, std::size_t size) {
  make_room(msg_id, 0);
  // A null buffer with filled 0 marks the entry as not being put together.
  map_[msg_id] = message{nullptr, size, 0, next_serial_++};
}

receive_cache::message* receive_cache::start(std::uint32_t msg_id, std::size_t size) {
  if (size < 2 || size > kMaxMessageSize) return nullptr;
  make_room(msg_id, size);
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size]);
  if (!bytes) {
    // Kept as broken, so that the message's later fragments are not taken for messages.
    map_[msg_id] = message{nullptr, size, 0, next_serial_++};
    return nullptr;
  }
  message& entry = map_[msg_id];
  entry.bytes = std::move(bytes);
  entry.size = size;
  entry.filled = 0;
  entry.serial = next_serial_++;
  bytes_ += size;
  return &entry;
}

std::unique_ptr<std::uint8_t[]> receive_cache::take(std::uint32_t msg_id) {
  const auto it = map_.find(msg_id);
  if (it == map_.end()) return nullptr;
  if (it->second.bytes) bytes_ -= it->second.size;
  std::unique_ptr<std::uint8_t[]> bytes = std::move(it->second.bytes);
  map_.erase(it);
  return bytes;
}

void receive_cache::clear() {
  map_.clear();
  bytes_ = 0;
}

}  // namespace transport
