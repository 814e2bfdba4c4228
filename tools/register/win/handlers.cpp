// The classes of the registry: a URL protocol "velmora", a file type for Android packages that
// ".apk" points to, and a verb on every file. What the install created beside its own keys, and
// the ".apk" default it displaced, are noted in its own file-type key, so that the uninstall
// removes exactly that.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/registry.h"
#include "os/text.h"
#include "tools/register/handler_registration.h"

namespace tools::registration {
namespace {

constexpr std::u16string_view kProtocolKey = u"velmora";
constexpr std::u16string_view kFileTypeKey = u"Velmora.ApkFile";
constexpr std::u16string_view kExtensionKey = u".apk";
constexpr std::u16string_view kSearchVerbKey = u"*\\shell\\VelmoraSearch";
// The shared keys an install may have to create on the way to its own, parents first; the empty
// name is the classes key itself (a new account, or a fresh Wine prefix, has none yet).
constexpr std::u16string_view kSharedKeys[] = {u"", u".apk", u"*", u"*\\shell"};
// Notes of the install in its file-type key.
constexpr std::u16string_view kCreatedNote = u"VelmoraRegisterCreated";
constexpr std::u16string_view kDisplacedNote = u"VelmoraRegisterDisplaced";

class Classes {
 public:
  explicit Classes(const Settings& settings)
      : root_(settings.all_users ? os::RegistryRoot::kLocalMachine
                                 : os::RegistryRoot::kCurrentUser),
        dry_run_(settings.dry_run) {}

  std::u16string Path(std::u16string_view key) const {
    return key.empty() ? std::u16string(u"Software\\Classes")
                       : u"Software\\Classes\\" + std::u16string(key);
  }
  std::string Shown(std::u16string_view key) const {
    return std::string(root_ == os::RegistryRoot::kCurrentUser ? "HKEY_CURRENT_USER\\"
                                                               : "HKEY_LOCAL_MACHINE\\") +
           os::Utf16ToUtf8(Path(key));
  }

  bool Exists(std::u16string_view key) const {
    if (IsGone(key)) return false;
    return os::RegistryKey::Open(root_, Path(key), os::kKeyRead).ok();
  }

  // The REG_SZ text of a value; nothing when the key or value is missing or not text.
  std::optional<std::u16string> Read(std::u16string_view key, std::u16string_view name) const {
    const auto [handle, opened] = os::RegistryKey::Open(root_, Path(key), os::kKeyQueryValue);
    if (opened != os::kErrorSuccess) return std::nullopt;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (handle.QueryValue(name, &type, nullptr, &size) != os::kErrorSuccess || type != os::kRegSz ||
        size % 2 != 0 || size > 64 * 1024) {
      return std::nullopt;
    }
    std::u16string text(size / 2, u'\0');
    if (handle.QueryValue(name, &type, reinterpret_cast<std::uint8_t*>(text.data()), &size) !=
        os::kErrorSuccess) {
      return std::nullopt;
    }
    text.resize(std::min<std::size_t>(size / 2, text.size()));
    if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    return text;
  }

  // Sets a REG_SZ value unless it already holds that text.
  bool Write(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
    if (Read(key, name) == std::u16string(text)) return true;
    std::printf("set %s [%s] = %s\n", Shown(key).c_str(), ValueName(name).c_str(),
                os::Utf16ToUtf8(text).c_str());
    if (dry_run_) return true;
    auto [handle, created] = os::RegistryKey::Create(root_, Path(key), os::kKeyWrite);
    if (created != os::kErrorSuccess) return Failed("cannot create " + Shown(key));
    std::u16string terminated(text);
    terminated.push_back(u'\0');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(terminated.data());
    if (handle.SetValue(name, os::kRegSz, std::span(bytes, terminated.size() * 2)) !=
        os::kErrorSuccess) {
      return Failed("cannot write " + Shown(key));
    }
    return true;
  }

  bool DeleteValue(std::u16string_view key, std::u16string_view name) {
    if (!Read(key, name)) return true;
    std::printf("delete %s [%s]\n", Shown(key).c_str(), ValueName(name).c_str());
    if (dry_run_) return true;
    auto [handle, opened] = os::RegistryKey::Open(root_, Path(key), os::kKeySetValue);
    if (opened != os::kErrorSuccess || handle.DeleteValue(name) != os::kErrorSuccess) {
      return Failed("cannot delete a value of " + Shown(key));
    }
    return true;
  }

  // The key with everything below it.
  bool DeleteTree(std::u16string_view key) {
    if (!Exists(key)) return true;
    std::printf("delete %s\n", Shown(key).c_str());
    gone_.emplace_back(key);
    return dry_run_ || DeleteBelow(Path(key));
  }

  // The key alone, when nothing is left below it; a key that still has sub-keys is someone
  // else's business now and stays.
  bool DeleteIfLeaf(std::u16string_view key) {
    if (!Exists(key)) return true;
    {
      // A dry run has deleted nothing: what it would have deleted does not count as held.
      const auto [handle, opened] = os::RegistryKey::Open(root_, Path(key), os::kKeyRead);
      if (opened != os::kErrorSuccess) return true;
      std::u16string child;
      for (std::uint32_t i = 0; i < 4096 && handle.EnumSubKey(i, child) == os::kErrorSuccess; ++i) {
        if (!IsGone(key.empty() ? child : std::u16string(key) + u"\\" + child)) {
          std::printf("keep %s (it holds other keys now)\n", Shown(key).c_str());
          return true;
        }
      }
    }
    gone_.emplace_back(key);
    std::printf("delete %s\n", Shown(key).c_str());
    if (dry_run_) return true;
    return os::DeleteRegistryKey(root_, Path(key)) == os::kErrorSuccess ||
           Failed("cannot delete " + Shown(key));
  }

