#pragma once

#include "os/error.h"

namespace os {

// What a call that opens, creates or loads something gives back: `object` is valid on success,
// else `error` says why not. A create call that opened an existing object instead succeeds with
// `error` = kErrorAlreadyExists (183), as GetLastError reads after CreateMutexW and its kin; its
// creation parameters were then ignored. `Object` is an owner with valid().
template <typename Object>
struct OpenResult {
  Object object;
  ErrorCode error = kErrorSuccess;

  bool ok() const { return object.valid(); }
  bool existed() const { return ok() && error == kErrorAlreadyExists; }
};

}  // namespace os
