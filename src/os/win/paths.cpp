/*
 * Wide-character path helpers for the temporary folder, the running executable's full path, and
 * folder creation passed on to CreateDirectories. The string results are empty on failure.
 */
#include <windows.h>

#include "os/paths.h"

namespace os {

const char16_t kPathSeparator = u'\\';

std::u16string TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // A return above MAX_PATH is the size the path would need, not a copied length, so it is treated
  // as failure like zero.
  if (length == 0 || length > MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

bool EnsurePrivateFolder(std::u16string_view path) {
  return CreateDirectories(path);
}

std::u16string ModulePath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length =
        ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), size);
    if (length == 0) return {};
    // GetModuleFileNameW fills the whole buffer when it truncates, so only a length below the
    // buffer size proves the full path was read. Otherwise the buffer doubles (260, 520, 1040
    // characters) and the call repeats.
    if (length < size) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace os
