/*
 * Tests the in-memory registry hive, its text form and the MD5 helper. RegHive holds a tree of
 * keys with case-insensitive names, each key holding named values of a type and exact bytes;
 * FormatRegText writes the tree as registry editor text under a root name, and ParseRegText reads
 * such text back into a hive, or gives no value when the text is not one. Most tests build a hive,
 * write it, parse it, and require the parsed values to equal those put in and a second write to
 * equal the first text. Limits on name length, depth and file size are checked through both the
 * hive calls and the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/md5.h"
#include "os/reg_hive.h"
#include "os/registry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every section written starts with this root, and the parser requires it: a section under any
// other root is rejected.
constexpr std::u16string_view kRoot = u"HKEY_CURRENT_USER";

// Encodes UTF-16 text as little-endian bytes, the form string values are stored in; with_nul adds
// a two-byte terminator. Example: u"ab" with the terminator gives 61 00 62 00 00 00.
Bytes Le16(std::u16string_view text, bool with_nul) {
  Bytes bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (with_nul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// One value to store and the exact single line the writer must produce for it.
struct ValueCase {
  std::u16string name;
  std::uint32_t type;
  Bytes data;
  std::string line;  // how the value is written
};

// Every kind of value keeps its exact bytes and type through the text form.
const std::vector<ValueCase>& ValueCases() {
  // Built once, so setting, line matching and reading back share one table. A string value is
  // written as quoted text only when its bytes are NUL-terminated UTF-16 with no inner NUL, line
  // break or lone surrogate; otherwise it falls back to hex(1). A DWORD of exactly four bytes
  // prints as dword: with its bytes reversed (78 56 34 12 gives 12345678), while two bytes fall
  // back to hex(4); a type with no syntax of its own is written as hex(type in hex digits).
  static const std::vector<ValueCase> cases = {
      {u"Plain", os::kRegSz, Le16(u"5.2.0.1", true), "\"Plain\"=\"5.2.0.1\""},
      {u"", os::kRegSz, Le16(u"default", true), "@=\"default\""},
      {u"Esc\"aped\\", os::kRegSz, Le16(u"C:\\dir \"q\"", true),
       "\"Esc\\\"aped\\\\\"=\"C:\\\\dir \\\"q\\\"\""},
      {u"Empty", os::kRegSz, Le16(u"", true), "\"Empty\"=\"\""},
      {u"NoNul", os::kRegSz, Le16(u"abc", false), "\"NoNul\"=hex(1):61,00,62,00,63,00"},
      {u"ZeroSize", os::kRegSz, {}, "\"ZeroSize\"=hex(1):"},
      {u"OddSize", os::kRegSz, {0x61, 0x00, 0x00}, "\"OddSize\"=hex(1):61,00,00"},
      {u"InnerNul", os::kRegSz, Le16(std::u16string(u"a\0b", 3), true),
       "\"InnerNul\"=hex(1):61,00,00,00,62,00,00,00"},
      {u"Lines", os::kRegSz, Le16(u"a\r\nb", true),
       "\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
      {u"LoneSurrogate", os::kRegSz, Le16(u"\xD800", true), "\"LoneSurrogate\"=hex(1):00,d8,00,00"},
      {u"Unicode \u00C4\u4E2D", os::kRegSz, Le16(u"\u00E4\U0001F600", true),
       "\"Unicode \xC3\x84\xE4\xB8\xAD\"=\"\xC3\xA4\xF0\x9F\x98\x80\""},
      {u"Expand", os::kRegExpandSz, Le16(u"%TEMP%", true),
       "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00"},
      {u"Dword", os::kRegDword, {0x78, 0x56, 0x34, 0x12}, "\"Dword\"=dword:12345678"},
      {u"ShortDword", os::kRegDword, {0x01, 0x02}, "\"ShortDword\"=hex(4):01,02"},
      {u"Qword",
       os::kRegQword,
       {1, 2, 3, 4, 5, 6, 7, 0x80},
       "\"Qword\"=hex(b):01,02,03,04,05,06,07,80"},
      {u"Binary", os::kRegBinary, {0xDE, 0xAD}, "\"Binary\"=hex:de,ad"},
      {u"EmptyBinary", os::kRegBinary, {}, "\"EmptyBinary\"=hex:"},
      {u"Odd type", 0x12345, {0x01}, "\"Odd type\"=hex(12345):01"},
      // Names that Windows stores and one line of UTF-8 cannot hold are escaped.
      {u"com.example\r\napp",
       os::kRegQword,
       {1, 0, 0, 0, 0, 0, 0, 0},
       "\"com.example\\r\\napp\"=hex(b):01,00,00,00,00,00,00,00"},
      {u"Lone \xD800\\ \xDC00\"\U0001F600",
       os::kRegDword,
       {1, 0, 0, 0},
       "\"Lone \\ud800\\\\ \\udc00\\\"\xF0\x9F\x98\x80\"=dword:00000001"},
      {u"\xDBFF\xD800", os::kRegDword, {2, 0, 0, 0}, "\"\\udbff\\ud800\"=dword:00000002"},
  };
  return cases;
}

TEST(RegText, EveryValueKeepsItsBytesAndType) {
  os::RegHive hive;
  os::RegHive::Key* key = nullptr;
  // Create makes the key together with every missing key above it and hands the deepest back
  // through the out pointer.
  ASSERT_EQ(hive.Create(u"SOFTWARE\\Quorlen\\Velmora", &key), os::kErrorSuccess);
  for (const auto& c : ValueCases()) {
    ASSERT_EQ(os::RegHive::SetValue(*key, c.name, c.type, c.data), os::kErrorSuccess);
  }
  // Each line must appear between two newlines, which also proves that no case was wrapped onto
  // continuation lines.
  const std::string text = os::FormatRegText(hive, kRoot);
  for (const auto& c : ValueCases()) {
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << text;
  }

  const auto parsed = os::ParseRegText(text, kRoot);
  ASSERT_TRUE(parsed.has_value()) << text;
  // The lower-case path finds the key because lookups fold case.
  const os::RegHive::Key* read = parsed->Find(u"software\\quorlen\\velmora");
  ASSERT_NE(read, nullptr);
  // Equal counts show that no two table names were merged on setting or reading.
  EXPECT_EQ(read->values.size(), ValueCases().size());
  for (const auto& c : ValueCases()) {
    const os::RegValue* value = os::RegHive::FindValue(*read, c.name);
    ASSERT_NE(value, nullptr) << c.line;
    EXPECT_EQ(value->name, c.name);
    EXPECT_EQ(value->type, c.type) << c.line;
    EXPECT_EQ(value->data, c.data) << c.line;
  }
  // Written again, the text is the same: nothing drifts from one write to the next.
  EXPECT_EQ(os::FormatRegText(*parsed, kRoot), text);
}

// 1000 bytes of i*7 modulo 256 give a long hex value that the writer must wrap onto continuation
// lines of at most 80 units, and the parser must rejoin exactly.
TEST(RegText, LongDataIsWrappedAndReadBack) {
  os::RegHive hive;
  os::RegHive::Key* key = nullptr;
  ASSERT_EQ(hive.Create(u"Big", &key), os::kErrorSuccess);
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(os::RegHive::SetValue(*key, u"Blob", os::kRegBinary, data), os::kErrorSuccess);
  const std::string text = os::FormatRegText(hive, kRoot);
  std::size_t longest = 0, start = 0;
  // end - start excludes the newline itself, so it is the visible length of each line.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 80u);
  const auto parsed = os::ParseRegText(text, kRoot);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(os::RegHive::FindValue(*parsed->Find(u"Big"), u"Blob")->data, data);
}

// Files as the registry editor writes them: CRLF, comments, continued hex lines, deletions.
TEST(RegText, ReadsEditorFiles) {
  // Lines apply in file order: "Gone" is set and then removed by =-, the same key reappears with
  // other case and its second section adds to it, and [-...] removes Dropped together with the
  // child made just before.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported\r\n"
      "[HKEY_CURRENT_USER\\Software\\A]\r\n"
      "\"Name\"=\"value\"\r\n"
      "\"Gone\"=\"soon\"\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\A\\B\\C]\r\n"
      "@=dword:0000002a\r\n"
      "[hkey_current_user\\software\\a\\b\\c]\r\n"
      "\"Second\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "[HKEY_CURRENT_USER\\Software\\Dropped\\Child]\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Dropped]\r\n";
  const auto hive = os::ParseRegText(text, kRoot);
  ASSERT_TRUE(hive.has_value());
  const auto* a = hive->Find(u"SOFTWARE\\A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(os::RegHive::FindValue(*a, u"name")->data, Le16(u"value", true));
  // The trailing ",\" continues the hex list onto the indented next line, giving four bytes.
  EXPECT_EQ(os::RegHive::FindValue(*a, u"Blob")->data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(os::RegHive::FindValue(*a, u"Gone"), nullptr);
  // The parent "B" exists without a section of its own.
  ASSERT_NE(hive->Find(u"Software\\A\\B"), nullptr);
  const auto* c = hive->Find(u"Software\\A\\B\\C");
  ASSERT_NE(c, nullptr);
  // @ names the default value, whose name is empty; dword:0000002a is stored little-endian as 2a
  // 00 00 00.
  EXPECT_EQ(os::RegHive::FindValue(*c, u"")->data, (Bytes{0x2a, 0, 0, 0}));
  EXPECT_EQ(os::RegHive::FindValue(*c, u"Second")->type, os::kRegQword);
  EXPECT_EQ(hive->Find(u"Software\\Dropped"), nullptr);
  // Deleting Software\Dropped leaves its parent Software in place.
  ASSERT_NE(hive->Find(u"Software"), nullptr);
}

// A file starting with the FF FE mark is read as little-endian UTF-16; the value name is then
// found with different case, since folding covers non-ASCII units too.
TEST(RegText, ReadsUtf16FilesWithByteOrderMark) {
  const std::u16string text =
      u"Windows Registry Editor Version "
      u"5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"N\u00E4me\"=\"\u4E2D\"\r\n";
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  const auto hive = os::ParseRegText(bytes, kRoot);
  ASSERT_TRUE(hive.has_value());
  EXPECT_EQ(os::RegHive::FindValue(*hive->Find(u"K"), u"N\u00C4ME")->data, Le16(u"\u4E2D", true));
}

// Text with nothing but blank lines, a UTF-8 mark or the header alone is an empty hive rather than
// a failure, so the header is needed only when something follows it.
TEST(RegText, EmptyTextIsAnEmptyHive) {
  for (const std::string text :
       {"", "\n\n", "\xEF\xBB\xBF", "Windows Registry Editor Version 5.00\n"}) {
    const auto hive = os::ParseRegText(text, kRoot);
    ASSERT_TRUE(hive.has_value());
    EXPECT_TRUE(hive->root().children.empty());
    EXPECT_TRUE(hive->root().values.empty());
  }
}

// Each text is refused as a whole, with no hive returned: a wrong header, bytes that are not text,
// a section without header, a value before any key, another root, an unclosed bracket, bad quoting
// or escapes, text after a value, a dword over eight digits or not hex, a hex byte not of two
// digits, a bad type, a continuation at the end, bare words and a string cut off at the end.
TEST(RegText, RejectsTextThatIsNotAHive) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string section = header + "[HKEY_CURRENT_USER\\K]\n";
  const std::string cases[] = {
      "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n",
      "garbage\x01\x02\x03",
      "[HKEY_CURRENT_USER\\K]\n",
      header + "\"Value\"=\"before any key\"\n",
      header + "[HKEY_LOCAL_MACHINE\\K]\n",
      header + "[HKEY_CURRENT_USER\\K\n",
      section + "\"Unterminated=\"x\"\n",
      section + "\"Bad\\escape\"=\"x\"\n",
      section + "\"NoEquals\" \"x\"\n",
      section + "\"Text\"=\"x\" trailing\n",
      section + "\"Dword\"=dword:123456789\n",
      section + "\"Dword\"=dword:xyz\n",
      section + "\"Hex\"=hex:1g\n",
      section + "\"Hex\"=hex:123\n",
      section + "\"Hex\"=hex(zz):01\n",
      section + "\"Hex\"=hex:01,\\\n",
      section + "just words\n",
      section + "\"Cut\"=\"text",
  };
  for (const auto& text : cases) EXPECT_FALSE(os::ParseRegText(text, kRoot).has_value()) << text;
}

// Lookup ignores case, but a name keeps the spelling it was first created with: setting "VERSION"
// replaces the data of "Version" and leaves one value under the old spelling.
TEST(RegHive, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  os::RegHive hive;
  os::RegHive::Key* key = nullptr;
  ASSERT_EQ(hive.Create(u"Software\\\u00C4rger\\\u0416", &key), os::kErrorSuccess);
  EXPECT_EQ(hive.Find(u"SOFTWARE\\\u00E4RGER\\\u0436"), key);
  EXPECT_EQ(hive.Find(u"software\\\\\u00C4rger\\\u0416\\"), key);  // empty components ignored
  ASSERT_EQ(os::RegHive::SetValue(*key, u"Version", os::kRegSz, Le16(u"1", true)),
            os::kErrorSuccess);
  ASSERT_EQ(os::RegHive::SetValue(*key, u"VERSION", os::kRegSz, Le16(u"2", true)),
            os::kErrorSuccess);
  ASSERT_EQ(key->values.size(), 1u);
  EXPECT_EQ(os::RegHive::FindValue(*key, u"version")->name, u"Version");
  EXPECT_EQ(os::RegHive::FindValue(*key, u"version")->data, Le16(u"2", true));
  EXPECT_EQ(hive.Find(u"SOFTWARE")->name, u"Software");
}

// Delete refuses a key that still has sub-keys with AccessDenied and reports a path that does not
// exist with FileNotFound.
TEST(RegHive, DeletesOnlyKeysWithoutSubKeys) {
  os::RegHive hive;
  ASSERT_EQ(hive.Create(u"A\\B\\C", nullptr), os::kErrorSuccess);
  EXPECT_EQ(hive.Delete(u"a\\b"), os::kErrorAccessDenied);
  EXPECT_EQ(hive.Delete(u"a\\b\\x"), os::kErrorFileNotFound);
  EXPECT_EQ(hive.Delete(u"x\\y"), os::kErrorFileNotFound);
  // The empty path names the root, which cannot be deleted.
  EXPECT_EQ(hive.Delete(u""), os::kErrorAccessDenied);
  EXPECT_EQ(hive.Delete(u"a\\b\\c"), os::kErrorSuccess);
  EXPECT_EQ(hive.Find(u"A\\B\\C"), nullptr);
  EXPECT_NE(hive.Find(u"A\\B"), nullptr);
  EXPECT_EQ(os::RegHive::DeleteValue(*hive.Find(u"A"), u"none"), os::kErrorFileNotFound);
}

// Key names with line breaks and lone surrogates, as Windows stores them, survive the hive file;
// only a NUL, which no registry call can pass, is refused.
TEST(RegHive, KeepsEveryNameButThoseWithANul) {
  os::RegHive hive;
  os::RegHive::Key* key = nullptr;
  // A newline, a carriage return, a lone low surrogate, quotes and a closing bracket are all units
  // that would break a bare bracketed section line.
  const std::u16string odd = u"Line\nBreak\r \xDC00 \"q\" ]";
  ASSERT_EQ(hive.Create(u"A\\" + odd + u"\\\xD800", &key), os::kErrorSuccess);
  ASSERT_EQ(os::RegHive::SetValue(*key, u"v", os::kRegDword, Bytes{7, 0, 0, 0}), os::kErrorSuccess);
  ASSERT_EQ(hive.Create(u"A\\Plain", nullptr), os::kErrorSuccess);
  const std::string text = os::FormatRegText(hive, kRoot);
  EXPECT_NE(text.find("\n[\"HKEY_CURRENT_USER\\\\A\\\\Line\\nBreak\\r \\udc00 \\\"q\\\" ]\"]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n[HKEY_CURRENT_USER\\A\\Plain]\n"), std::string::npos) << text;
  const auto parsed = os::ParseRegText(text, kRoot);
  ASSERT_TRUE(parsed.has_value()) << text;
  const os::RegHive::Key* read = parsed->Find(u"a\\" + odd + u"\\\xD800");
  ASSERT_NE(read, nullptr) << text;
  // The last component is a lone high surrogate, kept unchanged.
  EXPECT_EQ(read->name, u"\xD800");
  // Two children under A show that the odd name neither split into more keys nor merged with
  // Plain.
  EXPECT_EQ(parsed->Find(u"A")->children.size(), 2u);
  EXPECT_EQ(os::RegHive::FindValue(*read, u"V")->data, (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(os::FormatRegText(*parsed, kRoot), text);

  // A NUL anywhere in a path is refused before any key is made, so B is not created.
  EXPECT_EQ(hive.Create(std::u16string(u"B\\x\0y", 5), nullptr), os::kErrorInvalidParameter);
  EXPECT_EQ(hive.Find(u"B"), nullptr);  // nothing half-made
  EXPECT_EQ(os::RegHive::SetValue(*key, std::u16string(u"x\0", 2), os::kRegSz, {}),
            os::kErrorInvalidParameter);
  // Escapes the writer never makes are not guessed at.
  for (const char* line :
       {"\"a\\u12\"=dword:00000001", "\"a\\u12g4\"=dword:00000001", "\"a\\t\"=dword:00000001"}) {
    EXPECT_FALSE(os::ParseRegText(
                     std::string("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n") +
                         line + "\n",
                     kRoot)
                     .has_value())
        << line;
  }
}

// Names compare as the registry compares them: upper-cased unit by unit with the system's complete
// table, not only the Latin, Greek and Cyrillic letters.
TEST(RegHive, FoldsNamesOfEveryScript) {
  // Lower and upper forms from many scripts; each pair is checked both ways, and an upper unit
  // must map to itself.
  const std::vector<std::pair<char16_t, char16_t>> pairs{
      {u'a', u'A'},           {u'z', u'Z'},           {u'\u00E4', u'\u00C4'},
      {u'\u00FF', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u017E', u'\u017D'},
      {u'\u0180', u'\u0243'}, {u'\u01C6', u'\u01C4'}, {u'\u0253', u'\u0181'},
      {u'\u03AC', u'\u0386'}, {u'\u03C9', u'\u03A9'}, {u'\u0436', u'\u0416'},
      {u'\u0461', u'\u0460'}, {u'\u0501', u'\u0500'}, {u'\u0561', u'\u0531'},
      {u'\u1E01', u'\u1E00'}, {u'\u1F00', u'\u1F08'}, {u'\u2170', u'\u2160'},
      {u'\u24D0', u'\u24B6'}, {u'\u2C81', u'\u2C80'}, {u'\uA641', u'\uA640'},
      {u'\uFF41', u'\uFF21'},
  };
  for (const auto& [lower, upper] : pairs) {
    EXPECT_EQ(os::FoldRegistryChar(lower), upper) << std::hex << static_cast<int>(lower);
    EXPECT_EQ(os::FoldRegistryChar(upper), upper) << std::hex << static_cast<int>(upper);
  }
  // No upper case, or no single unit for it: unchanged. Surrogates are units of their own.
  for (const char16_t same :
       std::initializer_list<char16_t>{u'1', u'_', u'\u00DF', u'\u4E2D', 0xD801, 0xDC28, 0xFFFF}) {
    // The sharp s has no single-unit upper case, the CJK unit has no case, and each surrogate half
    // is folded as a unit of its own.
    EXPECT_EQ(os::FoldRegistryChar(same), same) << std::hex << static_cast<int>(same);
  }
  // Every unit folds to one that folds to itself.
  for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
    // Over all 65536 units, folding twice gives the same as folding once.
    const char16_t folded = os::FoldRegistryChar(static_cast<char16_t>(c));
    ASSERT_EQ(os::FoldRegistryChar(folded), folded) << std::hex << c;
  }
  os::RegHive hive;
  os::RegHive::Key* key = nullptr;
  // Armenian and Cyrillic-supplement names in a path are matched with different case.
  ASSERT_EQ(hive.Create(u"\u0561\u0562\\\u0501", &key), os::kErrorSuccess);
  EXPECT_EQ(hive.Find(u"\u0531\u0532\\\u0500"), key);
}

// Each limit is inclusive: a name of exactly the maximum length and a path of exactly the maximum
// depth are accepted, and one unit or level more is InvalidParameter.
TEST(RegHive, KeepsTheWindowsLimits) {
  os::RegHive hive;
  const std::u16string longest_key(os::RegHive::kMaxKeyNameLength, u'k');
  EXPECT_EQ(hive.Create(u"A\\" + longest_key, nullptr), os::kErrorSuccess);
  EXPECT_EQ(hive.Create(u"A\\" + longest_key + u"k", nullptr), os::kErrorInvalidParameter);

  std::u16string deepest;
  // The trailing backslash leaves an empty last component, which is ignored, so the depth is
  // exactly kMaxKeyDepth.
  for (std::size_t i = 0; i < os::RegHive::kMaxKeyDepth; ++i) deepest += u"d\\";
  os::RegHive::Key* key = nullptr;
  EXPECT_EQ(hive.Create(deepest, &key), os::kErrorSuccess);
  EXPECT_EQ(hive.Create(deepest + u"d", nullptr), os::kErrorInvalidParameter);

  ASSERT_NE(key, nullptr);
  const std::u16string longest_value(os::RegHive::kMaxValueNameLength, u'v');
  // Le16 of "ab" without terminator is four bytes, a well-formed DWORD.
  EXPECT_EQ(os::RegHive::SetValue(*key, longest_value, os::kRegDword, Le16(u"ab", false)),
            os::kErrorSuccess);
  EXPECT_EQ(os::RegHive::SetValue(*key, longest_value + u"v", os::kRegDword, Le16(u"ab", false)),
            os::kErrorInvalidParameter);

  // What stays within the limits goes through the file form and back.
  const auto parsed = os::ParseRegText(os::FormatRegText(hive, kRoot), kRoot);
  ASSERT_TRUE(parsed.has_value());
  // The path with its trailing backslash still finds the deepest key after the round trip.
  const os::RegHive::Key* read = parsed->Find(deepest);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(os::RegHive::FindValue(*read, longest_value), nullptr);
}

TEST(RegText, FilesBeyondTheLimitsAreNotHives) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  std::string deep = header + "[HKEY_CURRENT_USER";
  // 200000 levels, far past the depth limit, must be refused rather than parsed.
  for (int i = 0; i < 200'000; ++i) deep += "\\a";
  deep += "]\n\"Version\"=\"5.2.0.1\"\n";
  EXPECT_FALSE(os::ParseRegText(deep, kRoot).has_value());

  const std::string long_key = header + "[HKEY_CURRENT_USER\\" +
                               std::string(os::RegHive::kMaxKeyNameLength + 1, 'k') + "]\n";
  EXPECT_FALSE(os::ParseRegText(long_key, kRoot).has_value());

  const std::string long_value = header + "[HKEY_CURRENT_USER\\K]\n\"" +
                                 std::string(os::RegHive::kMaxValueNameLength + 1, 'v') +
                                 "\"=dword:00000001\n";
  EXPECT_FALSE(os::ParseRegText(long_value, kRoot).has_value());

  // Comments only, one byte past the cap: well formed, but more than a hive may be.
  std::string huge = header;
  // Padding with ';' after the header makes one long comment line, so the only fault is size:
  // exactly kMaxHiveFileBytes is accepted and one byte more is refused.
  huge.resize(os::RegHive::kMaxHiveFileBytes + 1, ';');
  EXPECT_FALSE(os::ParseRegText(huge, kRoot).has_value());
  huge.resize(os::RegHive::kMaxHiveFileBytes);
  EXPECT_TRUE(os::ParseRegText(huge, kRoot).has_value());
}

// Built by hand past the depth limit: freeing it must not take a stack frame per level.
TEST(RegHive, FreesADeepTreeWithoutRecursion) {
  // Keys are linked directly, so Create's depth check is never reached; destroying 200000 levels
  // must not use a call per level.
  auto top = std::make_unique<os::RegHive>();
  os::RegHive::Key* key = &top->root();
  for (int i = 0; i < 200'000; ++i) {
    key = (key->children[u"A"] = std::make_unique<os::RegHive::Key>()).get();
  }
  top.reset();
  os::RegHive replaced;
  replaced.root().children[u"A"] = std::make_unique<os::RegHive::Key>();
  key = replaced.root().children[u"A"].get();
  for (int i = 0; i < 200'000; ++i) {
    key = (key->children[u"A"] = std::make_unique<os::RegHive::Key>()).get();
  }
  // Deleting the empty path clears every child of the root, leaving the hive itself usable.
  replaced.DeleteTree(u"");  // the whole tree, through the move assignment
  EXPECT_TRUE(replaced.root().children.empty());
}

// Md5 is checked against known digests of four inputs: empty, short, a phrase, and 80 bytes, which
// spans more than one 64-byte block.
TEST(Md5, MatchesTheReferenceDigests) {
  const struct {
    std::string input;
    Bytes digest;
  } cases[] = {
      {"",
       {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42,
        0x7e}},
      {"abc",
       {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f,
        0x72}},
      {"message digest",
       {0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7, 0x93, 0x8d, 0x52, 0x5a, 0x2f, 0x31, 0xaa, 0xf1, 0x61,
        0xd0}},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       {0x57, 0xed, 0xf4, 0xa2, 0x2b, 0xe3, 0xc9, 0x55, 0xac, 0x49, 0xda, 0x2e, 0x21, 0x07, 0xb6,
        0x7a}},
  };
  for (const auto& c : cases) {
    // The string's bytes are viewed as unsigned bytes through a span; the result is optional,
    // hence the check before reading it.
    const auto digest =
        os::Md5(std::span(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(Bytes(digest->begin(), digest->end()), c.digest) << c.input;
  }
}

}  // namespace
