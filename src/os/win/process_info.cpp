/*
 * Identifiers of the calling thread and process, and a test of whether another process id is still
 * running.
 */
#include <windows.h>

#include "os/process_info.h"

namespace os {

std::uint32_t CurrentThreadId() {
  return ::GetCurrentThreadId();
}

std::uint32_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

bool ProcessExists(std::uint32_t process_id) {
  if (process_id == 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, process_id);
  // Access denied means a process with that id exists but cannot be opened, so it counts as
  // existing. Any other failure counts as gone.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A zero timeout only samples the state; WAIT_TIMEOUT means the process has not exited yet.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace os
