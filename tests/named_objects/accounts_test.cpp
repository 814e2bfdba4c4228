// Linux only, as root: the launcher's files and objects against other local accounts. Children
// drop to other uids (setgid/setuid) and play the victim, the attacker and the peers of a
// service; every test skips, saying so, when the run cannot switch accounts.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "object_test_support.h"
#include "os/named_objects.h"
#include "os/object_names.h"
#include "os/paths.h"
#include "os/text.h"
#include "registry_sandbox.h"
#include "test_support.h"

namespace {

const bool kSandbox = test_support::UseRegistrySandbox();

using os::ObjectSecurity;
using os::WaitStatus;
using test_support::kChildWaitMs;

// Accounts that exist nowhere else on the machine.
constexpr uid_t kVictim = 61'001, kAttacker = 61'002, kThird = 61'003;

std::u16string Wide(const std::string& text) {
  return os::Utf8ToUtf16(text);
}

// For children: become `uid` for good, as a session of that account would be.
bool BecomeAccount(const std::string& uid_text) {
  const auto uid = static_cast<uid_t>(std::stoul(uid_text));
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return false;
  ::unsetenv("XDG_RUNTIME_DIR");  // root's, not ours
  return ::geteuid() == uid;
}

bool MakeFolder(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
}

std::size_t EntriesIn(const std::string& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// A sticky folder of the test (as /tmp and /dev/shm are) that every account may use, and an
// object root below it that nobody has made yet.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: children run as other accounts";
    shared_ = "/dev/shm/" + test_support::UniqueName("velmora-accounts");
    ASSERT_TRUE(MakeFolder(shared_, 01777));
    objects_ = shared_ + "/objects";
    saved_objects_ = os::GetEnv(u"VELMORA_OBJECT_DIR");
    os::SetEnv(u"VELMORA_OBJECT_DIR", Wide(objects_));
  }
  void TearDown() override {
    if (shared_.empty()) return;
    os::SetEnv(u"VELMORA_OBJECT_DIR", saved_objects_.value_or(u""));
    std::error_code ec;
    std::filesystem::remove_all(shared_, ec);
  }

  // Runs child mode `mode` as `uid`; its exit code.
  std::optional<std::uint32_t> RunAs(uid_t uid, const std::string& mode,
                                     std::vector<std::string> arguments,
                                     const os::ChildProcess::Environment& environment = {}) {
    arguments.insert(arguments.begin(), std::to_string(uid));
    auto child = test_support::SpawnChild(mode, arguments, environment);
    if (!child) return std::nullopt;
    return child->Wait(kChildWaitMs);
  }
  // Starts child mode `mode` as `uid` and waits for it to set the Global ready event it gets
  // as its second argument (a session event of root's would be closed to it).
  test_support::StartedChild StartAs(uid_t uid, const std::string& mode,
                                     std::vector<std::string> arguments) {
    const std::string ready_name = "Global\\" + test_support::UniqueName("ready");
    auto ready = os::NamedEvent::Create(Wide(ready_name), false, false, ObjectSecurity::kOpenToAll);
    arguments.insert(arguments.begin(), {std::to_string(uid), ready_name});
    test_support::StartedChild started;
    auto child = test_support::SpawnChild(mode, arguments);
    if (!ready.ok() || !child) return started;
    started.process = std::move(*child);
    started.ready = ready.object.Wait(kChildWaitMs).signaled();
    return started;
  }
  // The object root and its global folder as a service running as root makes them.
  void MakeObjectFolders() {
    ASSERT_TRUE(MakeFolder(objects_, 01777));
    ASSERT_TRUE(MakeFolder(objects_ + "/global", 01777));
  }

  std::string shared_, objects_;
  std::optional<std::u16string> saved_objects_;
};

// --- 1: the log folder -----------------------------------------------------------------------

// <uid> <temp folder, or "" for none>: what a launcher run of that account logs.
VELMORA_TEST_CHILD(log_as) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  if (arguments.at(1).empty()) ::unsetenv("TMPDIR");
  Logger& logger = Logger::Instance();
  logger.Open("launcher", std::ios_base::app);
  LOG("Cmd: velmora://client/open?x=;touch pwned");
  logger.Close();
  return 0;
}

