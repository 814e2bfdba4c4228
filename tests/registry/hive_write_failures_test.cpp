// Linux only: hive writes whose write, sync or rename fails. The previous hive must stay whole
// and readable, the caller must get the error, and no temporary file may be left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/registry.h"
#include "os/text.h"
#include "system_call_faults.h"
#include "test_support.h"

namespace {

using test_support::FailingSystemCall;
using test_support::SystemCall;

constexpr std::u16string_view kKey = u"SOFTWARE\\VelmoraTest\\Failures";

// A hive folder of its own for one test.
class HiveFolder {
 public:
  HiveFolder() { os::SetEnv(u"VELMORA_REGISTRY_DIR", folder_.path()); }
  ~HiveFolder() { os::SetEnv(u"VELMORA_REGISTRY_DIR", u""); }
  HiveFolder(const HiveFolder&) = delete;
  HiveFolder& operator=(const HiveFolder&) = delete;

  std::string hive() const { return folder_.narrow() + "/user.reg"; }
  std::string Bytes() const { return test_support::ReadFileBytes(os::Utf8ToUtf16(hive())); }
  // The names in the folder other than the hive and its lock file.
  std::vector<std::string> Strays() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.narrow())) {
      const std::string name = entry.path().filename().string();
      if (name != "user.reg" && name != "user.reg.lock") names.push_back(name);
    }
    return names;
  }

 private:
  test_support::TempFolder folder_;
};

os::ErrorCode WriteText(std::u16string_view name, const std::string& text) {
  auto [key, opened] = os::RegistryKey::Create(os::RegistryRoot::kCurrentUser, kKey, os::kKeyWrite);
  if (opened != os::kErrorSuccess) return opened;
  return key.SetValue(name, os::kRegBinary,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string ReadText(std::u16string_view name) {
  const auto [key, opened] =
      os::RegistryKey::Open(os::RegistryRoot::kCurrentUser, kKey, os::kKeyRead);
  if (opened != os::kErrorSuccess) return "<no key>";
  std::uint8_t data[64];
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  if (key.QueryValue(name, &type, data, &size) != os::kErrorSuccess) return "<no value>";
  return std::string(reinterpret_cast<const char*>(data), size);
}

struct Fault {
  SystemCall call;
  int error;
};

class HiveWriteFailure : public ::testing::TestWithParam<Fault> {};

std::string FaultName(const ::testing::TestParamInfo<Fault>& info) {
  return std::string(test_support::NameOf(info.param.call)) + "_" +
         std::to_string(info.param.error);
}

INSTANTIATE_TEST_SUITE_P(Calls, HiveWriteFailure,
                         ::testing::Values(Fault{SystemCall::kWrite, ENOSPC},
                                           Fault{SystemCall::kWrite, EDQUOT},
                                           Fault{SystemCall::kFsync, EIO},
                                           Fault{SystemCall::kRename, EACCES},
                                           Fault{SystemCall::kRename, ENOENT}),
                         FaultName);

TEST_P(HiveWriteFailure, OneWriteReportsTheErrorAndLeavesThePreviousHive) {
  HiveFolder folder;
  ASSERT_EQ(WriteText(u"Kept", "old"), os::kErrorSuccess);
  const std::string before = folder.Bytes();
  ASSERT_NE(before.find("\"Kept\""), std::string::npos);
  {
    FailingSystemCall failing(GetParam().call, GetParam().error);
    EXPECT_EQ(WriteText(u"Kept", "new"), os::ErrorFromErrno(GetParam().error));
    EXPECT_EQ(WriteText(u"Added", "x"), os::ErrorFromErrno(GetParam().error));
    EXPECT_GE(failing.failures(), 2) << "the hive write never reached the failing call";
  }
  EXPECT_EQ(folder.Bytes(), before);
  EXPECT_EQ(ReadText(u"Kept"), "old");
  EXPECT_EQ(ReadText(u"Added"), "<no value>");
  EXPECT_TRUE(folder.Strays().empty()) << folder.Strays().front();

  // Nothing is left locked or half made: the next write goes through.
  EXPECT_EQ(WriteText(u"Kept", "new"), os::kErrorSuccess);
  EXPECT_EQ(ReadText(u"Kept"), "new");
}

TEST_P(HiveWriteFailure, TransactionCommitReportsTheErrorAndLeavesThePreviousHive) {
  HiveFolder folder;
  ASSERT_EQ(WriteText(u"Kept", "old"), os::kErrorSuccess);
  const std::string before = folder.Bytes();
  {
    FailingSystemCall failing(GetParam().call, GetParam().error);
    os::RegistryTransaction transaction(os::RegistryRoot::kCurrentUser);
    ASSERT_TRUE(transaction.active());
    EXPECT_EQ(WriteText(u"Kept", "new"), os::kErrorSuccess);  // the transaction's copy
    EXPECT_EQ(WriteText(u"Added", "x"), os::kErrorSuccess);
    EXPECT_EQ(transaction.Commit(), os::ErrorFromErrno(GetParam().error));
    EXPECT_EQ(failing.failures(), 1);
  }
  EXPECT_EQ(folder.Bytes(), before);
  EXPECT_EQ(ReadText(u"Kept"), "old");
  EXPECT_EQ(ReadText(u"Added"), "<no value>");
  EXPECT_TRUE(folder.Strays().empty()) << folder.Strays().front();
}

// The failure of a later write leaves the hive as the last write that went through left it.
TEST(HiveWriteFailures, LaterFailureLeavesTheLastGoodHive) {
  HiveFolder folder;
  ASSERT_EQ(WriteText(u"Kept", "old"), os::kErrorSuccess);
  const std::string before = folder.Bytes();
  {
    // The first write call goes through whole; the second (the next hive write) fails.
    FailingSystemCall failing(SystemCall::kWrite, ENOSPC, 2);
    EXPECT_EQ(WriteText(u"Kept", "one"), os::kErrorSuccess);
    EXPECT_EQ(WriteText(u"Kept", "two"), os::ErrorFromErrno(ENOSPC));
  }
  EXPECT_EQ(ReadText(u"Kept"), "one");
  EXPECT_NE(folder.Bytes(), before);
  EXPECT_NE(folder.Bytes().find("\"Kept\""), std::string::npos);
  EXPECT_TRUE(folder.Strays().empty()) << folder.Strays().front();
}

// An unparsable hive is set aside before the first write over it; when that rename fails, the
// write fails and the damaged file stays where it was, never overwritten.
TEST(HiveWriteFailures, FailedSettingAsideKeepsTheUnparsableHive) {
  HiveFolder folder;
  const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Key";
  std::ofstream(folder.hive(), std::ios::binary) << damaged;
  {
    FailingSystemCall failing(SystemCall::kRename, EACCES);
    EXPECT_EQ(WriteText(u"Fresh", "1"), os::kErrorAccessDenied);
    EXPECT_EQ(failing.failures(), 1);
  }
  EXPECT_EQ(folder.Bytes(), damaged);
  EXPECT_TRUE(folder.Strays().empty()) << folder.Strays().front();
}

}  // namespace
