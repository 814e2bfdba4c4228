/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page functions, and upper-cases a single
 * UTF-16 unit with the invariant locale. Each conversion measures first, then converts into a
 * string of exactly that size.
 */
#include <windows.h>

#include "os/text.h"

namespace os {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result;
  const int length = static_cast<int>(text.size());
  // Empty input returns at once, because a zero length would be an error to the conversion call.
  if (length <= 0) return result;
  // With no output buffer, the call only measures. Zero means the conversion failed, and the
  // result stays empty.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  result.resize(static_cast<std::size_t>(needed));
  if (needed > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length,
                          reinterpret_cast<wchar_t*>(result.data()), needed);
  }
  return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string result;
  const int length = static_cast<int>(text.size());
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  // Empty input measures as zero here, which also yields an empty string.
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  result.resize(static_cast<std::size_t>(needed));
  if (needed > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, result.data(), needed, nullptr, nullptr);
  }
  return result;
}

char16_t UpperCaseUnit(char16_t c) {
  // A lone surrogate half has no case mapping of its own, so it is returned unchanged.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  wchar_t in = static_cast<wchar_t>(c);
  wchar_t out = in;
  // The invariant locale keeps the result the same whatever the user's locale. Anything but
  // exactly one output unit leaves the character as it was.
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr,
                      0) != 1) {
    return c;
  }
  return static_cast<char16_t>(out);
}

}  // namespace os
