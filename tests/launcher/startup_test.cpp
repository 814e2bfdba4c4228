// Start-up of the real launcher program: exit code, log and the removal of its Image File
// Execution Options entry.
#include <gtest/gtest.h>

#include "base/registry.h"
#include "os/paths.h"
#include "registry_sandbox.h"
#include "test_support.h"

namespace {

// Evaluated once during static initialisation, before any test body runs; the result is not read
// anywhere in this file.
const bool kSandbox = test_support::UseRegistrySandbox();

constexpr std::u16string_view kIfeoEntry =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
    u"Options\\VelmoraLauncher.exe";

TEST(Startup, RemovesItsIfeoEntryAndLogsTheCommandLine) {
  // A value in a subkey gives the entry a nested tree, so the check at the end needs the launcher
  // to remove the whole tree and not just an empty key.
  ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, std::u16string(kIfeoEntry) + u"\\Nested",
                                  u"VelmoraTestMarker", u"1"));
  test_support::TempFolder temp;
  auto launcher =
      os::ChildProcess::Spawn(test_support::LauncherExecutable(), {u"--velmora-startup-test"},
                              test_support::ScopedTempEnvironment::For(temp.path()));
  ASSERT_TRUE(launcher.has_value());
  // The wait has no timeout, so a launcher that never exits hangs the test instead of failing it.
  EXPECT_EQ(launcher->Wait(os::ChildProcess::kInfinite), 0u);

  // Opening the entry itself, and not only its Nested subkey, must fail with file not found.
  EXPECT_EQ(os::RegistryKey::Open(kHkeyLocalMachine, kIfeoEntry, os::kKeyRead).error,
            os::kErrorFileNotFound);
  // The log is read from under the temporary folder that the child's environment was pointed at.
  const std::string log = test_support::ReadFileBytes(os::PathJoin(
      os::PathJoin(os::PathJoin(temp.path(), u"Quorlen"), u"Velmora"), u"launcher.log"));
  // The start and end markers show that one run opened and closed the log; the argument check ties
  // the command-line entry to this launch.
  EXPECT_NE(log.find("log start"), std::string::npos) << log;
  EXPECT_NE(log.find("[Initialize]: [Cmd]:"), std::string::npos) << log;
  EXPECT_NE(log.find("--velmora-startup-test"), std::string::npos) << log;
  EXPECT_NE(log.find("log end"), std::string::npos) << log;
}

}  // namespace
