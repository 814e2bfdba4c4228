#pragma once

#include <string>
#include <string_view>

namespace os {

// UTF-8 <-> UTF-16 with the platform's CP_UTF8 behaviour: malformed input is not rejected, each
// invalid sequence and each unpaired surrogate becomes U+FFFD. Windows calls
// MultiByteToWideChar/WideCharToMultiByte; Linux runs the portable converter below.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The portable converter itself, the Linux backend's implementation; tested against the real
// Windows functions on the Windows build.
std::u16string PortableUtf8ToUtf16(std::string_view text);
std::string PortableUtf16ToUtf8(std::u16string_view text);

// One UTF-16 unit in upper case, by the system's own case table, as the registry compares names:
// simple (one-to-one) mappings, surrogates and characters without an upper case unchanged.
// Windows: LCMapStringEx, invariant locale. Linux: the C library's towupper in a UTF-8 locale.
char16_t UpperCaseUnit(char16_t c);

// Whether two texts are equal when ASCII letters are compared without regard to case; every
// other unit compares as it is. (Names the system compares by its own case table go through
// UpperCaseUnit instead.)
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// A path in the form the native file API takes it (UTF-8 on Linux, where paths are bytes).
std::string NativeNarrowPath(std::u16string_view path);

}  // namespace os