// <uid> <temp folder> <target>: shared log folders, their log file a link to <target>.
VELMORA_TEST_CHILD(plant_log_folders) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const std::string temp = arguments.at(1);
  if (::mkdir(temp.c_str(), 0777) == 0 && ::chmod(temp.c_str(), 0777) != 0) return 1;
  for (const std::string& folder : {temp + "/Quorlen", temp + "/Quorlen/Velmora"}) {
    if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0) return 1;
  }
  return ::symlink(arguments.at(2).c_str(), (temp + "/Quorlen/Velmora/launcher.log").c_str()) == 0
             ? 0
             : 2;
}

TEST_F(Accounts, LogFoldersAnotherAccountMadeAreRefusedAndTheRunGoesOn) {
  // The victim's own file, which a followed link would have the log appended to.
  const std::string home = shared_ + "/home-victim";
  ASSERT_TRUE(MakeFolder(home, 0755));
  const std::string bashrc = home + "/.bashrc";
  std::ofstream(bashrc) << "export PATH\n";
  ASSERT_EQ(::chown(home.c_str(), kVictim, kVictim), 0);
  ASSERT_EQ(::chown(bashrc.c_str(), kVictim, kVictim), 0);

  // The victim's temporary folder: a shared one named by TMPDIR, or (none set) its own folder
  // in /tmp, which the attacker made first.
  const std::string own_temp = "/tmp/velmora-" + std::to_string(kVictim);
  ASSERT_TRUE(MakeFolder(shared_ + "/tmp", 01777));
  std::filesystem::remove_all(own_temp);
  struct Case {
    const char* what;
    std::string planted_in;  // where the attacker makes the folders
    std::string tmpdir;      // the victim's TMPDIR, "" for none
  };
  for (const Case& c : {Case{"shared TMPDIR", shared_ + "/tmp", shared_ + "/tmp"},
                        Case{"no TMPDIR", own_temp, ""}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunAs(kAttacker, "plant_log_folders", {c.planted_in, bashrc}), 0u);
    EXPECT_EQ(RunAs(kVictim, "log_as", {c.tmpdir}, {{u"TMPDIR", Wide(c.tmpdir)}}), 0u)
        << "refused means no log, not a failed run";
    EXPECT_EQ(test_support::ReadFileBytes(Wide(bashrc)), "export PATH\n");
    std::filesystem::remove_all(c.planted_in == own_temp ? own_temp : c.planted_in + "/Quorlen");
  }

  // Unopposed, the victim gets its own private folders and its log.
  ASSERT_EQ(RunAs(kVictim, "log_as", {""}, {{u"TMPDIR", u""}}), 0u);
  struct stat status {};
  ASSERT_EQ(::lstat((own_temp + "/Quorlen/Velmora").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kVictim);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_NE(test_support::ReadFileBytes(Wide(own_temp + "/Quorlen/Velmora/launcher.log"))
                .find("touch pwned"),
            std::string::npos);
  std::filesystem::remove_all(own_temp);
}

// --- 2: the mutex page -----------------------------------------------------------------------

// <uid> <ready> <name> <release event>: takes the Global mutex, then releases it once the event
// is set; 0 when the release succeeded.
VELMORA_TEST_CHILD(hold_global_mutex) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  auto mutex = os::NamedMutex::Create(Wide(arguments.at(2)), true, ObjectSecurity::kOpenToAll);
  auto release = os::NamedEvent::Open(Wide(arguments.at(3)));
  if (!mutex.ok() || mutex.existed() || !release.ok()) return 1;
  if (!test_support::SetReady(arguments.at(1))) return 2;
  if (!release.object.Wait(kChildWaitMs).signaled()) return 3;
  return mutex.object.Release() == os::kErrorSuccess ? 0 : 4;
}

