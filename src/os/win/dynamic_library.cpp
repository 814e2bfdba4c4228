/*
 * Loads DLLs from a fixed set of folders, looks up exported symbols, and builds .dll and .exe file
 * names from bare names. The module lives in library_, whose Traits::Close frees it.
 */
#include <windows.h>

#include "os/dynamic_library.h"

namespace os {
namespace {

HMODULE AsModule(std::intptr_t native) {
  return reinterpret_cast<HMODULE>(native);
}

}  // namespace

void DynamicLibrary::Traits::Close(std::intptr_t native) {
  ::FreeLibrary(AsModule(native));
}

OpenResult<DynamicLibrary> DynamicLibrary::Load(std::string_view file_name, Search search) {
  const std::string name(file_name);
  // Neither choice searches the current directory or PATH. Restricted uses System32 plus folders
  // added to the process's DLL search list; the other uses the application's folder, then
  // System32.
  const DWORD flags = search == Search::kRestricted
                          ? LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS
                          : LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = ::LoadLibraryExA(name.c_str(), nullptr, flags);
  OpenResult<DynamicLibrary> loaded;
  if (module == nullptr) {
    // On failure object stays empty and error carries the system code.
    loaded.error = ::GetLastError();
  } else {
    loaded.object.library_.Reset(reinterpret_cast<std::intptr_t>(module));
  }
  return loaded;
}

void* DynamicLibrary::Symbol(const char* name) const {
  // Returns nullptr when nothing is loaded, and also when the name is not exported.
  if (!library_.valid()) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(AsModule(library_.get()), name));
}

void DynamicLibrary::KeepForever() {
  library_.Release();
}

std::string SharedLibraryFileName(std::string_view name) {
  // For example "zlib" becomes "zlib.dll".
  return std::string(name) + ".dll";
}

std::u16string HelperProgramFileName(std::u16string_view name) {
  return std::u16string(name) + u".exe";
}

}  // namespace os
