#pragma once

// Linux only: makes one of the backend's seamed system calls (os/posix/system_calls.h) fail.

#include <atomic>
#include <cerrno>

#include "os/posix/system_calls.h"

namespace test_support {

enum class SystemCall { kWrite, kRename, kFsync, kFtruncate, kMmap };

inline const char* NameOf(SystemCall call) {
  switch (call) {
    case SystemCall::kWrite:
      return "write";
    case SystemCall::kRename:
      return "rename";
    case SystemCall::kFsync:
      return "fsync";
    case SystemCall::kFtruncate:
      return "ftruncate";
    case SystemCall::kMmap:
      return "mmap";
  }
  return "?";
}

// While in scope, every call of `call` from the `nth` on (1: the next one) fails with `error`;
// the others, and every other call, are the real ones. One at a time.
class FailingSystemCall {
 public:
  FailingSystemCall(SystemCall call, int error, int nth = 1)
      : scope_(os::posix::Calls(), (Arm(call, error, nth), Table())) {}
  ~FailingSystemCall() { State().armed = false; }
  FailingSystemCall(const FailingSystemCall&) = delete;
  FailingSystemCall& operator=(const FailingSystemCall&) = delete;

  // Calls of the failing kind made so far, failed or not.
  int calls() const { return State().calls.load(); }
  int failures() const { return State().failures.load(); }

 private:
  struct Shared {
    std::atomic<bool> armed{false};
    SystemCall call = SystemCall::kWrite;
    int error = 0;
    int nth = 1;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static void Arm(SystemCall call, int error, int nth) {
    Shared& state = State();
    state.call = call;
    state.error = error;
    state.nth = nth;
    state.calls = 0;
    state.failures = 0;
    state.armed = true;
  }
  // True when this call of `call` is to fail (errno is then set).
  static bool Fails(SystemCall call) {
    Shared& state = State();
    if (!state.armed.load() || state.call != call) return false;
    if (++state.calls < state.nth) return false;
    ++state.failures;
    errno = state.error;
    return true;
  }
  static os::posix::SystemCalls Table() {
    return {
        [](int fd, const void* bytes, std::size_t size) -> ssize_t {
          return Fails(SystemCall::kWrite) ? -1 : ::write(fd, bytes, size);
        },
        [](const char* from, const char* to) {
          return Fails(SystemCall::kRename) ? -1 : ::rename(from, to);
        },
        [](int fd) { return Fails(SystemCall::kFsync) ? -1 : ::fsync(fd); },
        [](int fd, off_t length) {
          return Fails(SystemCall::kFtruncate) ? -1 : ::ftruncate(fd, length);
        },
        [](void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
          return Fails(SystemCall::kMmap) ? MAP_FAILED
                                          : ::mmap(address, length, protection, flags, fd, offset);
        },
    };
  }

  os::Seam<os::posix::SystemCalls>::Override scope_;
};

}  // namespace test_support
