// Windows: the prefix's registry and the shell's own ShellExecuteExW, called as a browser or
// Explorer calls it. Wine 8's shell reads the classes of HKEY_LOCAL_MACHINE only (it does not
// merge the user's HKEY_CURRENT_USER\Software\Classes into HKEY_CLASSES_ROOT as Windows does),
// so registrations that its shell must find are written for all users here.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "os/paths.h"
#include "os/text.h"
#include "registry_sandbox.h"

namespace shell_test {
namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// One key with its values and sub-keys, read through the registry API (sorted, so that only
// content counts); "missing" when there is no such key. Reading in-process leaves nothing to fail
// to start under a busy Wine session, as a reg.exe child now and then did.
void Walk(HKEY parent, const std::wstring& path, const std::string& shown, std::string& out) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    out += "== " + shown + "\nmissing\n";
    return;
  }
  out += "== " + shown + "\n";
  std::vector<std::string> values;
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(65536);
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD data_size = static_cast<DWORD>(data.size());
    if (::RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size) !=
        ERROR_SUCCESS)
      break;
    std::string line = os::Utf16ToUtf8(std::u16string(name.data(), name.data() + name_size)) +
                       " type " + std::to_string(type) + ":";
    static constexpr char kHex[] = "0123456789abcdef";
    for (DWORD b = 0; b < data_size; ++b) {
      line += kHex[data[b] >> 4];
      line += kHex[data[b] & 15];
    }
    values.push_back(line + "\n");
  }
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    if (::RegEnumKeyExW(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    children.emplace_back(name.data(), name_size);
  }
  ::RegCloseKey(key);
  std::sort(values.begin(), values.end());
  for (const auto& value : values) out += value;
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    Walk(parent, path + L"\\" + child,
         shown + "\\" + os::Utf16ToUtf8(std::u16string(child.begin(), child.end())), out);
  }
}

std::string Exported(os::RegistryRoot root, const std::u16string& path) {
  const bool user = root == os::RegistryRoot::kCurrentUser;
  std::string out;
  Walk(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, std::wstring(path.begin(), path.end()),
       (user ? "HKCU\\" : "HKLM\\") + os::Utf16ToUtf8(path), out);
  return out;
}

}  // namespace

Desktop::Desktop() = default;

Desktop::~Desktop() {
  for (const auto& key : seeded_)
    test_support::DeleteRegistryTree(os::RegistryRoot::kCurrentUser, key);
}

os::ChildProcess::Environment Desktop::Environment() const {
  return {};
}

std::vector<std::u16string> Desktop::ShellRegistration(const std::u16string& command) const {
  return {command, u"--all-users"};
}

std::string Desktop::Snapshot() const {
  std::string all = Exported(os::RegistryRoot::kCurrentUser, u"Software\\Classes");
  for (const char16_t* key : {u"velmora", u"Velmora.ApkFile", u".apk", u"*\\shell"}) {
    all += Exported(os::RegistryRoot::kLocalMachine, std::u16string(u"Software\\Classes\\") + key);
  }
  return all;
}

void Desktop::SeedForeignDefaults() {
  for (const char16_t* key : {u"Software\\Classes\\.apk", u"Software\\Classes\\Other.ApkFile"}) {
    if (!os::RegistryKey::Open(os::RegistryRoot::kCurrentUser, key, os::kKeyRead).ok()) {
      seeded_.push_back(key);
    }
  }
  const std::string other = test_support::Utf16LeBytes(u"Other.ApkFile", true);
  ASSERT_TRUE(test_support::SetRawValue(os::RegistryRoot::kCurrentUser, u"Software\\Classes\\.apk",
                                        u"", os::kRegSz, other));
  ASSERT_TRUE(test_support::SetRawValue(os::RegistryRoot::kCurrentUser,
                                        u"Software\\Classes\\Other.ApkFile", u"", os::kRegSz,
                                        test_support::Utf16LeBytes(u"Other", true)));
}

std::vector<std::string> Desktop::Openers() const {
  return {"ShellExecuteExW"};
}

namespace {

// ShellExecuteExW as a browser or Explorer calls it; the handler is the launcher itself, whose
// end is the end of the request.
bool ShellExecute(SHELLEXECUTEINFOW& info) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  info.cbSize = sizeof info;
  info.fMask |= SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&info) != FALSE;
  if (info.hProcess != nullptr) {
    ::WaitForSingleObject(info.hProcess, 60'000);
    ::CloseHandle(info.hProcess);
  }
  ::CoUninitialize();
  return started;
}

}  // namespace

bool Desktop::Open(const std::string&, const std::u16string& target) const {
  SHELLEXECUTEINFOW info{};
  info.lpVerb = L"open";
  info.lpFile = Wide(target);
  return ShellExecute(info);
}

bool Desktop::HasFileMenuVerbs() const {
  return true;
}

bool Desktop::RunFileMenuVerb(const std::u16string& verb, const std::u16string& file) const {
  // Wine 8 finds the verbs of "*" only when the class is named, as Explorer's menu knows it.
  SHELLEXECUTEINFOW info{};
  info.fMask = SEE_MASK_CLASSNAME;
  info.lpClass = L"*";
  info.lpVerb = Wide(verb);
  info.lpFile = Wide(file);
  return ShellExecute(info);
}

}  // namespace shell_test
