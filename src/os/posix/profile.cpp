/*
 * Reads single values from INI-style profile files by loading the whole file into memory and
 * handing its text to FindProfileValue and ProfileIntFromValue. A file that cannot be opened reads
 * the same as a missing key.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/profile.h"
#include "os/text.h"

namespace os {
namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error ends the loop like end of file,
    // keeping what was read so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string ReadProfileString(const std::string& path, const char* section, const char* key,
                              std::size_t capacity) {
  const auto text = ReadWholeFile(path);
  if (!text) return {};
  std::string value = FindProfileValue(*text, section, key).value_or("");
  // Example: the value "abcdef" with capacity 4 returns "abcd".
  if (value.size() > capacity) value.resize(capacity);
  return value;
}

std::int32_t ReadProfileInt(const std::string& path, const char* section, const char* key,
                            std::int32_t fallback) {
  const auto text = ReadWholeFile(path);
  if (!text) return fallback;
  const auto value = FindProfileValue(*text, section, key);
  if (!value || value->empty()) return fallback;
  return ProfileIntFromValue(*value);
}

}  // namespace os