// <uid> <file>: fills an object file with bytes of its own choosing.
VELMORA_TEST_CHILD(scribble) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const int fd = ::open(arguments.at(1).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::array<unsigned char, 4096> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == 4096;
  ::close(fd);
  return written ? 0 : 2;
}

TEST_F(Accounts, AnotherAccountWritingAMutexPageNeitherTakesItNorCrashesItsOwner) {
  const std::string name = "Global\\" + test_support::UniqueName("owned");
  const std::string release_name = "Global\\" + test_support::UniqueName("release");
  MakeObjectFolders();
  auto release =
      os::NamedEvent::Create(Wide(release_name), true, false, ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(release.ok());
  auto owner = StartAs(kVictim, "hold_global_mutex", {name, release_name});
  ASSERT_TRUE(owner.ready);
  const std::string file =
      objects_ + "/global/" + os::LocateObject(os::ObjectKind::kMutex, Wide(name)).file_name;
  ASSERT_EQ(RunAs(kAttacker, "scribble", {file}), 0u);

  auto mutex = os::NamedMutex::Open(Wide(name));
  ASSERT_TRUE(mutex.ok());
  EXPECT_EQ(mutex.object.Wait(0).status, WaitStatus::kTimeout) << "still the victim's";
  ASSERT_EQ(release.object.Set(), os::kErrorSuccess);
  EXPECT_EQ(owner.process.Wait(kChildWaitMs), 0u) << "released, no crash";
  EXPECT_EQ(mutex.object.Wait(kChildWaitMs).status, WaitStatus::kSignaled);
  EXPECT_EQ(mutex.object.Release(), os::kErrorSuccess);
}

// --- 3: folders made by another account ------------------------------------------------------

// <uid> <object name>: the error of creating an event of that name.
VELMORA_TEST_CHILD(create_event_as) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const auto created =
      os::NamedEvent::Create(Wide(arguments.at(1)), true, false, ObjectSecurity::kOpenToAll);
  return static_cast<int>(created.error);
}

// <uid> <how> <object root> <victim uid>: prepares folders the victim would use.
VELMORA_TEST_CHILD(plant_object_folders) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const std::string how = arguments.at(1), root = arguments.at(2);
  if (how == "root") return MakeFolder(root, 01777) ? 0 : 1;
  if (how == "global") return MakeFolder(root + "/global", 01777) ? 0 : 1;
  if (how == "local") return MakeFolder(root + "/local-" + arguments.at(3), 0777) ? 0 : 1;
  if (how == "global link") {
    return MakeFolder(root + "/mine", 0777) &&
                   ::symlink((root + "/mine").c_str(), (root + "/global").c_str()) == 0
               ? 0
               : 1;
  }
  return 2;
}

