/*
 * Hands printf-style reports to a replaceable hook, and skips the formatting while the default
 * discarding hook is in place.
 */
#include "transport/utility/log.h"

#include <cstdarg>
#include <cstdio>

namespace transport::log {
namespace {

void discard(int, const char*, int, const char*) {}

}  // namespace

os::Seam<hook_t>& hook() {
  static constinit os::Seam<hook_t> seam{&discard};
  return seam;
}

void report(int level, int line, const char* format, ...) {
  const hook_t current = hook().Get();
  if (current == &discard) return;  // nobody listens: skip the formatting
  char text[kBufferSize];
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  // A negative result means a formatting error and leaves the buffer unspecified, so the hook gets
  // empty text.
  if (written < 0) text[0] = '\0';
  current(level, kModule, line, text);
}

}  // namespace transport::log
