#pragma once

// What the stress and chaos programs share: the mixing function and checksum their messages
// carry, and the check that every chunk of every pool a run could use is free again.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/chunk_pool.h"
#include "transport/chunk_storage.h"
#include "transport/limits.h"

namespace stress {

inline constexpr std::size_t kMaxMessageSize = 65536;

inline std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline std::uint64_t Checksum(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
  std::uint64_t h = Mix(seed ^ size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return Mix(h);
}

// Calls `visit(chunk_size, free_chunks)` for every pool a message of up to kMaxMessageSize
// bytes can use that exists; returns how many of them have chunks that are not free.
template <typename Visit>
int CountPoolsWithClaims(Visit&& visit) {
  int claimed = 0;
  std::size_t last_chunk_size = 0;
  for (std::size_t size = transport::kRecordDataLength + 1; size <= kMaxMessageSize;
       size += transport::kChunkGranule) {
    const std::size_t chunk_size = transport::chunk_size_for(size);
    if (chunk_size == last_chunk_size) continue;
    last_chunk_size = chunk_size;
    void* pool = transport::chunk_storages(chunk_size, transport::pool_access::kOpenExisting);
    if (pool == nullptr) continue;
    auto& header = *static_cast<transport::pool_header*>(pool);
    // A pool no sender has taken a chunk from yet has no free list to walk: all of it is free.
    if (std::atomic_ref<std::uint8_t>(header.prepared).load() == 0) {
      visit(chunk_size, transport::kChunkCount);
      continue;
    }
    // The free list lives in memory other processes write: walk at most one lap of it.
    std::uint32_t free_chunks = 0;
    for (std::uint8_t id = header.cursor; id < transport::kChunkCount && free_chunks <= 32;
         id = header.free_list[id]) {
      ++free_chunks;
    }
    visit(chunk_size, free_chunks);
    if (free_chunks != transport::kChunkCount) ++claimed;
  }
  return claimed;
}

// Opens (and so keeps for the run) the pool of every size a sender may use, so they can be
// checked at the end.
inline void HoldPools() {
  for (std::size_t size = transport::kRecordDataLength + 1; size <= kMaxMessageSize;
       size += transport::kChunkGranule) {
    transport::chunk_storages(transport::chunk_size_for(size));
  }
}

}  // namespace stress
