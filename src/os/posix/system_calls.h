#pragma once

// Linux only: the system calls whose failures the registry's hive writes and the named objects'
// creation must survive, called through a table so that tests can make one of them fail on
// demand (a full disk, an I/O error, an exhausted address space are not things a test can
// arrange otherwise).

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "os/seam.h"

namespace os::posix {

struct SystemCalls {
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  int (*rename)(const char* from, const char* to);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  void* (*mmap)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
};

// The table in use; tests replace it for a scope.
inline Seam<SystemCalls>& Calls() {
  static constinit Seam<SystemCalls> seam{{&::write, &::rename, &::fsync, &::ftruncate, &::mmap}};
  return seam;
}

}  // namespace os::posix
