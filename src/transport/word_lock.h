#pragma once

// A spin lock word inside a shared segment, taken with the protocol of spin_lock (exchange 1 to
// take it, store 0 to give it back), so processes that use spin_lock on the same word agree.
//
// Unlike spin_lock it does not wait forever. Its holders keep it for a few instructions. A holder
// of ours leaves its process id in the word, so a waiter that finds the holder's process gone
// takes the lock over at once; a word that stays held for a whole takeover period otherwise
// (a holder that marks nothing, a process id reused since, bytes overwritten) is taken over then,
// as waiting for it would hang every process that uses the segment. The caller is told either way.

#include <cstdint>

namespace transport {

class word_lock {
 public:
  explicit word_lock(std::uint32_t& word);
  ~word_lock();
  word_lock(const word_lock&) = delete;
  word_lock& operator=(const word_lock&) = delete;

  // The previous holder never gave the word back.
  bool taken_over() const { return taken_over_; }

 private:
  std::uint32_t& word_;
  bool taken_over_ = false;
};

}  // namespace transport
