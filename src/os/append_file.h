#pragma once

#include <string>
#include <string_view>

#include "os/unique_handle.h"

namespace os {

// A file opened for writing that other processes may read and write at the same time. In append
// mode every write goes to the end of the file, also when several processes append at once.
class AppendFile {
 public:
  enum class Mode { kAppend, kTruncate };

  // Creates the file when missing. False (and a closed file) when it cannot be opened. Linux
  // refuses a final link and any file but a regular one of the effective uid with one link.
  bool Open(std::u16string_view path, Mode mode);
  bool IsOpen() const { return file_.valid(); }
  // Writes all bytes in one system call where the system allows it. False on failure.
  bool Write(std::string_view bytes);
  void Close() { file_.Reset(); }

 private:
  NativeHandle file_;
};

}  // namespace os
