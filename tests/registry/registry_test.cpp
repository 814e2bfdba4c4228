// One suite for both registry backends: the real registry under Wine is the reference the hive
// files of the Linux build must match.
#include <gtest/gtest.h>

#include <vector>

#include "base/registry.h"
#include "os/process.h"
#include "registry_sandbox.h"

namespace {

const bool kSandbox = test_support::UseRegistrySandbox();

using test_support::SetRawValue;
using test_support::Utf16LeBytes;

// A key of its own under both roots for every test, removed afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh unique key name, so values left by one test can never show up in
  // another. TearDown deletes that name under both roots because some tests write only under the
  // local machine root.
  void SetUp() override { key_ = test_support::UniqueRegistryKey("registry"); }
  void TearDown() override {
    test_support::DeleteRegistryTree(kHkeyCurrentUser, key_);
    test_support::DeleteRegistryTree(kHkeyLocalMachine, key_);
  }
  // Only the error from Open counts; the opened key is dropped at once.
  bool KeyExists(RegistryRoot root, std::u16string_view path) const {
    return os::RegistryKey::Open(root, path, os::kKeyRead).error == os::kErrorSuccess;
  }
  // Null type, data and size pointers ask only whether the value is there. Because of the
  // short-circuit, QueryValue is never called when the key failed to open.
  bool ValueExists(RegistryRoot root, std::u16string_view path, std::u16string_view name) const {
    const auto [key, error] = os::RegistryKey::Open(root, path, os::kKeyRead);
    return error == os::kErrorSuccess &&
           key.QueryValue(name, nullptr, nullptr, nullptr) == os::kErrorSuccess;
  }

  std::u16string key_;
};

// SetRawValue stores the bytes as given, so malformed data reaches the reader. Only string types
// pass, and only when the size is even and the text ends in a UTF-16 NUL. Examples: OddSize is
// "ab" plus NUL (6 bytes) plus one byte, 7 in all, so it falls back to the default. OneByte (1
// byte) and ZeroBytes fall back too, while Empty (2 bytes, one NUL) reads as "". InnerNul stops at
// its first NUL. Expand comes back with %TEMP% unexpanded.
TEST_F(RegistryTest, ReadStringTakesOnlyWholeTerminatedText) {
  const struct {
    const char16_t* name;
    std::uint32_t type;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {u"Text", os::kRegSz, Utf16LeBytes(u"5.2.0.1", true), u"5.2.0.1"},
      {u"NoNul", os::kRegSz, Utf16LeBytes(u"5.2.0.1", false), u"default"},
      {u"Empty", os::kRegSz, Utf16LeBytes(u"", true), u""},
      {u"ZeroBytes", os::kRegSz, "", u"default"},
      {u"OneByte", os::kRegSz, std::string(1, '\0'), u"default"},
      {u"OddSize", os::kRegSz, Utf16LeBytes(u"ab", true) + std::string(1, '\0'), u"default"},
      {u"InnerNul", os::kRegSz, Utf16LeBytes(std::u16string(u"ab\0cd", 5), true), u"ab"},
      {u"Expand", os::kRegExpandSz, Utf16LeBytes(u"%TEMP%\\x", true), u"%TEMP%\\x"},
      {u"Unicode", os::kRegSz, Utf16LeBytes(u"\u00E4\U0001F600", true), u"\u00E4\U0001F600"},
      {u"Dword", os::kRegDword, std::string("\x01\0\0\0", 4), u"default"},
      {u"Binary", os::kRegBinary, Utf16LeBytes(u"text", true), u"default"},
      {u"Multi", os::kRegMultiSz, Utf16LeBytes(u"a", true) + std::string(2, '\0'), u"default"},
  };
  // All values are stored before any is read, so each read also runs with its sibling values
  // present.
  for (const auto& c : cases) {
    ASSERT_TRUE(SetRawValue(kHkeyCurrentUser, key_, c.name, c.type, c.bytes));
  }
  for (const auto& c : cases) {
    // The message narrows each char16_t of the name to char, which is readable only for the ASCII
    // names used here.
    EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key_, c.name, u"default"), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key_, u"Missing", u"default"), u"default");
  // A missing key and the same key under the other root both give the caller's default.
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key_ + u"\\Missing", u"Text", u"d"), u"d");
  EXPECT_EQ(RegistryReadString(kHkeyLocalMachine, key_, u"Text", u"d"), u"d");
}

