/*
 * Queries about the calling process: its thread count, its peak resident memory, and ending it at
 * once with a given exit code.
 */
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include "os/own_process.h"

namespace os {

std::optional<std::size_t> OwnThreadCount() {
  // The snapshot lists the threads of every process in the system, so the loop keeps only those
  // whose owner id matches ours. A failed snapshot gives nullopt rather than a count of zero.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  const DWORD own = ::GetCurrentProcessId();
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == own) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

std::optional<std::uint64_t> PeakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    return std::nullopt;
  }
  // The peak working set is the most physical memory, in bytes, the process has held resident
  // since it started.
  return counters.PeakWorkingSetSize;
}

void TerminateOwnProcess(std::uint32_t exit_code) {
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
  // TerminateProcess on the own process does not return; this keeps the promise if it failed.
  ::ExitProcess(exit_code);
}

}  // namespace os
