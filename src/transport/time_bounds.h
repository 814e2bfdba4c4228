#pragma once

// How long the transport waits before it decides that another process died or stopped in the
// middle of a step, and takes that step's leftovers over. Every party of a channel must use the
// same bounds; tests and the fuzz targets shorten them for a scope, never while the channels
// they cover are in use.

#include <cstdint>

#include "os/seam.h"

namespace transport {

struct time_bounds {
  // A push takes a few hundred nanoseconds from its claim to its commit. A slot that stays
  // claimed and uncommitted this long while the ring has moved past it belongs to a sender that
  // died or was stopped: receivers abandon it, and a forced push takes a bare claim over.
  std::uint32_t stalled_slot_ms = 100;
  // How long a held lock word is waited for before it is taken over.
  std::uint32_t word_lock_takeover_ms = 1000;
  // How long a sweep leaves a chunk whose mask is empty, but which nobody is bringing back,
  // before it puts the chunk back itself: far longer than the few instructions a running party
  // takes between emptying the mask and putting the chunk back.
  std::uint32_t orphan_chunk_ms = 100;
};

inline os::Seam<time_bounds>& bounds() {
  static constinit os::Seam<time_bounds> seam{time_bounds{}};
  return seam;
}

}  // namespace transport
