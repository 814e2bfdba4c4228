// Windows only: a user's key whose access list lets this process read its values but not change
// them, made with the real registry's security rather than a seam.
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "base/registry.h"
#include "registry_sandbox.h"

namespace {

const bool kSandbox = test_support::UseRegistrySandbox();

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Replaces the key's access list with the one of `sddl` (protected: nothing inherited).
LSTATUS SetAccessList(const std::u16string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return static_cast<LSTATUS>(::GetLastError());
  }
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path), 0, WRITE_DAC, &key);
  if (status == ERROR_SUCCESS) {
    status = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    ::RegCloseKey(key);
  }
  ::LocalFree(descriptor);
  return status;
}

// Deleting statistics that the process may read but not change fails, and saying so is the only
// way a caller learns that they were not taken away.
TEST(RegistryDeleteValues, ValuesTheProcessMayNotChangeAreNotDeleted) {
  ASSERT_TRUE(kSandbox);
  const std::u16string key = test_support::UniqueRegistryKey("denied");
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, key, u"Send", u"[1]"));
  // Everyone may read; the owner (this process's user) keeps the right to change the list back.
  ASSERT_EQ(SetAccessList(key, L"D:P(A;;KR;;;WD)"), ERROR_SUCCESS);

  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key, u"Send", u""), u"[1]");
  EXPECT_FALSE(RegistryDeleteValues(key, {u"Send"}));
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key, u"Send", u""), u"[1]");
  // Nothing to delete is no failure, writable or not.
  EXPECT_TRUE(RegistryDeleteValues(key + u"\\Missing", {u"Send"}));

  EXPECT_EQ(SetAccessList(key, L"D:P(A;;KA;;;WD)"), ERROR_SUCCESS);
  EXPECT_TRUE(RegistryDeleteValues(key, {u"Send"}));
  test_support::DeleteRegistryTree(kHkeyCurrentUser, key);
}

}  // namespace
