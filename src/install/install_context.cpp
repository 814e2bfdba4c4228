/*
 * Works out, once, the product's registry key and install folder from the registry and the
 * executable's location, then derives component keys, folders and versions from them. A flagged
 * shared-machine install gets a key suffixed with a hash of its install root, so copies in
 * different folders keep separate registry data. Alongside these are a cached shell-folder lookup,
 * path normalization, the install-root rule for an executable's folder and the removal of a
 * program's Image File Execution Options entry.
 */
#include "install/install_context.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/registry.h"
#include "base/text_encoding.h"
#include "install/launch_debounce.h"
#include "os/clock.h"
#include "os/md5.h"
#include "os/path_rules.h"
#include "os/paths.h"
#include "os/shell_folder.h"
#include "os/text.h"

namespace {

constexpr std::u16string_view kCompany = u"Quorlen";

bool IsScanBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Whether the text starts the way the scan format "%u.%u.%u.%u" needs to convert all four
// numbers: each may follow blanks and carry a sign; the dots are literal; anything may follow the
// fourth number.
bool ScansAsFourNumbers(std::u16string_view text) {
  std::size_t i = 0;
  for (int number = 0; number < 4; ++number) {
    if (number > 0) {
      if (i >= text.size() || text[i] != u'.') return false;
      ++i;
    }
    while (i < text.size() && IsScanBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
    if (i == digits_start) return false;
  }
  return true;
}

}  // namespace

InstallContext& InstallContext::Instance() {
  static InstallContext context;
  return context;
}

InstallContext::InstallContext(Environment environment) : environment_(std::move(environment)) {
  // An empty module-path function falls back to the executable's own path, so the default
  // environment reads the real location.
  if (!environment_.module_path) environment_.module_path = [] { return ModulePath(); };
}

os::Seam<InstallContext::TickCount>& InstallContext::TickCountSeam() {
  static os::Seam<TickCount> seam{[] { return os::TickCountMs(); }};
  return seam;
}

void InstallContext::Init(std::u16string_view product_name) {
  // Later calls return at once, even when given another product name.
  if (initialized_) return;
  product_name_ = std::u16string(product_name);
  const std::u16string company_product = std::u16string(kCompany) + u"\\" + product_name_;
  const std::u16string base_key = u"SOFTWARE\\" + company_product;
  const std::u16string exe_path = environment_.module_path();

  internet_cafe_ = RegistryReadQword(kHkeyLocalMachine, base_key, u"Netbar") != 0;
  product_key_ = base_key;
  if (internet_cafe_) {
    // Every installed copy gets a key of its own, named after its root folder in lower case.
    std::u16string root =
        NormalizeInstallPath(InstallRootFromExeDirectory(os::ParentDirectory(exe_path)));
    // Only ASCII capitals are lowered, then each UTF-16 unit is stored as two bytes, low byte
    // first; for example, C:\A hashes the bytes of c:\a. If Md5 yields nothing, the plain key
    // stays.
    std::vector<std::uint8_t> units;
    units.reserve(root.size() * 2);
    for (char16_t c : root) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      units.push_back(static_cast<std::uint8_t>(c & 0xFF));
      units.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (const auto digest = os::Md5(units)) {
      product_key_ = base_key + u"_" + Utf8ToWide(HexEncode(*digest));
    }
  }

  // Read from the chosen key, so in shared-machine mode each copy keeps its own install path.
  install_path_ = RegistryReadString(kHkeyLocalMachine, product_key_, u"InstallPath", u"");
  if (install_path_.empty()) {
    const std::u16string program_files =
        KnownFolderPath(os::kCsidlProgramFiles, u"C:\\Program Files");
    install_path_ = os::PathJoin(os::PathJoin(program_files, kCompany), product_name_);
  }
  // Normalized whichever way it was found, so derived folders join onto one form.
  install_path_ = NormalizeInstallPath(install_path_);
  initialized_ = true;
}

std::u16string InstallContext::RegistryKey(ComponentId id) const {
  if (id == ComponentId::kProduct) return product_key_;
  return product_key_ + u"\\" + ComponentKeyName(id);
}

std::u16string InstallContext::ComponentFolder(ComponentId id) const {
  return install_path_ + os::kPathSeparator + ComponentFolderName(id);
}

std::u16string InstallContext::AppDirectory() const {
  return ComponentFolder(ComponentId::kClient) + os::kPathSeparator +
         ComponentVersion(ComponentId::kClient);
}

std::u16string InstallContext::LauncherVersion() const {
  return StoredVersion(RegistryKey(ComponentId::kProduct));
}

std::u16string InstallContext::ComponentVersion(ComponentId id) const {
  return StoredVersion(RegistryKey(id));
}

bool InstallContext::ShouldSuppressLaunch(std::u16string_view launch_key) const {
  // An empty key never suppresses and never reaches the registry.
  if (launch_key.empty()) return false;
  return ::ShouldSuppressLaunch(RegistryKey(ComponentId::kProduct), launch_key,
                                TickCountSeam().Get()());
}

std::u16string KnownFolderPath(int csidl, std::u16string_view fallback) {
  static std::shared_mutex mutex;
  static std::map<int, std::u16string> cache;
  std::u16string path;
  {
    const std::shared_lock lock(mutex);
    // Lookups share the lock, and a miss asks the shell outside any lock. If two threads race,
    // emplace keeps whichever path was stored first.
    if (const auto found = cache.find(csidl); found != cache.end()) path = found->second;
  }
  if (path.empty()) {
    path = os::ShellFolderPath(csidl);
    // Only a found folder is kept, so a shell that had nothing is asked again next time.
    if (!path.empty()) {
      const std::unique_lock lock(mutex);
      cache.emplace(csidl, path);
    }
  }
  return path.empty() ? std::u16string(fallback) : path;
}

std::u16string NormalizeInstallPath(std::u16string_view path) {
  if (path.empty()) return std::u16string(path);
  std::u16string normal = os::LexicallyNormal(path, os::NativePathStyle());
  // For example, \\?\C:\X becomes C:\X; a text of just the four-character prefix is left as it is.
  if (normal.size() > 4 && (normal.starts_with(u"\\\\?\\") || normal.starts_with(u"\\\\.\\"))) {
    normal.erase(0, 4);
  }
  return normal;
}

std::u16string InstallRootFromExeDirectory(std::u16string_view directory) {
  std::u16string root(directory);
  if (ScansAsFourNumbers(os::LastPathComponent(root))) root = os::ParentDirectory(root);
  if (os::EqualsIgnoringAsciiCase(os::LastPathComponent(root), u"Application")) {
    root = os::ParentDirectory(root);
  }
  return root;
}

void RemoveIfeoEntry(std::u16string_view exe_file_name) {
  // An empty name would name the Image File Execution Options key itself, with every program's
  // entry below it.
  if (exe_file_name.empty() ||
      exe_file_name.find_first_of(std::u16string_view(u"\\/\0", 3)) != std::u16string_view::npos) {
    return;
  }
  RegistryDeleteKeyTree(
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\" +
      std::u16string(exe_file_name));
}
