#pragma once

// Linux only: the system calls whose failures the registry's hive writes and the named objects'
// creation must survive, called through a table so that tests can make one of them fail on
// demand (a full disk, an I/O error, an exhausted address space are not things a test can
// arrange otherwise). The table holds the real calls unless a test has replaced it for a scope;
// nothing else replaces it.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace os::posix {

struct SystemCalls {
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  int (*rename)(const char* from, const char* to);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  void* (*mmap)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
};

inline constexpr SystemCalls kRealSystemCalls{&::write, &::rename, &::fsync, &::ftruncate, &::mmap};

namespace detail {
// A pointer swapped whole, so that no thread ever sees half of a replaced table.
inline std::atomic<const SystemCalls*> current_calls{&kRealSystemCalls};
}  // namespace detail

// The table in use.
inline const SystemCalls& Calls() {
  return *detail::current_calls.load(std::memory_order_acquire);
}

// Tests: `calls` replaces the table until the end of the scope, for every thread. Scopes nest.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& calls)
      : calls_(calls), saved_(detail::current_calls.exchange(&calls_, std::memory_order_acq_rel)) {}
  ~ScopedSystemCalls() { detail::current_calls.store(saved_, std::memory_order_release); }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls calls_;
  const SystemCalls* saved_;
};

}  // namespace os::posix