// Only the QWORD type is accepted. A Dword, Binary or Text value gives 0 even when its bytes would
// fit. Bytes are little-endian: 08 07 … 81 reads as 0x8102030405060708, with the top bit set.
// ShortQword's 4 bytes are zero-extended to 0x01020304, while LongQword's 9 bytes give 0.
TEST_F(RegistryTest, ReadQwordTakesOnlyQwords) {
  const struct {
    const char16_t* name;
    std::uint32_t type;
    std::string bytes;
    std::uint64_t expected;
  } cases[] = {
      {u"Qword", os::kRegQword, std::string("\x08\x07\x06\x05\x04\x03\x02\x81", 8),
       0x8102030405060708},
      {u"Dword", os::kRegDword, std::string("\x01\x02\x03\x04", 4), 0},
      {u"Binary", os::kRegBinary, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0},
      {u"Text", os::kRegSz, Utf16LeBytes(u"123", true), 0},
      {u"ShortQword", os::kRegQword, std::string("\x04\x03\x02\x01", 4), 0x01020304},
      {u"LongQword", os::kRegQword, std::string(9, '\x01'), 0},
  };
  // Stored raw, so the type and size are exactly those in the table.
  for (const auto& c : cases) {
    ASSERT_TRUE(SetRawValue(kHkeyCurrentUser, key_, c.name, c.type, c.bytes));
  }
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryReadQword(kHkeyCurrentUser, key_, c.name), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  EXPECT_EQ(RegistryReadQword(kHkeyCurrentUser, key_, u"Missing"), 0u);
  EXPECT_EQ(RegistryReadQword(kHkeyCurrentUser, key_ + u"\\Missing", u"Qword"), 0u);
}

// The two missing parent levels New and Deeper are created by the first write.
TEST_F(RegistryTest, WritesStoreTypedBytesAndCreateKeys) {
  const std::u16string deep = key_ + u"\\New\\Deeper";
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, deep, u"Version", u"5.2.0.1"));
  ASSERT_TRUE(RegistryWriteQword(kHkeyCurrentUser, deep, u"Time", 0x1122334455667788));
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, deep, u"Blank", u""));

  const auto [key, opened] = os::RegistryKey::Open(kHkeyCurrentUser, deep, os::kKeyRead);
  ASSERT_EQ(opened, os::kErrorSuccess);
  std::uint8_t bytes[64] = {};
  std::uint32_t type = 0, size = sizeof bytes;
  ASSERT_EQ(key.QueryValue(u"Version", &type, bytes, &size), os::kErrorSuccess);
  EXPECT_EQ(type, os::kRegSz);
  // The stored string carries its terminating NUL, which Utf16LeBytes with true appends.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), Utf16LeBytes(u"5.2.0.1", true));
  size = sizeof bytes;
  ASSERT_EQ(key.QueryValue(u"Time", &type, bytes, &size), os::kErrorSuccess);
  EXPECT_EQ(type, os::kRegQword);
  // The QWORD is stored little-endian: the low byte 0x88 comes first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size),
            std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
  size = sizeof bytes;
  ASSERT_EQ(key.QueryValue(u"Blank", &type, bytes, &size), os::kErrorSuccess);
  // An empty string is still stored as one UTF-16 NUL, 2 bytes.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, deep, u"Blank", u"default"), u"");
  // A buffer too small for the value reports the size it needs.
  size = 4;
  EXPECT_EQ(key.QueryValue(u"Version", &type, bytes, &size), os::kErrorMoreData);
  EXPECT_EQ(size, 16u);

  // Overwriting changes the type with the data.
  ASSERT_TRUE(RegistryWriteQword(kHkeyCurrentUser, deep, u"Version", 7));
  // After the type changed to QWORD, the string reader rejects the value and returns its default.
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, deep, u"Version", u"none"), u"none");
  EXPECT_EQ(RegistryReadQword(kHkeyCurrentUser, deep, u"Version"), 7u);

  // Text ends at its first NUL, as the registry's C strings do.
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, deep, u"Cut", std::u16string(u"ab\0cd", 5)));
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, deep, u"Cut", u""), u"ab");
  // A view without a buffer is no data.
  EXPECT_FALSE(RegistryWriteString(kHkeyCurrentUser, deep, u"Null", std::u16string_view()));
  EXPECT_FALSE(ValueExists(kHkeyCurrentUser, deep, u"Null"));
}

