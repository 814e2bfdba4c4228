/*
 * UTF-8 path helpers: find and create the per-user application-data folder, join elements with one
 * slash, and create directories, turning mkdir failures into error codes.
 */
#include <sys/stat.h>

#include <cerrno>

#include "os/narrow_paths.h"
#include "os/shell_folder.h"
#include "os/text.h"

namespace os {

std::optional<std::string> NarrowAppDataFolder() {
  const std::string folder = Utf16ToUtf8(ShellFolderPath(kCsidlAppData));
  if (folder.empty()) return std::nullopt;
  // An existing folder is accepted as it is; the 0700 mode only applies when mkdir creates the
  // folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return folder;
}

std::string NarrowPathJoin(std::string_view base, std::string_view element) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(element);
  return joined;
}

ErrorCode CreateNarrowDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 ? kErrorSuccess : ErrorFromErrno(errno);
}

}  // namespace os