TEST_F(Accounts, ObjectFoldersAnotherAccountMadeAreRefusedAndLeftEmpty) {
  struct Case {
    const char* planted;  // by the attacker
    bool root_by_root;    // the object root made beforehand by root (as a service would)
    const char* name;     // what the victim creates
    const char* watched;  // below the root: the folder that must stay empty
  };
  const Case cases[] = {
      {"root", false, "Global\\x", ""},
      {"root", false, "Local\\x", ""},
      {"global", true, "Global\\x", "/global"},
      {"global link", true, "Global\\x", "/mine"},
      {"local", true, "Local\\x", "/local-61001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.planted) + " / " + c.name);
    std::filesystem::remove_all(objects_);
    if (c.root_by_root) {
      ASSERT_TRUE(MakeFolder(objects_, 01777));
    }
    ASSERT_EQ(
        RunAs(kAttacker, "plant_object_folders", {c.planted, objects_, std::to_string(kVictim)}),
        0u);
    const std::size_t before = EntriesIn(objects_ + c.watched);
    EXPECT_EQ(RunAs(kVictim, "create_event_as", {c.name}), os::kErrorAccessDenied);
    EXPECT_EQ(EntriesIn(objects_ + c.watched), before) << "nothing of the victim's inside";
  }
  // A root folder that is not sticky lets anyone move others' entries: refused as well.
  std::filesystem::remove_all(objects_);
  ASSERT_TRUE(MakeFolder(objects_, 0777));
  EXPECT_EQ(RunAs(kVictim, "create_event_as", {"Global\\x"}), os::kErrorAccessDenied);

  // Unopposed, the victim's session folder is its own and closed to others.
  std::filesystem::remove_all(objects_);
  ASSERT_TRUE(MakeFolder(objects_, 01777));
  EXPECT_EQ(RunAs(kVictim, "create_event_as", {"Local\\x"}), os::kErrorSuccess);
  struct stat status {};
  ASSERT_EQ(::lstat((objects_ + "/local-61001").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kVictim);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// --- 5: Global objects shared between accounts -----------------------------------------------

// <uid> <ready> <base>: makes the Global objects, marks the mapping, takes the mutex, parks.
VELMORA_TEST_CHILD(hold_then_die) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const std::string& base = arguments.at(2);
  const auto sec = ObjectSecurity::kOpenToAll;
  auto mutex = os::NamedMutex::Create(Wide(base + ".mutex"), true, sec);
  auto semaphore = os::NamedSemaphore::Create(Wide(base + ".sem"), 0, 4, sec);
  auto event = os::NamedEvent::Create(Wide(base + ".event"), true, true, sec);
  auto mapping = os::FileMapping::Create(Wide(base + ".shm"), 64, sec);
  if (!mutex.ok() || !semaphore.ok() || !event.ok() || !mapping.ok()) return 1;
  auto view = os::MappedView::Map(mapping.object);
  if (!view.ok()) return 2;
  std::memset(view.object.data(), 0x77, 64);
  if (!test_support::SetReady(arguments.at(1))) return 3;
  test_support::Park();
}

// <uid> <ready> <base>: makes the objects (fresh, whatever another account left), marks the
// mapping with its uid, then waits for a visitor's set and post. 0 when all of that held.
VELMORA_TEST_CHILD(serve) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const std::string& base = arguments.at(2);
  const auto sec = ObjectSecurity::kOpenToAll;
  auto mutex = os::NamedMutex::Create(Wide(base + ".mutex"), false, sec);
  auto semaphore = os::NamedSemaphore::Create(Wide(base + ".sem"), 0, 4, sec);
  auto event = os::NamedEvent::Create(Wide(base + ".event"), true, false, sec);
  auto mapping = os::FileMapping::Create(Wide(base + ".shm"), 64, sec);
  if (!mutex.ok() || !semaphore.ok() || !event.ok() || !mapping.ok()) return 10;
  if (mutex.existed() || semaphore.existed() || event.existed() || mapping.existed()) return 11;
  auto view = os::MappedView::Map(mapping.object);
  if (!view.ok()) return 12;
  auto* words = static_cast<std::uint32_t*>(view.object.data());
  if (words[0] != 0) return 13;  // fresh content, not the dead holder's
  if (mutex.object.Wait(0).status != WaitStatus::kSignaled) return 14;  // not abandoned
  if (mutex.object.Release() != os::kErrorSuccess) return 15;
  if (event.object.Wait(0).status != WaitStatus::kTimeout) return 16;
  words[0] = ::geteuid();
  if (!test_support::SetReady(arguments.at(1))) return 17;
  if (!event.object.Wait(kChildWaitMs).signaled()) return 18;
  return semaphore.object.Wait(0).signaled() ? 0 : 19;
}

// <uid> <base> <server uid>: opens the objects of the server, checks its mark, posts and sets.
VELMORA_TEST_CHILD(visit) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const std::string& base = arguments.at(1);
  const auto sec = ObjectSecurity::kOpenToAll;
  auto mutex = os::NamedMutex::Create(Wide(base + ".mutex"), false, sec);
  auto semaphore = os::NamedSemaphore::Create(Wide(base + ".sem"), 0, 4, sec);
  auto event = os::NamedEvent::Open(Wide(base + ".event"));
  auto mapping = os::FileMapping::Open(Wide(base + ".shm"));
  if (!mutex.existed() || !semaphore.existed() || !event.ok() || !mapping.ok()) return 20;
  auto view = os::MappedView::Map(mapping.object);
  if (!view.ok()) return 21;
  if (*static_cast<std::uint32_t*>(view.object.data()) != std::stoul(arguments.at(2))) return 22;
  if (!mutex.object.Wait(kChildWaitMs).signaled()) return 23;
  if (mutex.object.Release() != os::kErrorSuccess) return 24;
  if (semaphore.object.Release(1) != os::kErrorSuccess) return 25;
  return event.object.Set() == os::kErrorSuccess ? 0 : 26;
}

