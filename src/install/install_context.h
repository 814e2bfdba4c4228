#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "install/product.h"
#include "install/versions.h"
#include "os/seam.h"

// Where the product is installed and registered, worked out once at start-up. Init runs on the
// main thread before other threads exist; afterwards the fields only are read.
class InstallContext {
 public:
  // Where the context believes it runs from; tests give others.
  struct Environment {
    std::function<std::u16string()> module_path;  // empty: the executable's own path
  };

  // The clock of the launch debounce, in milliseconds: since boot unless a test put another in.
  using TickCount = std::function<std::uint64_t()>;
  static os::Seam<TickCount>& TickCountSeam();

  static InstallContext& Instance();

  InstallContext() : InstallContext(Environment{}) {}
  explicit InstallContext(Environment environment);
  InstallContext(const InstallContext&) = delete;
  InstallContext& operator=(const InstallContext&) = delete;

  // Picks the product key (SOFTWARE\Quorlen\<product>, or with "_" and the hash of the install
  // root appended when HKLM's "Netbar" QWORD is non-zero) and the install path (its
  // "InstallPath", else Program Files\Quorlen\<product>). Only the first call does anything.
  void Init(std::u16string_view product_name);

  bool initialized() const { return initialized_; }
  bool internet_cafe() const { return internet_cafe_; }
  const std::u16string& product_name() const { return product_name_; }

  // The product key for kProduct; else the product key, "\" and the component's key name.
  std::u16string RegistryKey(ComponentId id) const;
  std::u16string InstallPath() const { return install_path_; }

  // Install path, separator and the component's folder name, joined as plain text.
  std::u16string ComponentFolder(ComponentId id) const;
  // ComponentFolder(kClient), separator and the client's version.
  std::u16string AppDirectory() const;

  // StoredVersion (install/versions.h) of the product key, or of a component's key.
  std::u16string LauncherVersion() const;
  std::u16string ComponentVersion(ComponentId id) const;

  // The launch debounce (install/launch_debounce.h) under the product key, on this context's
  // clock.
  bool ShouldSuppressLaunch(std::u16string_view launch_key) const;

 private:
  Environment environment_;
  bool initialized_ = false;
  bool internet_cafe_ = false;
  std::u16string product_name_;
  std::u16string product_key_;
  std::u16string install_path_;
};

// The shell folder for a CSIDL value (kept once found), or `fallback` when the shell has none.
std::u16string KnownFolderPath(int csidl, std::u16string_view fallback);

// Lexically normal form with the native separator ("." dropped, "x\.." cancelled, separators
// collapsed), without a leading \\?\ or \\.\. On Linux only '/' separates.
std::u16string NormalizeInstallPath(std::u16string_view path);

// The install root for the executable's folder: a last component of four dot-separated numbers
// goes, then a last component "Application" (any case). '\' and '/' both separate here.
std::u16string InstallRootFromExeDirectory(std::u16string_view directory);

// Deletes HKLM's Image File Execution Options key of an executable file name, with everything
// below it. Failures are silent; an empty name or one holding a separator deletes nothing.
void RemoveIfeoEntry(std::u16string_view exe_file_name);
