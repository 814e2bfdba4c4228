#pragma once

#include <cstdint>

namespace os {

// GetCurrentThreadId / the kernel thread id (gettid) on Linux.
std::uint32_t CurrentThreadId();

// GetCurrentProcessId / getpid.
std::uint32_t CurrentProcessId();

// Whether a process with this id exists now (one that exists but may not be opened counts). On
// Linux an exited child not yet waited for still exists. Ids are reused: a "yes" may be another
// process that got the id since.
bool ProcessExists(std::uint32_t process_id);

}  // namespace os
