/*
 * Finds and opens shared libraries with dlopen by full path, storing each handle as an integer
 * that Traits::Close passes to dlclose and Symbol passes to dlsym. Symbol returns null when
 * nothing is loaded. The file-name helpers give "lib<name>.so" for libraries and leave helper
 * program names unchanged.
 */
#include <dlfcn.h>

#include <string>
#include <vector>

#include "os/dynamic_library.h"
#include "os/paths.h"
#include "os/text.h"

namespace os {
namespace {

void* AsHandle(std::intptr_t native) {
  return reinterpret_cast<void*>(native);
}

}  // namespace

void DynamicLibrary::Traits::Close(std::intptr_t native) {
  ::dlclose(AsHandle(native));
}

OpenResult<DynamicLibrary> DynamicLibrary::Load(std::string_view file_name, Search search) {
  // Always a full path: a bare name would let dlopen search LD_LIBRARY_PATH, whose empty
  // entries mean the current folder.
  std::vector<std::string> folders;
  // An empty executable folder is skipped, so no path starts at the root.
  if (std::string folder = Utf16ToUtf8(ExecutableDirectory()); !folder.empty())
    folders.push_back(folder);
  // Search order: executable folder, then /usr/lib, then /lib; the first successful dlopen ends
  // the loop.
  if (search == Search::kApplicationAndSystem) folders.insert(folders.end(), {"/usr/lib", "/lib"});
  void* handle = nullptr;
  for (const auto& folder : folders) {
    const std::string path = folder + "/" + std::string(file_name);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
  }
  OpenResult<DynamicLibrary> loaded;
  if (handle == nullptr) {
    loaded.error = kErrorModNotFound;
  } else {
    loaded.object.library_.Reset(reinterpret_cast<std::intptr_t>(handle));
  }
  return loaded;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (!library_.valid()) return nullptr;
  return ::dlsym(AsHandle(library_.get()), name);
}

void DynamicLibrary::KeepForever() {
  library_.Release();
}

std::string SharedLibraryFileName(std::string_view name) {
  return "lib" + std::string(name) + ".so";
}

std::u16string HelperProgramFileName(std::u16string_view name) {
  return std::u16string(name);
}

}  // namespace os
