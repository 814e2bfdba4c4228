/*
 * Closes a native kernel handle held as an integer; this is the close step NativeHandleTraits
 * gives UniqueHandle.
 */
#include <windows.h>

#include "os/unique_handle.h"

namespace os {

void NativeHandleTraits::Close(std::intptr_t native) {
  ::CloseHandle(reinterpret_cast<HANDLE>(native));
}

}  // namespace os
