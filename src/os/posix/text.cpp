#include "os/text.h"

#include <locale.h>
#include <wctype.h>

namespace os {
namespace {

// The C library's case table is complete only in a UTF-8 locale; the process's own locale is
// never changed for it. glibc has "C.UTF-8" built in since 2.35.
locale_t Utf8Locale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (const locale_t found = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {
        return found;
      }
    }
    return static_cast<locale_t>(0);
  }();
  return locale;
}

}  // namespace

char16_t UpperCaseUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const locale_t locale = Utf8Locale();
  if (locale == static_cast<locale_t>(0)) return c;
  const wint_t upper = ::towupper_l(static_cast<wint_t>(c), locale);
  // One unit stays one unit, as in the registry's table.
  if (upper > 0xFFFF || (upper >= 0xD800 && upper <= 0xDFFF)) return c;
  return static_cast<char16_t>(upper);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return PortableUtf8ToUtf16(text);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  return PortableUtf16ToUtf8(text);
}

}  // namespace os