// What a transaction leaves is what the same calls leave one by one, and inside it the calls see
// their own changes (on Windows they are the registry's own calls).
TEST_F(RegistryTest, TransactionLeavesWhatTheCallsOneByOneLeave) {
  const std::u16string path = key_ + u"\\Batch";
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"Send", u"[1]"));
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"Other", u"kept"));
  {
    // Reads inside the transaction see the transaction's own pending delete and writes, including
    // the new sub-key.
    RegistryTransaction transaction(kHkeyCurrentUser);
    EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path, u"Send", u"none"), u"[1]");
    EXPECT_TRUE(RegistryDeleteValues(path, {u"Send"}));
    EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path, u"Send", u"none"), u"none");
    EXPECT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"Send", u"[1,2]"));
    EXPECT_TRUE(RegistryWriteString(kHkeyCurrentUser, path + u"\\New", u"Recv", u"[]"));
    EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path + u"\\New", u"Recv", u"none"), u"[]");
    // The other root is not part of it.
    EXPECT_EQ(RegistryReadString(kHkeyLocalMachine, path, u"Send", u"none"), u"none");
    // A second transaction on the same thread adds nothing of its own.
    RegistryTransaction inner(kHkeyCurrentUser);
    // The inner object is inactive, so its Commit is a no-op that still reports success.
    EXPECT_FALSE(inner.active());
    EXPECT_EQ(inner.Commit(), os::kErrorSuccess);
    // After the outer commit the transaction is inactive, and a repeated Commit also succeeds.
    EXPECT_EQ(transaction.Commit(), os::kErrorSuccess);
    EXPECT_FALSE(transaction.active());
    EXPECT_EQ(transaction.Commit(), os::kErrorSuccess);
  }
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path, u"Send", u"none"), u"[1,2]");
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path, u"Other", u"none"), u"kept");
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path + u"\\New", u"Recv", u"none"), u"[]");
  // The destructor commits too.
  {
    // Leaving this scope without calling Commit must still apply the delete.
    RegistryTransaction transaction(kHkeyCurrentUser);
    EXPECT_TRUE(RegistryDeleteValues(path, {u"Other"}));
  }
  EXPECT_FALSE(ValueExists(kHkeyCurrentUser, path, u"Other"));
}

// An empty value name with empty data only creates the key path. Both on a new key and on an
// existing one, no default value appears.
TEST_F(RegistryTest, EmptyNameAndDataOnlyCreateTheKey) {
  const std::u16string path = key_ + u"\\Only\\Key";
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"", u""));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, path));
  EXPECT_FALSE(ValueExists(kHkeyCurrentUser, path, u""));
  // Once more on the existing key: still nothing written.
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"", u""));
  EXPECT_FALSE(ValueExists(kHkeyCurrentUser, path, u""));
  // The default value itself is written when it has data.
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"", u"x"));
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, path, u"", u""), u"x");
}

// Key and value names match without regard to case, for non-ASCII letters too: U+00C4 and U+00E4
// are the same name. The loop below lowercases only ASCII letters in key_.
TEST_F(RegistryTest, NamesAreCaseInsensitive) {
  ASSERT_TRUE(
      RegistryWriteString(kHkeyCurrentUser, key_ + u"\\Product\\\u00C4rger", u"Version", u"1"));
  std::u16string lower = key_;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  // Every part of the path and the value name is spelled differently from the write.
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, lower + u"\\PRODUCT\\\u00E4RGER", u"vErSiOn", u""),
            u"1");
  // Writing under another spelling replaces the value rather than adding one.
  ASSERT_TRUE(
      RegistryWriteString(kHkeyCurrentUser, lower + u"\\product\\\u00E4rger", u"VERSION", u"2"));
  const auto [key, opened] =
      os::RegistryKey::Open(kHkeyCurrentUser, key_ + u"\\Product", os::kKeyRead);
  ASSERT_EQ(opened, os::kErrorSuccess);
  std::u16string name;
  // Index 0 is the only sub-key, and it keeps the first spelling; index 1 reports
  // kErrorNoMoreItems.
  ASSERT_EQ(key.EnumSubKey(0, name), os::kErrorSuccess);
  EXPECT_EQ(name, u"\u00C4rger");  // the first spelling stays
  EXPECT_EQ(key.EnumSubKey(1, name), os::kErrorNoMoreItems);
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key_ + u"\\Product\\\u00C4rger", u"Version", u""),
            u"2");
}

// RegistryDeleteValues takes no root; here it acts on values written under the current user. A
// missing key, missing names and an empty list all count as success. The name "A" deletes "a", and
// c is left alone.
TEST_F(RegistryTest, DeleteValuesDeletesWhatIsThere) {
  EXPECT_TRUE(RegistryDeleteValues(key_ + u"\\Missing", {u"a"}));
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, key_, u"a", u"1"));
  ASSERT_TRUE(RegistryWriteQword(kHkeyCurrentUser, key_, u"b", 2));
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, key_, u"c", u"3"));
  EXPECT_TRUE(RegistryDeleteValues(key_, {u"A", u"missing", u"b"}));
  EXPECT_FALSE(ValueExists(kHkeyCurrentUser, key_, u"a"));
  EXPECT_FALSE(ValueExists(kHkeyCurrentUser, key_, u"b"));
  EXPECT_TRUE(ValueExists(kHkeyCurrentUser, key_, u"c"));
  EXPECT_TRUE(RegistryDeleteValues(key_, {}));
}

