/*
 * Wraps a read-write file descriptor kept in a handle member. Open creates or empties the file for
 * kCreateAlways and otherwise needs an existing file, and the other methods fail once the handle
 * is not valid.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/shared_file.h"

namespace os {

OpenResult<SharedFile> SharedFile::Open(const std::string& path, Disposition disposition) {
  const int flags =
      O_RDWR | O_CLOEXEC | (disposition == Disposition::kCreateAlways ? O_CREAT | O_TRUNC : 0);
  // The 0644 mode takes effect only when O_CREAT actually creates the file.
  const int fd = ::open(path.c_str(), flags, 0644);
  OpenResult<SharedFile> opened;
  if (fd < 0) {
    opened.error = ErrorFromErrno(errno);
  } else {
    opened.object.file_.Reset(fd);
  }
  return opened;
}

bool SharedFile::TruncateAtStart() {
  if (!file_.valid()) return false;
  const int fd = static_cast<int>(file_.get());
  // Seeking to 0 first makes the next Write start at the beginning; without it, writing after
  // truncation would resume at the old offset and leave a gap.
  return ::lseek(fd, 0, SEEK_SET) == 0 && ::ftruncate(fd, 0) == 0;
}

std::optional<std::uint64_t> SharedFile::Size() const {
  struct stat status {};
  if (!file_.valid() || ::fstat(static_cast<int>(file_.get()), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool SharedFile::Write(std::string_view bytes) {
  if (!file_.valid()) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(file_.get()), bytes.data(), bytes.size());
    // Interrupted writes are retried, and a write of zero bytes returns false instead of looping
    // forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace os
