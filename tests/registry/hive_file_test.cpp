// The hive files of the Linux registry: concurrent writers, readers during writes, damaged files
// and permissions. Real processes throughout.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "base/registry.h"
#include "os/reg_hive.h"
#include "os/text.h"
#include "registry_sandbox.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 8;
// Every write rereads and rewrites the whole hive, so the work grows with the square of the
// values; sanitizer builds, many times slower, run the same contention on fewer values.
#ifdef VELMORA_HIVE_STRESS_VALUES
constexpr int kValuesPerWriter = VELMORA_HIVE_STRESS_VALUES;
#else
constexpr int kValuesPerWriter = 200;
#endif
constexpr std::u16string_view kStressKey = u"SOFTWARE\\VelmoraTest\\Stress";

std::u16string ValueName(int writer, int index) {
  return os::Utf8ToUtf16("w" + std::to_string(writer) + "-" + std::to_string(index));
}

VELMORA_TEST_CHILD(hive_writer) {
  const int writer = std::stoi(arguments.at(0));
  for (int i = 0; i < kValuesPerWriter; ++i) {
    if (!RegistryWriteQword(kHkeyCurrentUser, kStressKey, ValueName(writer, i),
                            static_cast<std::uint64_t>(writer) * 1000 + i)) {
      return 1;
    }
  }
  return 0;
}

// Checks what a standard user may do: runs as "nobody" when started as root. The hive folder,
// argument 0, is reached from the working directory that root entered, so whatever the folders
// above it allow others does not matter.
VELMORA_TEST_CHILD(machine_hive_as_user) {
  if (::chdir(arguments.at(0).c_str()) != 0) return 9;
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u".");
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
  if (RegistryReadString(kHkeyLocalMachine, u"SOFTWARE\\Quorlen\\Velmora", u"InstallPath", u"") !=
      u"/opt/Quorlen/Velmora") {
    return 11;
  }
  if (os::RegistryKey::Open(kHkeyLocalMachine, u"SOFTWARE\\Quorlen\\Velmora", os::kKeyWrite)
          .error != os::kErrorAccessDenied) {
    return 12;
  }
  if (os::RegistryKey::Create(kHkeyLocalMachine, u"SOFTWARE\\Other", os::kKeyWrite).error !=
      os::kErrorAccessDenied) {
    return 13;
  }
  if (RegistryWriteString(kHkeyLocalMachine, u"SOFTWARE\\Quorlen\\Velmora", u"InstallPath",
                          u"/x")) {
    return 14;
  }
  if (RegistryDeleteKeyTree(u"SOFTWARE\\Quorlen")) return 15;
  return 0;
}

// A user's values that the process may read but not change: deleting them fails, and saying so
// is the only way a caller learns that stored statistics were not taken away. Argument 0 as
// above; exit code 0 when every expectation held.
VELMORA_TEST_CHILD(read_only_user_hive) {
  if (::chdir(arguments.at(0).c_str()) != 0) return 9;
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u".");
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
  if (RegistryReadString(kHkeyCurrentUser, u"Key", u"Send", u"") != u"[1]") return 11;
  if (RegistryDeleteValues(u"Key", {u"Send"})) return 12;
  // Nothing to delete is no failure, writable or not.
  if (!RegistryDeleteValues(u"Key\\Missing", {u"Send"})) return 13;
  return 0;
}

std::string UserHive(const test_support::TempFolder& folder) {
  return folder.narrow() + "/user.reg";
}

