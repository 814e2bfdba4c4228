#include "install/versions.h"

#include "base/registry.h"
#include "base/text_encoding.h"
#include "install/install_context.h"
#include "os/version_info.h"

bool IsFourPartVersion(std::u16string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') ++digits;
    if (digits == 0 || digits > 5) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != u'.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

// A version becomes a folder name in the paths of programs the launcher starts, and HKCU can be
// written by any program of the user (also when the launcher runs elevated): only four numbers
// are taken from either hive.
std::u16string StoredVersion(std::u16string_view key) {
  std::u16string version =
      RegistryReadString(kHkeyLocalMachine, key, u"Version", kPlaceholderVersion);
  if (version == kPlaceholderVersion || !IsFourPartVersion(version)) {
    version = RegistryReadString(kHkeyCurrentUser, key, u"Version", kPlaceholderVersion);
  }
  return IsFourPartVersion(version) ? version : std::u16string(kPlaceholderVersion);
}

std::u16string FileVersionString(std::u16string_view path) {
  return os::ReadFileVersion(path);
}

std::string ReportVersionString(ExeType type) {
  if (type != ExeType::kLauncher) return {};
  return WideToUtf8(InstallContext::Instance().ComponentVersion(ComponentId::kClient));
}
