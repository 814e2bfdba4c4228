// Windows: the prefix's registry and the shell's own ShellExecuteExW, called as a browser or
// Explorer calls it. Wine 8's shell reads the classes of HKEY_LOCAL_MACHINE only (it does not
// merge the user's HKEY_CURRENT_USER\Software\Classes into HKEY_CLASSES_ROOT as Windows does),
// so registrations that its shell must find are written for all users here.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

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

// One key exported by the system's reg.exe; "missing" when there is no such key.
std::string Exported(os::RegistryRoot root, const std::u16string& path,
                     const std::u16string& folder) {
  const std::u16string key =
      (root == os::RegistryRoot::kCurrentUser ? u"HKCU\\" : u"HKLM\\") + path;
  os::RegistryKey existing;
  if (os::RegistryKey::Open(root, path, os::kKeyRead, existing) != os::kErrorSuccess) {
    return "== " + os::Utf16ToUtf8(key) + "\nmissing\n";
  }
  const std::u16string file = os::PathJoin(folder, u"export.reg");
  const auto windows = os::GetEnv(u"SystemRoot").value_or(u"C:\\windows");
  auto child = os::ChildProcess::Spawn(os::PathJoin(windows, u"system32\\reg.exe"),
                                       {u"export", key, file, u"/y"});
  if (!child) return "reg.exe did not start";
  const auto code = child->Wait(60'000);
  if (!code) child->Kill();
  std::string bytes = test_support::ReadFileBytes(file);
  ::DeleteFileW(Wide(file));
  return "== " + os::Utf16ToUtf8(key) + "\n" + (code == 0u ? bytes : "missing\n");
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
  std::string all = Exported(os::RegistryRoot::kCurrentUser, u"Software\\Classes", files_.path());
  for (const char16_t* key : {u"velmora", u"Velmora.ApkFile", u".apk", u"*\\shell"}) {
    all += Exported(os::RegistryRoot::kLocalMachine, std::u16string(u"Software\\Classes\\") + key,
                    files_.path());
  }
  return all;
}

void Desktop::SeedForeignDefaults() {
  for (const char16_t* key : {u"Software\\Classes\\.apk", u"Software\\Classes\\Other.ApkFile"}) {
    os::RegistryKey existing;
    if (os::RegistryKey::Open(os::RegistryRoot::kCurrentUser, key, os::kKeyRead, existing) != 0) {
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
