/*
 * ANSI-path helpers that find the roaming application-data folder, join path elements with a
 * backslash, and create one directory. Failures come back as an empty optional or as the system's
 * last-error code.
 */
#include <windows.h>
// clang-format off
#include <shlobj.h>
// clang-format on

#include "os/narrow_paths.h"

namespace os {

std::optional<std::string> NarrowAppDataFolder() {
  char folder[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE asks the shell to create the folder if it is missing, so a fresh profile
  // still yields a path.
  if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, folder))) {
    return std::nullopt;
  }
  return std::string(folder);
}

std::string NarrowPathJoin(std::string_view base, std::string_view element) {
  std::string joined(base);
  // A separator is added only when base is non-empty and does not already end in one. For example,
  // "C:\a" plus "b" gives "C:\a\b", "C:\a/" plus "b" stays as joined, and "" plus "b" gives "b".
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined.push_back('\\');
  joined.append(element);
  return joined;
}

ErrorCode CreateNarrowDirectory(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) ? kErrorSuccess : ::GetLastError();
}

}  // namespace os
