/*
 * Maps the calling thread's current errno to the library's ErrorCode.
 */
#include <cerrno>

#include "os/error.h"

namespace os {

ErrorCode LastError() {
  return ErrorFromErrno(errno);
}

}  // namespace os
