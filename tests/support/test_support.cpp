/*
 * Implements re-running the test program as a child process, plus helpers for temporary folders,
 * environment variables, unique names and paths to the built tools. Child modes are registered
 * into a map during static initialization. SpawnChild starts this same executable with a flag
 * naming the mode. In the child, main calls RunChildIfRequested, which finds the mode in the map
 * and runs it instead of the tests. TempFolder and FolderEnvironment give each run and test a
 * private folder that is removed afterwards.
 */
#include "test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "os/paths.h"
#include "os/process_info.h"
#include "os/text.h"

namespace test_support {
namespace {

// Function-local static, so ChildRegistration objects built during static initialization in other
// files always find the map already constructed.
std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}

constexpr std::string_view kChildFlag = "--velmora-child=";

}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildMain main) {
  // A duplicate name replaces the function registered earlier.
  Children()[name] = main;
}

std::optional<os::ChildProcess> SpawnChild(const std::string& name,
                                           const std::vector<std::string>& arguments,
                                           const os::ChildProcess::Environment& environment) {
  // The flag and the name form one argument, e.g. "--velmora-child=check_segment", and the
  // caller's arguments follow it in order.
  std::vector<std::u16string> wide{os::Utf8ToUtf16(std::string(kChildFlag) + name)};
  for (const auto& argument : arguments) wide.push_back(os::Utf8ToUtf16(argument));
  return os::ChildProcess::Spawn(os::ModulePath(), wide, environment);
}

std::optional<int> RunChildIfRequested(int argc, char** argv) {
  // A shorter argv[1] gives a shorter view, so the comparison fails and no out-of-range read
  // happens.
  if (argc < 2 || std::string_view(argv[1]).substr(0, kChildFlag.size()) != kChildFlag) {
    return std::nullopt;
  }
  const std::string name(std::string_view(argv[1]).substr(kChildFlag.size()));
  const auto found = Children().find(name);
  // A flagged run that names no registered mode exits with 99 instead of running the tests.
  if (found == Children().end()) return 99;
  // argv + 2 skips the program path and the flag.
  return found->second(std::vector<std::string>(argv + 2, argv + argc));
}

TempFolder::TempFolder() {
  // The process id keeps parallel processes apart and the counter keeps folders within one process
  // apart, e.g. velmora-test-4242-0, then -1.
  static std::atomic<int> counter{0};
  path_ = os::PathJoin(os::TempFolder(),
                       os::Utf8ToUtf16("velmora-test-" + std::to_string(os::CurrentProcessId()) +
                                       "-" + std::to_string(counter++)));
  // Clears anything left behind by an earlier process that had the same id.
  os::RemoveAll(path_);
  os::CreateDirectories(path_);
}

TempFolder::~TempFolder() {
  os::RemoveAll(path_);
}

std::string TempFolder::narrow() const {
  return os::Utf16ToUtf8(path_);
}

void FolderEnvironment::SetUp() {
  folder_ = std::make_unique<TempFolder>();
  os::SetEnv(variable_,
             subfolder_.empty() ? folder_->path() : os::PathJoin(folder_->path(), subfolder_));
}

void FolderEnvironment::TearDown() {
  // The variable is set to empty rather than removed, and this happens before the folder is
  // deleted.
  os::SetEnv(variable_, u"");
  folder_.reset();
}

ScopedTempEnvironment::ScopedTempEnvironment(const std::u16string& folder) {
  for (const auto& [name, value] : For(folder)) {
    // Records nullopt for a variable that was unset.
    saved_.emplace_back(name, os::GetEnv(name));
    os::SetEnv(name, value);
  }
}

ScopedTempEnvironment::~ScopedTempEnvironment() {
  // A variable that was unset before is restored as an empty value, not removed.
  for (const auto& [name, value] : saved_) os::SetEnv(name, value.value_or(u""));
}

os::ChildProcess::Environment ScopedTempEnvironment::For(const std::u16string& folder) {
  return {{u"TMPDIR", folder}, {u"TMP", folder}, {u"TEMP", folder}};
}

std::string ReadFileBytes(const std::u16string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(os::CurrentProcessId()) + "-" + std::to_string(counter++);
}

std::u16string ToolPath(const std::u16string& file_name) {
  const std::filesystem::path tests_folder = std::filesystem::path(os::ModulePath()).parent_path();
  // For a test program at root/tests/x.exe, this gives root/bin/<file_name>.
  return (tests_folder.parent_path() / "bin" / std::filesystem::path(file_name)).u16string();
}

std::u16string LauncherExecutable() {
  return ToolPath(u"VelmoraLauncher.exe");
}

}  // namespace test_support
