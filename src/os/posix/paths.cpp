#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "os/paths.h"
#include "os/text.h"

namespace os {

const char16_t kPathSeparator = u'/';

std::u16string TempFolder() {
  std::string folder;
  for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      folder = value;
      break;
    }
  }
  if (folder.empty()) {
    // /tmp is shared by every account: ours is a folder of its own there. One that exists is
    // not trusted here; whoever puts something inside checks it (EnsurePrivateFolder).
    folder = "/tmp/velmora-" + std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
  }
  if (folder.back() != '/') folder.push_back('/');
  return Utf8ToUtf16(folder);
}

bool EnsurePrivateFolder(std::u16string_view path) {
  std::string folder = NativeNarrowPath(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  if (folder.empty() || slash == std::string::npos || slash + 1 == folder.size()) return false;
  const uid_t me = ::geteuid();

  // Another account that may rename entries of the parent could swap the folder after the check.
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  struct stat status {};
  if (::stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (status.st_uid != me && status.st_uid != 0) return false;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) return false;

  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (::lstat(folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == me &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::u16string ModulePath() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return Utf8ToUtf16(buffer);
}

}  // namespace os