// A fresh folder in memory where there is one: what the stress test checks is locking and
// renaming, not how fast the disk flushes, and 1,600 flushes to disk take seconds.
class MemoryFolder {
 public:
  MemoryFolder() {
    if (::access("/dev/shm", W_OK) == 0) {
      path_ = "/dev/shm/" + test_support::UniqueName("velmora-hive");
      fs::create_directory(path_);
    } else {
      fallback_.emplace();
      path_ = fallback_->narrow();
    }
  }
  ~MemoryFolder() {
    if (!fallback_) fs::remove_all(path_);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;
  std::u16string path() const { return os::Utf8ToUtf16(path_); }
  std::string narrow() const { return path_; }

 private:
  std::string path_;
  std::optional<test_support::TempFolder> fallback_;
};

TEST(HiveFile, ConcurrentWritersLoseNothingAndReadersNeverSeeATornFile) {
  MemoryFolder folder;
  const os::ChildProcess::Environment environment{{u"VELMORA_REGISTRY_DIR", folder.path()}};
  std::vector<os::ChildProcess> writers;
  for (int i = 0; i < kWriters; ++i) {
    auto child = test_support::SpawnChild("hive_writer", {std::to_string(i)}, environment);
    ASSERT_TRUE(child.has_value());
    writers.push_back(std::move(*child));
  }

  // Read the file each time a writer renames a new version into place (several renames that
  // happen while a read is going on make one read): every version must parse, and the number of
  // values never goes down.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.narrow().c_str(), IN_MOVED_TO), 0);
  int reads = 0;
  std::size_t last_count = 0;
  bool running = true;
  while (running) {
    running = false;
    for (auto& writer : writers) running |= !writer.Wait(0).has_value();
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, running ? 100 : 0) <= 0) continue;
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    const auto hive = os::ParseRegText(
        test_support::ReadFileBytes(os::Utf8ToUtf16(folder.narrow() + "/user.reg")),
        u"HKEY_CURRENT_USER");
    ASSERT_TRUE(hive.has_value()) << "torn hive after " << reads << " reads";
    const auto* key = hive->Find(kStressKey);
    const std::size_t count = key == nullptr ? 0 : key->values.size();
    ASSERT_GE(count, last_count);
    last_count = count;
    ++reads;
  }
  ::close(watch);
  for (auto& writer : writers) EXPECT_EQ(writer.Wait(os::ChildProcess::kInfinite), 0u);
  EXPECT_GT(reads, 1);

  // Every value of every writer is there with its data.
  const auto hive =
      os::ParseRegText(test_support::ReadFileBytes(os::Utf8ToUtf16(folder.narrow() + "/user.reg")),
                       u"HKEY_CURRENT_USER");
  ASSERT_TRUE(hive.has_value());
  const auto* key = hive->Find(kStressKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->values.size(), static_cast<std::size_t>(kWriters * kValuesPerWriter));
  int found = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      const os::RegValue* value = os::RegHive::FindValue(*key, ValueName(w, i));
      const std::uint64_t expected = static_cast<std::uint64_t>(w) * 1000 + i;
      found += value != nullptr && value->type == os::kRegQword && value->data.size() == 8 &&
               std::equal(value->data.begin(), value->data.end(),
                          reinterpret_cast<const std::uint8_t*>(&expected));
    }
  }
  EXPECT_EQ(found, kWriters * kValuesPerWriter);
  // And the registry functions read them back.
  os::SetEnv(u"VELMORA_REGISTRY_DIR", folder.path());
  EXPECT_EQ(RegistryReadQword(kHkeyCurrentUser, kStressKey,
                              ValueName(kWriters - 1, kValuesPerWriter - 1)),
            static_cast<std::uint64_t>(kWriters - 1) * 1000 + kValuesPerWriter - 1);
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");
  // Nothing is left over beside the hive and its lock.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder.narrow())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"user.reg", "user.reg.lock"}));
}

TEST(HiveFile, UnparsableHiveReadsEmptyAndIsSetAsideByTheNextWrite) {
  test_support::TempFolder folder;
  os::SetEnv(u"VELMORA_REGISTRY_DIR", folder.path());
  const std::string damaged =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Key]\n\"Version\"=\"5.2";
  std::ofstream(UserHive(folder), std::ios::binary) << damaged;

  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, u"Key", u"Version", u"none"), u"none");
  EXPECT_EQ(os::RegistryKey::Open(kHkeyCurrentUser, u"Key", os::kKeyRead).error,
            os::kErrorFileNotFound);
  // Reading and failed lookups leave the file alone.
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(UserHive(folder))), damaged);
  EXPECT_TRUE(RegistryDeleteValues(u"Key", {u"Version"}));
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(UserHive(folder))), damaged);

  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, u"Key", u"Fresh", u"1"));
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, u"Key", u"Fresh", u""), u"1");
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, u"Key", u"Version", u"none"), u"none");
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");

  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(folder.narrow())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("user.reg.unparsable-", 0) == 0) aside.push_back(entry.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(aside[0])), damaged);
}

VELMORA_TEST_CHILD(hive_single_write) {
  return RegistryWriteString(kHkeyCurrentUser, u"Key", os::Utf8ToUtf16(arguments.at(0)),
                             u"from the child")
             ? 0
             : 1;
}

