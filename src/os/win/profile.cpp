/*
 * Reads string and integer values from an INI-style file through the ANSI profile API. A missing
 * key gives an empty string or the caller's fallback.
 */
#include <windows.h>

#include <vector>

#include "os/profile.h"

namespace os {

std::string ReadProfileString(const std::string& path, const char* section, const char* key,
                              std::size_t capacity) {
  // The extra char leaves room for the terminating NUL, so up to capacity characters of value fit.
  // A longer value is cut, and the returned length never counts the NUL.
  std::vector<char> buffer(capacity + 1, '\0');
  const DWORD length = ::GetPrivateProfileStringA(section, key, "", buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), path.c_str());
  return std::string(buffer.data(), length);
}

std::int32_t ReadProfileInt(const std::string& path, const char* section, const char* key,
                            std::int32_t fallback) {
  return static_cast<std::int32_t>(::GetPrivateProfileIntA(section, key, fallback, path.c_str()));
}

}  // namespace os