// RegistryDeleteKeyTree takes no root; here it removes keys written under the local machine root.
TEST_F(RegistryTest, DeleteKeyTreeRemovesEveryLevel) {
  const std::u16string top = key_ + u"\\Tree";
  // The empty suffix writes a value on top itself.
  for (const auto* sub : {u"\\A\\B\\C", u"\\A\\D", u"\\E", u""}) {
    ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, top + sub, u"v", u"x"));
  }
  // A key with sub-keys cannot be deleted alone.
  EXPECT_EQ(os::DeleteRegistryKey(kHkeyLocalMachine, top), os::kErrorAccessDenied);
  EXPECT_EQ(os::DeleteRegistryKey(kHkeyLocalMachine, top + u"\\Nothing"), os::kErrorFileNotFound);

  // The trailing backslash is accepted. Only A and its sub-keys go, and the sibling E stays.
  EXPECT_TRUE(RegistryDeleteKeyTree(top + u"\\A\\"));
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, top + u"\\A"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, top + u"\\E"));
  EXPECT_TRUE(RegistryDeleteKeyTree(top));
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, top));
  // Deleting the tree leaves its parent in place.
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, key_));
  // Deleting a tree that is no longer there, or never was, still returns true.
  EXPECT_TRUE(RegistryDeleteKeyTree(top));  // missing: nothing to do
  EXPECT_TRUE(RegistryDeleteKeyTree(key_ + u"\\Never\\There"));
}

// The same path and value name hold separate data under each root.
TEST_F(RegistryTest, RootsAreSeparate) {
  ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, key_, u"Where", u"machine"));
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, key_, u"Where", u"user"));
  EXPECT_EQ(RegistryReadString(kHkeyLocalMachine, key_, u"Where", u""), u"machine");
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, key_, u"Where", u""), u"user");
}

// The handle is opened before its key is deleted. Afterwards, reads and writes through it fail
// with kErrorKeyDeleted instead of recreating the key.
TEST_F(RegistryTest, HandlesSeeTheirKeyDeleted) {
  const std::u16string path = key_ + u"\\Doomed";
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, path, u"v", u"x"));
  auto [key, opened] = os::RegistryKey::Open(kHkeyCurrentUser, path, os::kKeyRead | os::kKeyWrite);
  ASSERT_EQ(opened, os::kErrorSuccess);
  ASSERT_EQ(os::DeleteRegistryKey(kHkeyCurrentUser, path), os::kErrorSuccess);
  EXPECT_EQ(key.QueryValue(u"v", nullptr, nullptr, nullptr), os::kErrorKeyDeleted);
  const std::uint8_t byte = 1;
  EXPECT_EQ(key.SetValue(u"w", os::kRegBinary, std::span(&byte, 1)), os::kErrorKeyDeleted);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, path));
}

TEST(ProcessPrivilege, SwitchesKnownPrivilegesOnly) {
  // Where the token's state can be read (Windows), it must follow every switch.
  const auto before = os::OwnPrivilegeEnabled(u"SeDebugPrivilege");
  auto expect_state = [&](bool enabled) {
    if (before.has_value()) {
      EXPECT_EQ(os::OwnPrivilegeEnabled(u"SeDebugPrivilege"), enabled);
    }
  };
  EXPECT_TRUE(SetProcessPrivilege(true, u"SeDebugPrivilege"));
  expect_state(true);
  EXPECT_TRUE(SetProcessPrivilege(false, u"SeDebugPrivilege"));
  expect_state(false);
  // An unknown privilege name makes the switch fail.
  EXPECT_FALSE(SetProcessPrivilege(true, u"SeNoSuchThingPrivilege"));
  {
    // The scoped object enables the privilege for its lifetime. Once it is gone the state is back
    // to disabled, as set on the line just before the scope.
    const ScopedProcessPrivilege scoped(u"SeDebugPrivilege");
    EXPECT_TRUE(scoped.enabled());
    expect_state(true);
  }
  expect_state(false);
  // Restores whatever state the process had before the test.
  if (before.has_value()) SetProcessPrivilege(*before, u"SeDebugPrivilege");
}

}  // namespace