// A transaction holds the hive's lock from its start to its commit and writes the file once: a
// reader meanwhile sees the hive as it was, and a writer in another process waits and loses
// nothing.
TEST(HiveFile, TransactionWritesOnceAndOtherWritersWait) {
  MemoryFolder folder;
  os::SetEnv(u"VELMORA_REGISTRY_DIR", folder.path());
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, u"Key", u"Send", u"[1]"));
  const std::u16string hive = os::Utf8ToUtf16(folder.narrow() + "/user.reg");
  const std::string before = test_support::ReadFileBytes(hive);

  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // Both halves of every rename: the queue merges identical events only when they are adjacent.
  ASSERT_GE(::inotify_add_watch(watch, folder.narrow().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  std::optional<os::ChildProcess> writer;
  {
    RegistryTransaction transaction(kHkeyCurrentUser);
    ASSERT_TRUE(transaction.active());
    EXPECT_TRUE(RegistryDeleteValues(u"Key", {u"Send"}));
    EXPECT_TRUE(RegistryWriteString(kHkeyCurrentUser, u"Key", u"Send", u"[1,2]"));
    EXPECT_TRUE(RegistryDeleteValues(u"Key", {u"Recv"}));
    EXPECT_TRUE(RegistryWriteString(kHkeyCurrentUser, u"Key", u"Recv", u"[3]"));
    writer = test_support::SpawnChild("hive_single_write", {"Child"},
                                      {{u"VELMORA_REGISTRY_DIR", folder.path()}});
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(test_support::ReadFileBytes(hive), before);
    EXPECT_EQ(transaction.Commit(), os::kErrorSuccess);
  }
  EXPECT_EQ(writer->Wait(os::ChildProcess::kInfinite), 0u);
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");

  // One rename for the transaction's four changes, one for the child's.
  int renames = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      renames += (event->mask & IN_MOVED_TO) != 0 && std::string(event->name) == "user.reg";
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(renames, 2);
  const auto parsed = os::ParseRegText(test_support::ReadFileBytes(hive), u"HKEY_CURRENT_USER");
  ASSERT_TRUE(parsed.has_value());
  const auto* key = parsed->Find(u"Key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->values.size(), 3u);
  for (const char16_t* name : {u"Send", u"Recv", u"Child"}) {
    EXPECT_NE(os::RegHive::FindValue(*key, name), nullptr) << os::Utf16ToUtf8(name);
  }
}

// A user hive with one key 200,000 levels deep, as any program of the user could write it: the
// launcher reads it as empty, completes its run and sets the file aside when it stores its
// statistics.
TEST(HiveFile, HiveBeyondTheWindowsLimitsIsSetAsideAndTheLauncherRuns) {
  test_support::TempFolder folder;
  std::string deep = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER";
  for (int i = 0; i < 200'000; ++i) deep += "\\a";
  deep += "]\n\"Version\"=\"5.2.0.1\"\n";
  std::ofstream(UserHive(folder), std::ios::binary) << deep;

  test_support::TempFolder temp;
  auto environment = test_support::ScopedTempEnvironment::For(temp.path());
  environment.emplace_back(u"VELMORA_REGISTRY_DIR", folder.path());
  auto launcher =
      os::ChildProcess::Spawn(test_support::LauncherExecutable(), {u"--bogus"}, environment);
  ASSERT_TRUE(launcher.has_value());
  EXPECT_EQ(launcher->Wait(60'000), 0u);

  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(folder.narrow())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("user.reg.unparsable-", 0) == 0) aside.push_back(entry.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(aside[0])), deep);
  const auto rewritten = os::ParseRegText(
      test_support::ReadFileBytes(os::Utf8ToUtf16(UserHive(folder))), u"HKEY_CURRENT_USER");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_NE(rewritten->Find(u"SOFTWARE\\Quorlen\\Velmora"), nullptr);
}

TEST(HiveFile, MachineHiveTakesNoChangesFromStandardUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the machine hive";
  // In /tmp itself: root's own temporary folder is closed to the standard user.
  const test_support::ScopedTempEnvironment shared_temp(u"/tmp");
  test_support::TempFolder folder;
  ::chmod(folder.narrow().c_str(), 0755);
  {
    const os::ChildProcess::Environment environment{{u"VELMORA_REGISTRY_DIR", folder.path()}};
    os::SetEnv(u"VELMORA_REGISTRY_DIR", folder.path());
    ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, u"SOFTWARE\\Quorlen\\Velmora",
                                    u"InstallPath", u"/opt/Quorlen/Velmora"));
    os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");
    struct stat status {};
    ASSERT_EQ(::stat((folder.narrow() + "/system.reg").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    auto child = test_support::SpawnChild("machine_hive_as_user", {folder.narrow()}, environment);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  }
}

TEST(HiveFile, DeletingValuesTheProcessMayNotChangeFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the hive a standard user reads";
  const test_support::ScopedTempEnvironment shared_temp(u"/tmp");
  test_support::TempFolder folder;
  ::chmod(folder.narrow().c_str(), 0755);
  os::SetEnv(u"VELMORA_REGISTRY_DIR", folder.path());
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, u"Key", u"Send", u"[1]"));
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");
  ASSERT_EQ(::chmod(UserHive(folder).c_str(), 0644), 0);
  auto child = test_support::SpawnChild("read_only_user_hive", {folder.narrow()});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  os::SetEnv(u"VELMORA_REGISTRY_DIR", folder.path());
  EXPECT_EQ(RegistryReadString(kHkeyCurrentUser, u"Key", u"Send", u""), u"[1]");
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");
}

TEST(HiveFile, DefaultLocationsFollowTheEnvironment) {
  test_support::TempFolder folder;
  const std::u16string config = folder.path() + u"/config";
  const auto saved_config = os::GetEnv(u"XDG_CONFIG_HOME");
  os::SetEnv(u"XDG_CONFIG_HOME", config);
  const auto saved = os::GetEnv(u"VELMORA_REGISTRY_DIR");
  os::SetEnv(u"VELMORA_REGISTRY_DIR", u"");
  const bool written = RegistryWriteString(kHkeyCurrentUser, u"Key", u"Name", u"value");
  os::SetEnv(u"XDG_CONFIG_HOME", saved_config.value_or(u""));
  os::SetEnv(u"VELMORA_REGISTRY_DIR", saved.value_or(u""));
  ASSERT_TRUE(written);
  const std::string hive = folder.narrow() + "/config/velmora/user.reg";
  EXPECT_NE(test_support::ReadFileBytes(os::Utf8ToUtf16(hive)).find("\"Name\"=\"value\""),
            std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(hive.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