TEST_F(Accounts, ThreeAccountsMeetOnGlobalObjectsInAnyOrderAfterAKilledHolder) {
  MakeObjectFolders();
  std::array<uid_t, 3> order = {kVictim, kAttacker, kThird};
  std::sort(order.begin(), order.end());
  do {
    const std::string trace = std::to_string(order[0]) + " dies, " + std::to_string(order[1]) +
                              " serves, " + std::to_string(order[2]) + " visits";
    SCOPED_TRACE(trace);
    const std::string base = "Global\\" + test_support::UniqueName("meet");
    auto holder = StartAs(order[0], "hold_then_die", {base});
    ASSERT_TRUE(holder.ready);
    ASSERT_TRUE(holder.process.Kill());  // leaves its files, which the others may not remove

    auto server = StartAs(order[1], "serve", {base});
    ASSERT_TRUE(server.ready);
    EXPECT_EQ(RunAs(order[2], "visit", {base, std::to_string(order[1])}), 0u);
    EXPECT_EQ(server.process.Wait(kChildWaitMs), 0u);

    // The files stay the first account's, with the mode it gave them.
    struct stat status {};
    const std::string file =
        objects_ + "/global/" +
        os::LocateObject(os::ObjectKind::kSemaphore, Wide(base + ".sem")).file_name;
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, order[0]);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
  } while (std::next_permutation(order.begin(), order.end()));
}

// --- 4: a held object file that is no object ------------------------------------------------

// <uid> <ready> <file> <size> <r|w>: an object file of <size> bytes, held with a read or write
// lock on byte 0 for good.
VELMORA_TEST_CHILD(hold_planted) {
  if (!BecomeAccount(arguments.at(0))) return 90;
  const int fd = ::open(arguments.at(2).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, std::stol(arguments.at(3))) != 0) return 1;
  struct flock lock {};
  lock.l_type = arguments.at(4) == "w" ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return 2;
  if (!test_support::SetReady(arguments.at(1))) return 3;
  test_support::Park();
}

double CpuSecondsOfChildren() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(Accounts, TheLauncherEndsPromptlyAgainstAHeldBrokenClientMutex) {
  MakeObjectFolders();
  const std::string file =
      objects_ + "/global/" +
      os::LocateObject(os::ObjectKind::kMutex, u"Global\\Velmora.exe").file_name;
  struct Case {
    const char* what;
    const char* size;
    const char* lock;
  };
  for (const Case& c :
       {Case{"0 bytes, read-locked", "0", "r"}, Case{"write-locked", "4096", "w"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    auto attacker = StartAs(kAttacker, "hold_planted", {file, c.size, c.lock});
    ASSERT_TRUE(attacker.ready);
    test_support::TempFolder temp;
    const double cpu_before = CpuSecondsOfChildren();
    const auto start = std::chrono::steady_clock::now();
    auto launcher =
        os::ChildProcess::Spawn(test_support::LauncherExecutable(), {u"velmora://client/open?a=1"},
                                test_support::ScopedTempEnvironment::For(temp.path()));
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->Wait(kChildWaitMs), 0u);
    const auto wall = std::chrono::steady_clock::now() - start;
    const double cpu = CpuSecondsOfChildren() - cpu_before;
    std::printf("launcher against a held file (%s): %.3f s, %.3f s of CPU\n", c.what,
                std::chrono::duration<double>(wall).count(), cpu);
    EXPECT_LT(wall, std::chrono::seconds(2));
    EXPECT_LT(cpu, 0.5) << "no spinning on the held file";
    attacker.process.Kill();
  }
}

}  // namespace
