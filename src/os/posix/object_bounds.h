#pragma once

// Linux only: how long opening an object waits for a holder that keeps its file write-locked
// (a creator still initialising it, or another account that never lets go) before it gives up
// with 5. About a second in the product; tests shorten it.

#include <cstdint>

#include "os/seam.h"

namespace os {

inline Seam<std::uint32_t>& ObjectOpenBoundMs() {
  static constinit Seam<std::uint32_t> seam{1000};
  return seam;
}

}  // namespace os
