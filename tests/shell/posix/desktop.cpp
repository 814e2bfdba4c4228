// Linux: the XDG folders of a user of its own, and the two openers a desktop uses, xdg-open and
// gio. xdg-open without a desktop environment takes its generic path, which asks the MIME
// defaults only when a display is named; DISPLAY is set for that and nothing connects to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop.h"
#include "os/text.h"

namespace shell_test {
namespace {

// Converts through os::Utf16ToUtf8, so the folder paths handed to std::filesystem are UTF-8 byte
// strings.
std::string Narrow(const std::u16string& text) {
  return os::Utf16ToUtf8(text);
}

// Splits PATH on ':' and returns the first folder/name that exists. Empty entries are skipped
// rather than read as the current folder. An unset PATH or no hit gives an empty string, which
// Open treats as "not installed". For example, PATH "/usr/bin::/bin" with "gio" tries
// /usr/bin/gio, skips the empty entry, then tries /bin/gio.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  return {};
}

}  // namespace

// Both folders must exist up front: Snapshot walks data with recursive_directory_iterator, which
// throws on a missing folder, and SeedForeignDefaults writes mimeapps.list into config without
// creating it.
Desktop::Desktop() {
  std::filesystem::create_directories(Narrow(home_.path()) + "/data");
  std::filesystem::create_directories(Narrow(home_.path()) + "/config");
}

Desktop::~Desktop() = default;

// Points every XDG lookup and HOME into the test's private folder, so the register tool and both
// openers read and write only there. The desktop variables are set empty so that no desktop
// environment is detected.
os::ChildProcess::Environment Desktop::Environment() const {
  return {{u"XDG_DATA_HOME", home_.path() + u"/data"},
          {u"XDG_CONFIG_HOME", home_.path() + u"/config"},
          {u"HOME", home_.path()},
          {u"DISPLAY", u":velmora-test-unused"},
          {u"XDG_CURRENT_DESKTOP", u""},
          {u"DESKTOP_SESSION", u""},
          {u"BROWSER", u""}};
}

// No extra option here: where the registrations go is decided by the XDG folders in Environment.
std::vector<std::u16string> Desktop::ShellRegistration(const std::u16string& command) const {
  return {command};
}

// Every file below the data folder and mimeapps.list, with its bytes.
std::string Desktop::Snapshot() const {
  std::ostringstream out;
  const std::filesystem::path data = Narrow(home_.path()) + "/data";
  std::vector<std::filesystem::path> paths;
  // The iterator's order is unspecified. The paths are sorted below so that equal trees give equal
  // text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    // Folders get a header line too, so an empty folder left behind by an uninstall still shows as
    // a difference.
    out << "== " << path.lexically_relative(data).string() << "\n";
    if (std::filesystem::is_regular_file(path)) {
      out << test_support::ReadFileBytes(os::Utf8ToUtf16(path.string()));
    }
  }
  // Only mimeapps.list is taken from config. "missing" keeps an absent file apart from an empty
  // one that a tool might leave where there was none.
  const std::string mimeapps = Narrow(home_.path()) + "/config/mimeapps.list";
  out << "== mimeapps.list "
      << (std::filesystem::exists(mimeapps)
              ? "\n" + test_support::ReadFileBytes(os::Utf8ToUtf16(mimeapps))
              : "missing");
  return out.str();
}

// Truncates any existing mimeapps.list. The text/plain lines do not concern the launcher's types,
// so a registration that rewrites the file must carry them through unchanged for the before/after
// snapshots to match.
void Desktop::SeedForeignDefaults() {
  const std::string home = Narrow(home_.path());
  std::filesystem::create_directories(home + "/data/applications");
  std::ofstream(home + "/data/applications/other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/velmora;application/vnd.android.package-archive;\n";
  std::ofstream(home + "/config/mimeapps.list")
      << "[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/velmora=other.desktop\ntext/plain=other.desktop\n"
         "application/vnd.android.package-archive=other.desktop\n";
}

// These are labels, not program names: Open maps "gio open" to the gio program with an open
// subcommand.
std::vector<std::string> Desktop::Openers() const {
  return {"xdg-open", "gio open"};
}

// The target travels as a single argument with no shell quoting, so quotes and blanks in a link
// reach the opener as they are.
bool Desktop::Open(const std::string& opener, const std::u16string& target) const {
  std::vector<std::u16string> arguments{target};
  std::string program = OnPath(opener == "xdg-open" ? "xdg-open" : "gio");
  if (opener == "gio open") arguments.insert(arguments.begin(), u"open");
  if (program.empty()) {
    ADD_FAILURE() << opener << " is not installed";
    return false;
  }
  auto child = os::ChildProcess::Spawn(os::Utf8ToUtf16(program), arguments, Environment());
  if (!child) return false;
  // A timeout leaves code empty; the child is then killed and the comparison with 0 is false.
  const auto code = child->Wait(60'000);
  if (!code) child->Kill();
  return code == 0u;
}

bool Desktop::HasFileMenuVerbs() const {
  return false;
}

// Ignores both arguments; the shared test skips itself when HasFileMenuVerbs is false.
bool Desktop::RunFileMenuVerb(const std::u16string&, const std::u16string&) const {
  return false;
}

}  // namespace shell_test
