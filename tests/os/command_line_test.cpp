/*
 * Checks the Windows command-line functions against one table of raw lines and their expected
 * arguments, and against each other on seeded random input. SplitWindowsCommandLine is the
 * portable splitter and CommandLineToArgv the backend; both must reproduce every row of
 * kSplitCases, so the table pins them together. QuoteWindowsArgument and JoinWindowsCommandLine
 * are checked by fixed cases and by round trips through both splitters. WindowsCommandLineTail is
 * checked by splitting its result again behind a dummy program name and comparing with the
 * arguments the full split left over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "os/command_line.h"
#include "os/paths.h"

namespace {

using Args = std::vector<std::u16string>;

// One raw line and the exact vector it must split into, the program name first.
struct SplitCase {
  std::u16string line;
  Args expected;
};

// The documented CommandLineToArgvW rules. On the Windows build the same table is checked
// against the real function.
const SplitCase kSplitCases[] = {
    {u"prog", {u"prog"}},
    {u"prog a b", {u"prog", u"a", u"b"}},
    {u"prog  a\t\tb  ", {u"prog", u"a", u"b"}},
    {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
    {u"C:\\dir\\x.exe\" a", {u"C:\\dir\\x.exe\"", u"a"}},
    {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
    {u"prog \"\"", {u"prog", u""}},
    {u"prog \"\" \"\"", {u"prog", u"", u""}},
    {u"prog a\\\\b", {u"prog", u"a\\\\b"}},
    {u"prog a\\\"b", {u"prog", u"a\"b"}},
    {u"prog a\\\\\"b c\"", {u"prog", u"a\\b c"}},
    {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
    {u"prog \"a\\\\\"", {u"prog", u"a\\"}},
    {u"prog \"C:\\dir\\\\\" x", {u"prog", u"C:\\dir\\", u"x"}},
    {u"prog \"unterminated arg", {u"prog", u"unterminated arg"}},
    {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
    {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},
    {u"prog \"a\"\"b c\" d", {u"prog", u"a\"b", u"c d"}},
    {u"prog \"a\"\"\"b\" c", {u"prog", u"a\"b", u"c"}},
    {u"prog a\"\"\"b c", {u"prog", u"a\"b", u"c"}},
    {u"prog \"\"\"\"\"\" x", {u"prog", u"\"\"", u"x"}},
    {u"\"a b\"c d", {u"a b", u"c", u"d"}},
    {u" prog a", {u"", u"prog", u"a"}},
    {u"prog --x=\"velmora://a?b=\\\"c\\\"\"", {u"prog", u"--x=velmora://a?b=\"c\""}},
    {u"prog a\nb", {u"prog", u"a\nb"}},
};

// The program name follows its own rules in the table: a backslash before a quote stays literal
// there, the name ends at its closing quote even without a following blank ("\"a b\"c d" gives "a
// b", "c", "d"), and a leading blank yields an empty name.
TEST(SplitWindowsCommandLine, FollowsTheDocumentedRules) {
  for (const auto& c : kSplitCases) {
    // The message narrows each unit to char, which reads correctly because every table line is
    // ASCII.
    EXPECT_EQ(os::SplitWindowsCommandLine(c.line), c.expected)
        << std::string(c.line.begin(), c.line.end());
  }
}

// The backend must meet the same rows as the portable splitter, so a disagreement between them
// shows up here as a row failure.
TEST(CommandLineToArgv, BackendAgreesWithTheTable) {
  for (const auto& c : kSplitCases) {
    EXPECT_EQ(os::CommandLineToArgv(c.line), c.expected)
        << std::string(c.line.begin(), c.line.end());
  }
}

// An empty line does not give an empty vector but one element, the running module's path as
// ModulePath reports it.
TEST(CommandLineToArgv, EmptyLineGivesTheModulePath) {
  EXPECT_EQ(os::CommandLineToArgv(u""), Args{os::ModulePath()});
}

// Quotes appear only for an empty argument or one containing a blank or quote, and only then are
// backslashes doubled. Example: a\"b becomes "a\\\"b": the one backslash before the quote doubles
// to two and the quote gets its own, giving three; "C:\my dir\" gets its trailing backslash
// doubled before the closing quote, while unquoted "C:\dir\" is left alone.
TEST(QuoteWindowsArgument, QuotesOnlyWhereNeeded) {
  const struct {
    std::u16string argument;
    std::u16string quoted;
  } cases[] = {
      {u"plain", u"plain"},
      {u"", u"\"\""},
      {u"a b", u"\"a b\""},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::QuoteWindowsArgument(c.argument), c.quoted);
}

// Joining then splitting gives the arguments back, through the backend's splitter (the real
// CommandLineToArgvW on Windows).
TEST(JoinWindowsCommandLine, RoundTripsThroughTheSplitter) {
  // A fixed seed keeps all 3000 rounds reproducible; the alphabet holds blank, tab, quote and
  // backslash, the units that drive quoting, beside plain ones.
  std::mt19937 random(42);
  const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'=', u'-', u'x'};
  for (int round = 0; round < 3000; ++round) {
    Args arguments{u"prog"};
    // One to four arguments follow "prog", each 0 to 6 units long, so empty arguments occur.
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      std::u16string argument;
      const int length = static_cast<int>(random() % 7);
      for (int k = 0; k < length; ++k) argument.push_back(alphabet[random() % 8]);
      arguments.push_back(argument);
    }
    const auto line = os::JoinWindowsCommandLine(arguments);
    // Both splitters must return the exact list, program name included; ASSERT stops at the first
    // bad round so its line is the one reported.
    ASSERT_EQ(os::SplitWindowsCommandLine(line), arguments);
    ASSERT_EQ(os::CommandLineToArgv(line), arguments);
  }
}

// Random lines, not just well-formed ones: the portable splitter must match the backend.
TEST(SplitWindowsCommandLine, AgreesWithTheBackendOnRandomLines) {
  // Each line starts with "p" so the program name is never empty, then up to 11 random units that
  // can leave quotes unbalanced or end in a backslash.
  std::mt19937 random(7);
  const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'b'};
  for (int round = 0; round < 5000; ++round) {
    std::u16string line = u"p";
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) line.push_back(alphabet[random() % 6]);
    // No expected value here: the two splitters only have to agree with each other.
    ASSERT_EQ(os::SplitWindowsCommandLine(line), os::CommandLineToArgv(line))
        << std::string(line.begin(), line.end());
  }
}

// The tail after k arguments, split again behind a program name, is the split's own tail: on
// the table's lines and on random ones, after every count of arguments.
TEST(WindowsCommandLineTail, LeavesExactlyTheArgumentsNotSkipped) {
  // The lines tested are every table row plus 2000 seeded random ones built like those in the test
  // above.
  std::mt19937 random(11);
  const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'b'};
  std::vector<std::u16string> lines;
  for (const auto& c : kSplitCases) lines.push_back(c.line);
  for (int round = 0; round < 2000; ++round) {
    std::u16string line = u"p";
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) line.push_back(alphabet[random() % 6]);
    lines.push_back(line);
  }
  for (const auto& line : lines) {
    const Args all = os::SplitWindowsCommandLine(line);
    // skipped runs to one past the argument count; std::min clamps the expectation to empty there.
    // Example: "p a b" splits to 3 arguments, so skipped 4 expects nothing after "p".
    for (std::size_t skipped = 1; skipped <= all.size() + 1; ++skipped) {
      const std::u16string_view tail = os::WindowsCommandLineTail(line, skipped);
      // Putting "p " first moves the tail into argument position, so it is split by the argument
      // rules rather than the program-name rules; the erase drops that "p".
      Args rest = os::SplitWindowsCommandLine(u"p " + std::u16string(tail));
      rest.erase(rest.begin());
      const Args expected(all.begin() + std::min(skipped, all.size()), all.end());
      ASSERT_EQ(rest, expected) << std::string(line.begin(), line.end()) << " after " << skipped;
      // Blanks that separated the skipped arguments from the rest are consumed, so a tail never
      // begins with a space or tab.
      ASSERT_TRUE(tail.empty() || (tail.front() != u' ' && tail.front() != u'\t'));
    }
  }
}

TEST(WindowsCommandLineTail, KeepsTheRawTextOfTheRest) {
  // What the shell wrote after the handler's option, quotes and backslashes untouched.
  EXPECT_EQ(os::WindowsCommandLineTail(u"\"C:\\a b\\l.exe\" --shell-url \"v://x\" --y \"..\"", 2),
            u"\"v://x\" --y \"..\"");
  // Two spaces and a tab before the second argument are dropped, and its unterminated quote with
  // trailing backslash is returned as raw text.
  EXPECT_EQ(os::WindowsCommandLineTail(u"l.exe  --o\t \"v://a\\\"", 2), u"\"v://a\\\"");
  // Skipping every argument leaves an empty tail, not an error.
  EXPECT_EQ(os::WindowsCommandLineTail(u"l.exe --o", 2), u"");
  // Skipping none returns the whole line unchanged, program name included.
  EXPECT_EQ(os::WindowsCommandLineTail(u"l.exe --o", 0), u"l.exe --o");
}

}  // namespace