 private:
  static std::string ValueName(std::u16string_view name) {
    return name.empty() ? "(default)" : os::Utf16ToUtf8(name);
  }
  static bool Failed(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return false;
  }

  bool DeleteBelow(const std::u16string& path) {
    for (int guard = 0; guard < 4096; ++guard) {
      std::u16string child;
      {
        const auto [handle, opened] = os::RegistryKey::Open(root_, path, os::kKeyRead);
        if (opened != os::kErrorSuccess || handle.EnumSubKey(0, child) != os::kErrorSuccess) {
          break;
        }
      }
      if (!DeleteBelow(path + u"\\" + child)) return false;
    }
    return os::DeleteRegistryKey(root_, path) == os::kErrorSuccess ||
           Failed("cannot delete " + os::Utf16ToUtf8(path));
  }

  // Compared as the registry compares names: without regard to letter case.
  bool IsGone(std::u16string_view key) const {
    const auto lower = [](std::u16string text) {
      for (auto& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      }
      return text;
    };
    const std::u16string wanted = lower(std::u16string(key));
    return std::any_of(gone_.begin(), gone_.end(),
                       [&](const std::u16string& gone) { return lower(gone) == wanted; });
  }

  os::RegistryRoot root_;
  bool dry_run_;
  std::vector<std::u16string> gone_;  // deleted by this run (or, in a dry run, would be)
};

std::u16string Command(const Settings& settings, std::u16string_view option) {
  // The launcher's path between quotes (it may hold blanks); "%1" quoted, as the launcher's
  // parser takes a path with blanks for one value.
  return u"\"" + settings.launcher + u"\" " + std::u16string(option) + u" \"%1\"";
}

std::vector<std::u16string> SplitNote(const std::optional<std::u16string>& note) {
  std::vector<std::u16string> parts;
  if (!note || note->empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = note->find(u'|', start);
    parts.push_back(note->substr(start, bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  return parts;
}

}  // namespace

int InstallHandlers(const Settings& settings) {
  Classes classes(settings);
  // What an earlier install noted stands: a second install must not forget what the first one
  // created or displaced.
  const auto earlier_note = classes.Read(kFileTypeKey, kCreatedNote);
  std::vector<std::u16string> created = SplitNote(earlier_note);
  for (const std::u16string_view key : kSharedKeys) {
    if (!classes.Exists(key) && std::find(created.begin(), created.end(), key) == created.end()) {
      created.emplace_back(key);
    }
  }
  std::u16string created_note;
  for (std::size_t i = 0; i < created.size(); ++i) {
    created_note += (i == 0 ? u"" : u"|") + created[i];
  }
  std::optional<std::u16string> displaced = classes.Read(kFileTypeKey, kDisplacedNote);
  if (!displaced) {
    const auto current = classes.Read(kExtensionKey, u"");
    displaced = current && *current != kFileTypeKey ? *current : u"";
  }

  bool ok = true;
  ok &= classes.Write(kProtocolKey, u"", u"URL:Velmora Protocol");
  ok &= classes.Write(kProtocolKey, u"URL Protocol", u"");
  ok &= classes.Write(std::u16string(kProtocolKey) + u"\\shell\\open\\command", u"",
                      Command(settings, u"--shell-url"));
  ok &= classes.Write(kFileTypeKey, u"", u"Android package");
  ok &= classes.Write(kFileTypeKey, kCreatedNote, created_note);
  ok &= classes.Write(kFileTypeKey, kDisplacedNote, *displaced);
  ok &= classes.Write(std::u16string(kFileTypeKey) + u"\\shell\\open\\command", u"",
                      Command(settings, u"--local-install"));
  ok &= classes.Write(kExtensionKey, u"", kFileTypeKey);
  ok &= classes.Write(kSearchVerbKey, u"", u"Search Velmora for apps for this file type");
  ok &= classes.Write(std::u16string(kSearchVerbKey) + u"\\command", u"",
                      Command(settings, u"--context-menu-search"));
  return ok ? 0 : 1;
}

int UninstallHandlers(const Settings& settings) {
  Classes classes(settings);
  const std::vector<std::u16string> created = SplitNote(classes.Read(kFileTypeKey, kCreatedNote));
  const auto displaced = classes.Read(kFileTypeKey, kDisplacedNote);
  bool ok = true;
  ok &= classes.DeleteTree(kProtocolKey);
  ok &= classes.DeleteTree(kSearchVerbKey);
  // ".apk" goes back to what it pointed to, unless another program has taken it since.
  if (classes.Read(kExtensionKey, u"") == std::u16string(kFileTypeKey)) {
    ok &= displaced && !displaced->empty() ? classes.Write(kExtensionKey, u"", *displaced)
                                           : classes.DeleteValue(kExtensionKey, u"");
  }
  ok &= classes.DeleteTree(kFileTypeKey);
  // Deepest first: "*\shell" before "*", the classes key last.
  for (auto key = std::rbegin(kSharedKeys); key != std::rend(kSharedKeys); ++key) {
    if (std::find(created.begin(), created.end(), *key) != created.end()) {
      ok &= classes.DeleteIfLeaf(*key);
    }
  }
  return ok ? 0 : 1;
}

}  // namespace tools::registration
