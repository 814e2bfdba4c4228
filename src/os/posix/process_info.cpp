/*
 * Returns the kernel thread and process ids, and probes whether a process exists with the null
 * signal, counting EPERM as existing.
 */
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/process_info.h"

namespace os {

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(::gettid());
}

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

bool ProcessExists(std::uint32_t process_id) {
  const auto pid = static_cast<pid_t>(process_id);
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace os
