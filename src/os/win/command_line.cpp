/*
 * Reads this process's command line in UTF-16 and in the narrow code page, and splits a command
 * line into arguments with the system's own parsing rules.
 */
#include <windows.h>

#include <shellapi.h>

#include "os/command_line.h"

namespace os {

std::u16string ProcessCommandLine() {
  return reinterpret_cast<const char16_t*>(::GetCommandLineW());
}

std::u16string ProcessCommandLineTail(std::size_t skipped) {
  // The raw line and the count are passed to WindowsCommandLineTail, and the result is copied into
  // an owned string.
  return std::u16string(WindowsCommandLineTail(ProcessCommandLine(), skipped));
}

std::string ProcessNarrowCommandLine() {
  return ::GetCommandLineA();
}

std::vector<std::u16string> CommandLineToArgv(std::u16string_view command_line) {
  // The copy supplies the NUL terminator that a string_view may lack.
  const std::u16string terminated(command_line);
  int count = 0;
  LPWSTR* arguments =
      ::CommandLineToArgvW(reinterpret_cast<const wchar_t*>(terminated.c_str()), &count);
  std::vector<std::u16string> result;
  // A failed split yields an empty vector.
  if (arguments == nullptr) return result;
  for (int i = 0; i < count; ++i) {
    result.emplace_back(reinterpret_cast<const char16_t*>(arguments[i]));
  }
  ::LocalFree(arguments);
  return result;
}

}  // namespace os
