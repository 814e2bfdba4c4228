/*
 * Checks the lexical path functions on every build: normalization in both styles and the split
 * into last component, parent and root name are each compared with a fixed table, and
 * ExecutableDirectory is compared with ModulePath of the running test.
 */
#include <gtest/gtest.h>

#include "os/path_rules.h"
#include "os/paths.h"
#include "os/text.h"

namespace {

// One input and its expected normal form under Windows rules and under POSIX rules.
struct NormalCase {
  std::u16string path;
  std::u16string windows;
  std::u16string posix;
};

// The lexically normal forms of both systems, the same on every build.
const NormalCase kNormalCases[] = {
    {u"", u"", u""},
    {u".", u".", u"."},
    {u"./", u".", u"."},
    {u"C:/Games//Velmora", u"C:\\Games\\Velmora", u"C:/Games/Velmora"},
    {u"C:\\Games\\\\Velmora\\", u"C:\\Games\\Velmora\\", u"C:\\Games\\\\Velmora\\"},
    {u"C:/Games/./Velmora/x/../", u"C:\\Games\\Velmora\\", u"C:/Games/Velmora/"},
    {u"a/b/..", u"a\\", u"a/"},
    {u"a/..", u".", u"."},
    {u"a/../../b", u"..\\b", u"../b"},
    {u"../", u"..", u".."},
    {u"/../x", u"\\x", u"/x"},
    {u"//opt///Quorlen/./Velmora", u"\\\\opt\\Quorlen\\Velmora", u"/opt/Quorlen/Velmora"},
    {u"\\\\?\\C:\\Games\\Velmora", u"\\\\?\\C:\\Games\\Velmora", u"\\\\?\\C:\\Games\\Velmora"},
    {u"\\\\.\\pipe\\x\\..\\y", u"\\\\.\\pipe\\y", u"\\\\.\\pipe\\x\\..\\y"},
    {u"//?/C:/a/./b", u"\\\\?\\C:\\a\\b", u"/?/C:/a/b"},
    {u"\\\\server\\share\\..\\x", u"\\\\server\\x", u"\\\\server\\share\\..\\x"},
    {u"C:..\\x", u"C:..\\x", u"C:..\\x"},
    {u"C:", u"C:", u"C:"},
    {u"/", u"\\", u"/"},
};

// In POSIX style a backslash is an ordinary unit, so "C:\Games\\Velmora\" comes back untouched
// while Windows style collapses the doubled separator; "a/.." becomes "." rather than empty, and
// Windows style keeps "\\?\" prefixes as they are but still resolves ".." after "\\.\pipe".
TEST(LexicallyNormal, FollowsEachSystemsRules) {
  for (const auto& c : kNormalCases) {
    EXPECT_EQ(os::LexicallyNormal(c.path, os::PathStyle::kWindows), c.windows)
        << os::Utf16ToUtf8(c.path);
    EXPECT_EQ(os::LexicallyNormal(c.path, os::PathStyle::kPosix), c.posix)
        << os::Utf16ToUtf8(c.path);
  }
}

// root_name is the expected length in Windows style only; the test below requires 0 in POSIX style
// for every row.
struct ComponentCase {
  std::u16string path;
  std::u16string last;
  std::u16string parent;
  std::size_t root_name;  // Windows style
};

// The product's own paths, '\' and '/' both separating, on every build.
const ComponentCase kComponentCases[] = {
    {u"", u"", u"", 0},
    {u"name", u"name", u"", 0},
    {u"C:\\Games\\Velmora\\5.10.2100.0\\", u"5.10.2100.0", u"C:\\Games\\Velmora", 2},
    {u"C:\\x.exe", u"x.exe", u"C:\\", 2},
    {u"C:x", u"C:x", u"", 2},
    {u"/opt//Velmora//", u"Velmora", u"/opt", 0},
    {u"/x", u"x", u"/", 0},
    {u"/", u"", u"/", 0},
    {u"\\\\server\\share\\f", u"f", u"\\\\server\\share", 8},
    {u"\\\\?\\C:\\f", u"f", u"\\\\?\\C:", 3},
    {u"//./pipe", u"pipe", u"//.", 3},
    {u"\\\\", u"", u"\\", 0},
};

// LastPathComponent and ParentDirectory take no style, so both separators count on every build;
// trailing separators are skipped, as "/opt//Velmora//" gives "Velmora" and "/opt", and
// "\\server\share\f" has a root name of 8 units, "\\server".
TEST(PathComponents, LastElementParentAndRootName) {
  for (const auto& c : kComponentCases) {
    const std::string label = os::Utf16ToUtf8(c.path);
    EXPECT_EQ(os::LastPathComponent(c.path), c.last) << label;
    EXPECT_EQ(os::ParentDirectory(c.path), c.parent) << label;
    EXPECT_EQ(os::RootNameLength(c.path, os::PathStyle::kWindows), c.root_name) << label;
    // POSIX paths have no root name, so every row expects 0.
    EXPECT_EQ(os::RootNameLength(c.path, os::PathStyle::kPosix), 0u) << label;
  }
}

// The directory must be a strict prefix of the module path followed by one separator, with no
// separator after it, so what remains is the executable's file name alone.
TEST(PathComponents, ExecutableDirectoryHoldsTheExecutable) {
  const std::u16string module = os::ModulePath();
  const std::u16string directory = os::ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  ASSERT_LT(directory.size(), module.size());
  EXPECT_EQ(module.compare(0, directory.size(), directory), 0);
  EXPECT_EQ(module[directory.size()], os::kPathSeparator);
  EXPECT_EQ(module.find(os::kPathSeparator, directory.size() + 1), std::u16string::npos);
}

}  // namespace
