// Linux only: object files that another process (of this account here; see accounts_test for
// other accounts) has planted, locked or filled with bytes of its choosing. Whatever is written,
// calls end with a result in bounded time and nobody crashes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "object_test_support.h"
#include "os/named_objects.h"
#include "os/object_names.h"
#include "os/posix/object_bounds.h"
#include "os/text.h"
#include "test_support.h"

namespace {

using os::ObjectSecurity;
using os::WaitStatus;
using test_support::kChildWaitMs;

std::string ObjectRoot() {
  return std::getenv("VELMORA_OBJECT_DIR");
}

// The file of the Global object `name`; the global folder is made on the way.
std::string GlobalFile(os::ObjectKind kind, const std::string& name) {
  os::NamedEvent::Create(u"Global\\make-the-folder", true, false, ObjectSecurity::kOpenToAll);
  return ObjectRoot() + "/global/" + os::LocateObject(kind, os::Utf8ToUtf16(name)).file_name;
}

// A descriptor holding an OFD lock on byte 0 of `path`, as a handle of another process would.
struct HeldFile {
  int fd = -1;
  HeldFile(const std::string& path, short type, off_t size) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::ftruncate(fd, size) != 0) return;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The state letter of a thread of this process in /proc ('S' while it sleeps in the kernel).
char ThreadState(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Waits until each thread sleeps in the kernel (its wait has begun and cannot be ahead of us).
bool AwaitSleeping(const std::vector<std::atomic<pid_t>>& threads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
  for (const auto& thread : threads) {
    for (;;) {
      const pid_t id = thread.load();
      if (id != 0 && ThreadState(id) == 'S') break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

// --- a set followed by a reset ---------------------------------------------------------------

TEST(HostileEvent, AWaitInProgressWhenTheEventWasSetIsReleasedEvenAfterAReset) {
  struct Case {
    bool manual;
    int released;  // of two waiters
  };
  for (const Case c : {Case{true, 2}, Case{false, 1}}) {
    SCOPED_TRACE(c.manual ? "manual reset" : "auto reset");
    auto event = os::NamedEvent::Create(os::Utf8ToUtf16(test_support::UniqueLocalName("pulse")),
                                        c.manual, false, ObjectSecurity::kOpenToAll);
    ASSERT_TRUE(event.ok());
    std::vector<std::atomic<pid_t>> ids(2);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.emplace_back([&, i] {
        ids[i] = ::gettid();
        // Long enough for any release; the one an auto-reset set does not release times out.
        if (event.object.Wait(c.manual ? kChildWaitMs : 300).signaled()) ++released;
      });
    }
    ASSERT_TRUE(AwaitSleeping(ids));
    ASSERT_EQ(event.object.Set(), os::kErrorSuccess);
    ASSERT_EQ(event.object.Reset(), os::kErrorSuccess);
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), c.released);
    EXPECT_EQ(event.object.Wait(0).status, WaitStatus::kTimeout) << "the reset holds for later";
  }
}

// --- planted and locked files ----------------------------------------------------------------

class HostileFile : public ::testing::Test {
 protected:
  // Kept short here; the product's bound is about a second.
  os::Seam<std::uint32_t>::Override open_bound_{os::ObjectOpenBoundMs(), 100};
};

TEST_F(HostileFile, LockedOrUndersizedObjectFilesAreRefusedInBoundedTime) {
  struct Case {
    const char* what;
    short lock;
    off_t size;
  };
  for (const Case c :
       {Case{"held, 0 bytes", F_RDLCK, 0}, Case{"held, 100 bytes", F_RDLCK, 100},
        Case{"write-locked", F_WRLCK, 4096}, Case{"write-locked, 0 bytes", F_WRLCK, 0}}) {
    SCOPED_TRACE(c.what);
    const std::string name = "Global\\" + test_support::UniqueName("planted");
    HeldFile planted(GlobalFile(os::ObjectKind::kMutex, name), c.lock, c.size);
    ASSERT_GE(planted.fd, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        os::NamedMutex::Create(os::Utf8ToUtf16(name), false, ObjectSecurity::kOpenToAll).error,
        os::kErrorAccessDenied);
    EXPECT_EQ(os::NamedMutex::Open(os::Utf8ToUtf16(name)).error, os::kErrorAccessDenied);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(HostileFile, LinksFifosAndFoldersInPlaceOfObjectFilesAreRefused) {
  const std::string target = ObjectRoot() + "/victim-file";
  std::ofstream(target) << "unchanged";
  struct Case {
    const char* what;
    bool (*plant)(const std::string& path, const std::string& target);
  };
  const Case cases[] = {
      {"link", [](const std::string& p,
                  const std::string& t) { return ::symlink(t.c_str(), p.c_str()) == 0; }},
      {"fifo",
       [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0666) == 0; }},
      {"folder",
       [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0777) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Global\\" + test_support::UniqueName("planted");
    ASSERT_TRUE(c.plant(GlobalFile(os::ObjectKind::kEvent, name), target));
    const auto created =
        os::NamedEvent::Create(os::Utf8ToUtf16(name), true, false, ObjectSecurity::kOpenToAll);
    EXPECT_FALSE(created.ok());
    EXPECT_EQ(created.error, os::kErrorAccessDenied);
    EXPECT_EQ(os::NamedEvent::Open(os::Utf8ToUtf16(name)).error, os::kErrorAccessDenied);
  }
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(target)), "unchanged");
}

// --- forged words ----------------------------------------------------------------------------

// The first page of an object's file, mapped as another process would.
struct ForeignPage {
  std::uint32_t* words = nullptr;
  explicit ForeignPage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (page != MAP_FAILED) words = static_cast<std::uint32_t*>(page);
  }
  ~ForeignPage() {
    if (words != nullptr) ::munmap(words, 4096);
  }
};

// 0 when the mutex <name> is another's: a short wait times out and a release is refused.
VELMORA_TEST_CHILD(try_mutex) {
  auto mutex = os::NamedMutex::Open(os::Utf8ToUtf16(arguments.at(0)));
  if (!mutex.ok()) return 1;
  if (mutex.object.Wait(20).status != WaitStatus::kTimeout) return 2;
  return mutex.object.Release() == os::kErrorNotOwner ? 0 : 3;
}

TEST(HostileWords, AForgedMutexPageNeitherBreaksOwnershipNorCrashesTheOwner) {
  const std::string name = "Global\\" + test_support::UniqueName("forged");
  auto mutex = os::NamedMutex::Create(os::Utf8ToUtf16(name), true, ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(mutex.ok());
  ForeignPage page(GlobalFile(os::ObjectKind::kMutex, name));
  ASSERT_NE(page.words, nullptr);
  std::memset(page.words, 0xA5, 4096);

  // The kernel lock, not the page, says who owns it.
  auto other = test_support::SpawnChild("try_mutex", {name});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Wait(kChildWaitMs), 0u);
  EXPECT_EQ(mutex.object.Release(), os::kErrorSuccess);
  std::memset(page.words, 0xFF, 4096);
  // A set "owned" word under a free lock reads as abandoned: a wrong answer, nothing worse.
  EXPECT_EQ(mutex.object.Wait(0).status, WaitStatus::kAbandoned);
  EXPECT_EQ(mutex.object.Release(), os::kErrorSuccess);
}

TEST(HostileWords, ForgedSemaphoreAndEventWordsGiveAnswersNotHangs) {
  const std::string sem_name = "Global\\" + test_support::UniqueName("forged-sem");
  const std::string event_name = "Global\\" + test_support::UniqueName("forged-event");
  auto semaphore =
      os::NamedSemaphore::Create(os::Utf8ToUtf16(sem_name), 0, 10, ObjectSecurity::kOpenToAll);
  auto event =
      os::NamedEvent::Create(os::Utf8ToUtf16(event_name), false, false, ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(semaphore.ok() && event.ok());
  ForeignPage sem_page(GlobalFile(os::ObjectKind::kSemaphore, sem_name));
  ForeignPage event_page(GlobalFile(os::ObjectKind::kEvent, event_name));
  ASSERT_TRUE(sem_page.words != nullptr && event_page.words != nullptr);

  // A count past a maximum of 0: posts fail, a wait takes one.
  sem_page.words[0] = 0xFFFFFFFF;
  sem_page.words[1] = 0;
  EXPECT_EQ(semaphore.object.Release(1), os::kErrorTooManyPosts);
  EXPECT_TRUE(semaphore.object.Wait(0).signaled());

  // A sleeper count forged to 0 hides a sleeping waiter from the post: it still wakes, late.
  sem_page.words[0] = 0;
  sem_page.words[1] = 10;
  std::vector<std::atomic<pid_t>> ids(1);
  std::thread waiter([&] {
    ids[0] = ::gettid();
    EXPECT_TRUE(semaphore.object.Wait(kChildWaitMs).signaled());
  });
  ASSERT_TRUE(AwaitSleeping(ids));
  sem_page.words[2] = 0;
  ASSERT_EQ(semaphore.object.Release(1), os::kErrorSuccess);
  waiter.join();

  // An event whose words are garbage: waits answer, sets and resets still work.
  std::memset(event_page.words, 0x5A, 4096);
  for (int i = 0; i < 3; ++i) event.object.Wait(0);
  event_page.words[1] = 0;  // back to auto reset
  ASSERT_EQ(event.object.Reset(), os::kErrorSuccess);
  EXPECT_EQ(event.object.Wait(5).status, WaitStatus::kTimeout);
  ASSERT_EQ(event.object.Set(), os::kErrorSuccess);
  EXPECT_TRUE(event.object.Wait(0).signaled());
}

// --- an attacker rewriting a running peer's objects ------------------------------------------

// Uses its objects in a loop until the file <stop> appears; 0 when it got there alive.
VELMORA_TEST_CHILD(busy_peer) {
  const std::string& base = arguments.at(1);
  const std::string& stop = arguments.at(2);
  const auto sec = ObjectSecurity::kOpenToAll;
  auto mutex = os::NamedMutex::Create(os::Utf8ToUtf16(base + ".mutex"), false, sec);
  auto semaphore = os::NamedSemaphore::Create(os::Utf8ToUtf16(base + ".sem"), 0, 100, sec);
  auto first = os::NamedEvent::Create(os::Utf8ToUtf16(base + ".event1"), false, false, sec);
  auto second = os::NamedEvent::Create(os::Utf8ToUtf16(base + ".event2"), true, false, sec);
  auto mapping = os::FileMapping::Create(os::Utf8ToUtf16(base + ".shm"), 8192, sec);
  if (!mutex.ok() || !semaphore.ok() || !first.ok() || !second.ok() || !mapping.ok()) return 10;
  auto view = os::MappedView::Map(mapping.object);
  if (!view.ok() || !test_support::SetReady(arguments.at(0))) return 11;
  const std::vector<const os::NamedEvent*> events = {&first.object, &second.object};
  for (int round = 0; round < 1'000'000 && !std::filesystem::exists(stop); ++round) {
    if (mutex.object.Wait(2).status != WaitStatus::kTimeout) mutex.object.Release();
    semaphore.object.Release(1);
    semaphore.object.Wait(1);
    first.object.Set();
    os::WaitForAnyEvent(events, 1);
    second.object.Set();
    second.object.Reset();
    static_cast<volatile char*>(view.object.data())[round % 8192] = 1;
  }
  return 0;
}

// Writes random bytes over every object file below <root> (same sizes), <rounds> times.
VELMORA_TEST_CHILD(rewrite_objects) {
  std::mt19937 random(12345);
  const int rounds = std::stoi(arguments.at(1));
  for (int round = 0; round < rounds; ++round) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(arguments.at(0), ec)) {
      if (!entry.is_regular_file(ec)) continue;
      const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat status {};
      if (::fstat(fd, &status) == 0) {
        std::vector<std::uint32_t> bytes(static_cast<std::size_t>(status.st_size) / 4);
        for (auto& word : bytes) word = random();
        if (::pwrite(fd, bytes.data(), bytes.size() * 4, 0) < 0) return 1;
      }
      ::close(fd);
    }
  }
  return 0;
}

