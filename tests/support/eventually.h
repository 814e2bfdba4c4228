#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Yields until `done` holds or a generous deadline passes; for states another thread or process
// reaches without telling anyone. False when the deadline passed first.
template <typename Done>
bool Eventually(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test_support
