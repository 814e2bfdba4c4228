#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/result.h"
#include "os/unique_handle.h"

namespace os {

// A shared library loaded into this process. Unloaded when the owner goes, unless it is kept
// for the life of the process with KeepForever.
class DynamicLibrary {
 public:
  enum class Search {
    // Windows: LoadLibraryExA with LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS,
    // which leaves the executable's folder out. Linux: the executable's folder only.
    kRestricted,
    // Windows: LoadLibraryExA with LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
    // LOAD_LIBRARY_SEARCH_SYSTEM32: the executable's folder, then System32, for the library and
    // what it needs. Linux: the executable's folder, then /usr/lib and /lib, by full path. Never
    // the current folder or a search path from the environment.
    kApplicationAndSystem,
  };

  // `file_name` is a bare file name (see SharedLibraryFileName). On failure the Windows error;
  // Linux reports 126 (module not found) for every dlopen failure.
  static OpenResult<DynamicLibrary> Load(std::string_view file_name, Search search);

  bool valid() const { return library_.valid(); }

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  // Leaves the library loaded until the process ends; this owner becomes empty.
  void KeepForever();

 private:
  // HMODULE on Windows, dlopen handle on Linux.
  struct Traits {
    static constexpr std::intptr_t kInvalid = 0;
    static void Close(std::intptr_t native);  // FreeLibrary / dlclose
  };
  UniqueHandle<Traits> library_;
};

// The platform's file name of a shared library: "<name>.dll" on Windows, "lib<name>.so" on Linux.
std::string SharedLibraryFileName(std::string_view name);

// The file name of an external helper program: "<name>.exe" on Windows, "<name>" on Linux.
std::u16string HelperProgramFileName(std::u16string_view name);

}  // namespace os