TEST(HostileWords, AnAttackerRewritingAPeersObjectsCrashesNeitherAndFreshObjectsWork) {
  const std::string base = "Global\\" + test_support::UniqueName("attacked");
  const std::string stop = ObjectRoot() + "/stop-" + test_support::UniqueName("peer");
  auto peer = test_support::StartAndAwaitReady("busy_peer", {base, stop});
  ASSERT_TRUE(peer.ready);
  auto attacker = test_support::SpawnChild("rewrite_objects", {ObjectRoot() + "/global", "300"});
  ASSERT_TRUE(attacker);
  EXPECT_EQ(attacker->Wait(kChildWaitMs * 3), 0u);
  std::ofstream(stop) << "stop";
  EXPECT_EQ(peer.process.Wait(kChildWaitMs), 0u) << "the peer survived the rewrites";

  // Once the attacked objects are gone, their names make sound objects again.
  auto semaphore =
      os::NamedSemaphore::Create(os::Utf8ToUtf16(base + ".sem"), 0, 2, ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(semaphore.ok());
  EXPECT_FALSE(semaphore.existed());
  EXPECT_EQ(semaphore.object.Release(2), os::kErrorSuccess);
  EXPECT_EQ(semaphore.object.Release(1), os::kErrorTooManyPosts);
  auto mutex =
      os::NamedMutex::Create(os::Utf8ToUtf16(base + ".mutex"), false, ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(mutex.ok());
  EXPECT_EQ(mutex.object.Wait(0).status, WaitStatus::kSignaled);
  EXPECT_EQ(mutex.object.Release(), os::kErrorSuccess);
}

}  // namespace
