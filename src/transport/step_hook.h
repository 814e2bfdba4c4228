#pragma once

// A seam for tests that stop or kill a process at a chosen step of the ring and pool protocol:
// the hook runs just before each of the atomic operations named below. Null (the default) costs
// one load per step.

#include <cstdint>

#include "os/seam.h"

namespace transport {

enum class protocol_step : std::uint8_t {
  push_claim,   // a sender's swap of the read word
  push_cursor,  // its step of the commit cursor
  push_mark,    // its "being written" mark on the commit flag
  push_commit,  // its commit (record already copied in)
  force_drop,   // a forced push removing the receivers that had not read the slot
  force_claim,  // the forced push's own steps, as push_claim to push_commit
  force_cursor,
  force_mark,
  force_commit,
  pop_read,       // a receiver clearing its bit in the read word (record already copied out)
  pop_release,    // the last receiver releasing the slot for the next round
  chunk_take,     // a sender taking a chunk off the pool's free list, under its lock
  chunk_drop,     // a receiver removing its claim from a chunk's mask
  chunk_return,   // the receiver that empties a chunk's mask putting it back, under the lock
  chunk_emptied,  // a party that emptied a chunk's mask, before it says it brings the chunk back
  send_chunk,     // a sender between taking its chunk and queuing the record that names it
  recv_chunk,     // a receiver that marked its view of a chunk, before handing the view out
  step_count,
};

using step_hook = void (*)(protocol_step step);

inline os::Seam<step_hook>& step_hooks() {
  static constinit os::Seam<step_hook> seam{nullptr};
  return seam;
}

inline void at_step(protocol_step step) {
  if (const step_hook hook = step_hooks().Get()) hook(step);
}

}  // namespace transport
