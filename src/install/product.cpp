/*
 * Maps the product's executable types and components to fixed names, checks program names before
 * they are joined to a folder, and finds the running program's path and the temporary folders for
 * crash data. CrashDataDirectory builds on TempRootDirectory, and both rely on
 * os::EnsurePrivateFolder to accept or refuse a folder.
 */
#include "install/product.h"

#include "os/paths.h"

bool IsPlainProgramName(std::u16string_view name) {
  // "." and ".." pass the separator test below, yet would name the folder itself or its parent.
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

std::u16string ExecutableBaseName(ExeType type) {
  switch (type) {
    case ExeType::kVelmora:
      return u"Velmora";
    case ExeType::kEmulator:
      return u"VelmoraEmulator";
    case ExeType::kUpdate:
      return u"VelmoraUpdate";
    case ExeType::kService:
      return u"VelmoraService";
    case ExeType::kSetup:
      return u"VelmoraSetup";
    case ExeType::kBox:
      return u"VelmoraBox";
    case ExeType::kVfs:
      return u"VelmoraVfs";
    case ExeType::kAssistant:
      return u"VelmoraAssistant";
    case ExeType::kAssistantToast:
      return u"VelmoraAssistantToast";
    case ExeType::kLauncher:
      return u"VelmoraLauncher";
    case ExeType::kDiagnosisTool:
      return u"DiagnosisTool";
    case ExeType::kContextMenu:
      return u"ContextMenu";
    case ExeType::kBoxService:
      return u"RIZOBoxSVC";
    case ExeType::kVm:
      return u"VelmoraVm";
  }
  // Reached for numbers without an enumerator, such as 14 or 15 from a crash record: the name is
  // empty.
  return {};
}

std::u16string ComponentKeyName(ComponentId id) {
  return id == ComponentId::kClient ? u"Velmora" : u"";
}

std::u16string ComponentFolderName(ComponentId id) {
  return id == ComponentId::kClient ? u"Application" : u"";
}

std::u16string ModulePath() {
  // The whole path, however long: a truncated one would name another file.
  static const std::u16string path = os::ModulePath();
  return path;
}

bool EnsureDirectory(std::u16string_view path) {
  const os::PathKind kind = os::StatusOf(path);
  // kOther, an existing non-folder, counts as success: nothing is replaced and CreateDirectories
  // is not tried.
  if (kind == os::PathKind::kDirectory || kind == os::PathKind::kOther) return true;
  return os::CreateDirectories(path);
}

std::u16string TempRootDirectory() {
  std::u16string path = os::PathJoin(os::TempFolder(), u"Quorlen");
  // The result is dropped here; CrashDataDirectory checks root again before using it.
  if (!path.empty()) os::EnsurePrivateFolder(path);
  return path;
}

std::u16string CrashDataDirectory() {
  // Joining an empty element leaves the trailing separator the crash agent expects. Crash data
  // holds memory of the process: a folder another account made or may change is refused.
  const std::u16string root = TempRootDirectory();
  std::u16string path = os::PathJoin(os::PathJoin(root, u"Velmora"), u"");
  if (root.empty() || !os::EnsurePrivateFolder(root) || !os::EnsurePrivateFolder(path)) return {};
  return path;
}
