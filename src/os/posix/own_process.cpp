/*
 * Reports facts about the running process from /proc and getrusage, returning nothing when they
 * cannot be read. It also ends the process at once with _exit, which skips atexit handlers and
 * stream flushing.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include "os/own_process.h"

namespace os {

std::optional<std::size_t> OwnThreadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    // Skips . and ..; every other entry is one thread.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

std::optional<std::uint64_t> PeakResidentBytes() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

void TerminateOwnProcess(std::uint32_t exit_code) {
  ::_exit(static_cast<int>(exit_code));
}

}  // namespace os
