/*
 * Checks the profile readers and the shared-file wrapper against real files in a temporary folder.
 * In each table case the test overwrites one file, reads one key with os::ReadProfileString
 * (32-character buffer) or os::ReadProfileInt (default 9), and compares the result, tagging any
 * failure with the case. A read of a file that was never written checks the empty result. The
 * shared-file test is one ordered sequence: an open of a missing file fails, a create writes, a
 * second handle truncates and rewrites, and one directory is created twice.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "os/narrow_paths.h"
#include "os/profile.h"
#include "os/shared_file.h"
#include "os/text.h"
#include "test_support.h"

namespace {

// Binary mode with truncation makes the file hold exactly this case's text, CR LF pairs included,
// with nothing left over from the previous case.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The same file read through ReadProfileString: the system's profile functions on Windows, the
// portable rules on Linux. Both must give what the table says.
TEST(Profile, ReadsValuesAsTheProfileFunctionsDo) {
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"CR LF lines", "[Profile]\r\nconfig1=abc\r\nconfig2=def\r\n", "Profile", "config2", "def"},
      {"LF lines", "[Profile]\nconfig1=abc\n", "Profile", "config1", "abc"},
      {"no final line end", "[Profile]\r\nconfig1=abc", "Profile", "config1", "abc"},
      {"section and key ignore case", "[PROFILE]\r\nCONFIG1=x\r\n", "profile", "Config1", "x"},
      {"blanks around key and value", "[Profile]\r\n  config1 =  v w  \r\n", "Profile", "config1",
       "v w"},
      {"quotes around the value", "[Profile]\r\nconfig1=\"quoted\"\r\n", "Profile", "config1",
       "quoted"},
      {"empty value", "[Profile]\r\nconfig3=\r\nconfig4=z\r\n", "Profile", "config3", ""},
      {"missing key", "[Profile]\r\nconfig1=a\r\n", "Profile", "config4", ""},
      {"key in another section", "[Other]\r\nconfig1=a\r\n[Profile]\r\nconfig2=b\r\n", "Profile",
       "config1", ""},
      {"first of two equal keys", "[Profile]\r\nconfig1=first\r\nconfig1=second\r\n", "Profile",
       "config1", "first"},
      {"cut to the buffer", "[Profile]\r\nconfig1=0123456789abcdef0123456789abcdef99\r\n",
       "Profile", "config1", "0123456789abcdef0123456789abcdef"},
      {"value holding an equals sign", "[Profile]\r\nconfig1=a=b\r\n", "Profile", "config1", "a=b"},
      {"empty file", "", "Profile", "config1", ""},
      {"second section of the same name", "[Profile]\r\nconfig1=a\r\n[Profile]\r\nconfig2=b\r\n",
       "Profile", "config2", ""},
      {"comment line", "[Profile]\r\n;config1=x\r\nconfig1=y\r\n", "Profile", "config1", "y"},
      {"blanks inside the brackets", "[ Profile ]\r\nconfig1=a\r\n", "Profile", "config1", "a"},
  };
  // Every case reuses this one path, and each write replaces the whole file, so the order of the
  // cases does not matter.
  test_support::TempFolder folder;
  const std::string path = os::NarrowPathJoin(folder.narrow(), "GlobalMgr.db");
  for (const auto& c : cases) {
    WriteFile(path, c.text);
    // With a buffer of 32, the 34-character value in "cut to the buffer" comes back as its first
    // 32 characters.
    EXPECT_EQ(os::ReadProfileString(path, c.section, c.key, 32), c.expected) << c.name;
  }
  EXPECT_EQ(os::ReadProfileString(os::NarrowPathJoin(folder.narrow(), "missing.db"), "Profile",
                                  "config1", 32),
            "");
}

TEST(Profile, ReadsNumbers) {
  struct Case {
    std::string value_line;
    std::int32_t expected;
  };
  // The default 9 comes back only when the value is empty or the key is absent. A value with no
  // leading digits such as "abc" gives 0, and digits stop at the first non-digit, so "12ab" gives
  // 12.
  const Case cases[] = {
      {"config5=1", 1},     {"config5=42", 42}, {"config5=-3", -3}, {"config5= 7 ", 7},
      {"config5=12ab", 12}, {"config5=abc", 0}, {"config5=", 9},    {"other=1", 9},
  };
  test_support::TempFolder folder;
  const std::string path = os::NarrowPathJoin(folder.narrow(), "GlobalMgr.db");
  for (const auto& c : cases) {
    WriteFile(path, "[Profile]\r\n" + c.value_line + "\r\n");
    EXPECT_EQ(os::ReadProfileInt(path, "Profile", "config5", 9), c.expected) << c.value_line;
  }
  EXPECT_EQ(os::ReadProfileInt(os::NarrowPathJoin(folder.narrow(), "missing.db"), "Profile",
                               "config5", 0),
            0);
}

TEST(SharedFile, OpensExistingOnlyCreatesTruncatesAndWrites) {
  test_support::TempFolder folder;
  const std::string path = os::NarrowPathJoin(folder.narrow(), "file.db");
  // kOpenExisting must not create the file, and the result reports the failure through ok() and
  // its error field.
  const auto missing = os::SharedFile::Open(path, os::SharedFile::Disposition::kOpenExisting);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error, os::kErrorFileNotFound);

  // The handle is taken from the result without checking ok(); the assertion that follows stops
  // the test if creation failed.
  auto created = os::SharedFile::Open(path, os::SharedFile::Disposition::kCreateAlways).object;
  ASSERT_TRUE(created.valid());
  EXPECT_TRUE(created.Write("0123456789"));
  EXPECT_EQ(created.Size(), 10u);

  // Another handle may read and write while the first is open.
  auto second = os::SharedFile::Open(path, os::SharedFile::Disposition::kOpenExisting).object;
  ASSERT_TRUE(second.valid());
  // Truncating through the second handle empties the ten bytes written through the first handle,
  // and Size shows this at once.
  EXPECT_TRUE(second.TruncateAtStart());
  EXPECT_EQ(second.Size(), 0u);
  EXPECT_TRUE(second.Write("abc"));
  // Both handles are closed before the file is read back, so the check sees the second handle's
  // "abc" and none of the digits.
  second.Close();
  created.Close();
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(path)), "abc");

  // Creating the same directory a second time reports kErrorAlreadyExists instead of success.
  EXPECT_EQ(os::CreateNarrowDirectory(os::NarrowPathJoin(folder.narrow(), "sub")),
            os::kErrorSuccess);
  EXPECT_EQ(os::CreateNarrowDirectory(os::NarrowPathJoin(folder.narrow(), "sub")),
            os::kErrorAlreadyExists);
}

}  // namespace
