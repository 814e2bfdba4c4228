#pragma once

#include <string>
#include <vector>

#include "os/child_process.h"
#include "test_support.h"

namespace shell_test {

// The user's desktop as the system's shell sees it when it looks for the handler of a link or a
// file: on Linux private XDG folders (data, config) for the test; on Windows the registry of the
// Wine prefix, whose classes are the user's and the machine's.
class Desktop {
 public:
  Desktop();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // For the register tool, the openers and what they start.
  os::ChildProcess::Environment Environment() const;
  // The register tool's arguments for registrations that this system's shell reads.
  std::vector<std::u16string> ShellRegistration(const std::u16string& command) const;
  // What any registration may touch, as text to compare before and after.
  std::string Snapshot() const;
  // Another program's defaults for links and packages, there before the launcher's.
  void SeedForeignDefaults();
  // The ways a user's click reaches the handler here.
  std::vector<std::string> Openers() const;
  // Opens a link or a file with one of them and waits for the opener; false when it failed.
  bool Open(const std::string& opener, const std::u16string& target) const;
  // Runs a verb of the file menu that every file has (class "*") on a file, as the shell does for
  // Explorer; false when it failed. Linux desktops have no such menu in common: never called there.
  bool HasFileMenuVerbs() const;
  bool RunFileMenuVerb(const std::u16string& verb, const std::u16string& file) const;
  // A folder of the test's own for files to open.
  const std::u16string& Folder() const { return files_.path(); }

 private:
  test_support::TempFolder home_;
  test_support::TempFolder files_;
  std::vector<std::u16string> seeded_;
};

}  // namespace shell_test
