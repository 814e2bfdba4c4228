/*
 * Releases a native handle by closing it as a POSIX file descriptor.
 */
#include <unistd.h>

#include "os/unique_handle.h"

namespace os {

void NativeHandleTraits::Close(std::intptr_t native) {
  ::close(static_cast<int>(native));
}

}  // namespace os
