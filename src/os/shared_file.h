#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/result.h"
#include "os/unique_handle.h"

namespace os {

// A file opened for reading and writing that other processes may read and write meanwhile.
class SharedFile {
 public:
  enum class Disposition {
    kOpenExisting,  // OPEN_EXISTING: kErrorFileNotFound when missing
    kCreateAlways,  // CREATE_ALWAYS: created, or emptied when present
  };

  static OpenResult<SharedFile> Open(const std::string& path, Disposition disposition);

  bool valid() const { return file_.valid(); }

  // Moves to the start and ends the file there.
  bool TruncateAtStart();
  std::optional<std::uint64_t> Size() const;
  // Writes all bytes at the current position. False on failure.
  bool Write(std::string_view bytes);
  void Close() { file_.Reset(); }

 private:
  NativeHandle file_;
};

}  // namespace os
