#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/append_file.h"
#include "os/text.h"

namespace os {

bool AppendFile::Open(std::u16string_view path, Mode mode) {
  Close();
  // No final link and no truncation before the checks: a name planted by another account must
  // never redirect or cut one of our files. Non-blocking so a planted FIFO cannot stall the open.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (mode == Mode::kAppend) flags |= O_APPEND;
  const int fd = ::open(NativeNarrowPath(path).c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat status {};
  const bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_uid == ::geteuid() && status.st_nlink == 1;
  if (!ours || (mode == Mode::kTruncate && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return false;
  }
  file_.Reset(fd);
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  if (!file_.valid()) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(file_.get()), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace os
