// Every word of a named object's page may be written by another account. Each input writes
// arbitrary bytes into the pages of a mutex, a semaphore, two events and a segment while a
// second thread of this process keeps waiting on, posting to, setting, locking and releasing
// them; then this thread does the same. Nothing may crash, trip ASan or UBSan, or wait past its
// time-out (checked here: such a wait aborts).
//
// An input is a list of writes: target (mutex, semaphore, auto event, manual event, segment),
// 12-bit offset, length, bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/child_process.h"
#include "os/named_objects.h"
#include "os/object_names.h"
#include "os/paths.h"
#include "os/process_info.h"
#include "os/text.h"

namespace {

constexpr std::size_t kPage = 4096;
constexpr int kTargets = 5;
// Far beyond any wait here (a few milliseconds) even under the sanitizers and a busy machine,
// and far below libFuzzer's own time-out.
constexpr auto kLate = std::chrono::seconds(3);

struct Setup {
  os::NamedMutex mutex;
  os::NamedSemaphore semaphore;
  os::NamedEvent auto_event, manual_event;
  os::FileMapping segment;
  std::uint8_t* pages[kTargets] = {};
  std::atomic<bool> stop{false};
  std::thread worker;
};

std::string g_folder;

// The page of an object as another process maps it, from its file.
std::uint8_t* ForeignPage(os::ObjectKind kind, const std::u16string& name) {
  const std::string path = g_folder + "/objects/global/" + os::LocateObject(kind, name).file_name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::abort();
  void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (page == MAP_FAILED) std::abort();
  return static_cast<std::uint8_t*>(page);
}

// Runs `call` (a wait of `timeout_ms`) and aborts when it returns far too late.
template <typename Call>
void Bounded(const char* what, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  if (std::chrono::steady_clock::now() - start > kLate) {
    std::fprintf(stderr, "%s waited past its time-out\n", what);
    std::abort();
  }
}

// One round of everything a peer does with the objects, every wait short.
void UseObjects(Setup& s, unsigned round) {
  Bounded("mutex wait", [&] {
    const auto taken = s.mutex.Wait(round % 3);
    if (taken.status == os::WaitStatus::kSignaled || taken.status == os::WaitStatus::kAbandoned) {
      s.mutex.Release();
    }
  });
  s.mutex.Release();  // mostly not the owner: 288, never harm
  s.semaphore.Release(1 + static_cast<std::int32_t>(round % 2));
  Bounded("semaphore wait", [&] { s.semaphore.Wait(round % 2); });
  s.auto_event.Set();
  if (round % 2) s.manual_event.Set();
  const std::vector<const os::NamedEvent*> events = {&s.auto_event, &s.manual_event};
  Bounded("event wait", [&] { os::WaitForAnyEvent(events, 1); });
  Bounded("event wait", [&] { s.manual_event.Wait(round % 2); });
  s.manual_event.Reset();
  Bounded("release and wait", [&] {
    if (s.mutex.Wait(1).signaled()) os::ReleaseMutexAndWait(s.mutex, s.semaphore, 1);
  });
  // Opening again reads the files as a newcomer does.
  Bounded("open", [&] { os::NamedEvent::Open(u"Global\\fuzz.event.auto"); });
}

Setup& Get() {
  static Setup* setup = [] {
    g_folder = os::Utf16ToUtf8(os::PathJoin(
        os::TempFolder(),
        os::Utf8ToUtf16("velmora-objects-fuzz-" + std::to_string(os::CurrentProcessId()))));
    os::RemoveAll(os::Utf8ToUtf16(g_folder));
    os::CreateDirectories(os::Utf8ToUtf16(g_folder));
    // The object folder itself is made by the objects: a shared one must be sticky.
    os::SetEnv(u"VELMORA_OBJECT_DIR", os::Utf8ToUtf16(g_folder + "/objects"));
    std::atexit([] { os::RemoveAll(os::Utf8ToUtf16(g_folder)); });
    auto* s = new Setup;
    const auto sec = os::ObjectSecurity::kOpenToAll;
    s->mutex = std::move(os::NamedMutex::Create(u"Global\\fuzz.mutex", false, sec).object);
    s->semaphore = std::move(os::NamedSemaphore::Create(u"Global\\fuzz.sem", 0, 64, sec).object);
    s->auto_event =
        std::move(os::NamedEvent::Create(u"Global\\fuzz.event.auto", false, false, sec).object);
    s->manual_event =
        std::move(os::NamedEvent::Create(u"Global\\fuzz.event.manual", true, false, sec).object);
    s->segment = std::move(os::FileMapping::Create(u"Global\\fuzz.segment", 64, sec).object);
    if (!s->mutex.valid() || !s->semaphore.valid() || !s->auto_event.valid() ||
        !s->manual_event.valid() || !s->segment.valid()) {
      std::abort();
    }
    s->pages[0] = ForeignPage(os::ObjectKind::kMutex, u"Global\\fuzz.mutex");
    s->pages[1] = ForeignPage(os::ObjectKind::kSemaphore, u"Global\\fuzz.sem");
    s->pages[2] = ForeignPage(os::ObjectKind::kEvent, u"Global\\fuzz.event.auto");
    s->pages[3] = ForeignPage(os::ObjectKind::kEvent, u"Global\\fuzz.event.manual");
    s->pages[4] = ForeignPage(os::ObjectKind::kFileMapping, u"Global\\fuzz.segment");
    s->worker = std::thread([s] {
      for (unsigned round = 0; !s->stop.load(); ++round) UseObjects(*s, round);
    });
    s->worker.detach();
    return s;
  }();
  return *setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup& s = Get();
  std::size_t at = 0;
  unsigned round = 0;
  while (at + 4 <= size) {
    const int target = data[at] % kTargets;
    const std::size_t offset = (data[at + 1] | (data[at + 2] << 8)) % kPage;
    std::size_t length = data[at + 3];
    at += 4;
    length = std::min({length, size - at, kPage - offset});
    // Written as another process would: plain stores racing the worker's atomics.
    auto* page = reinterpret_cast<volatile std::uint8_t*>(s.pages[target]);
    for (std::size_t i = 0; i < length; ++i) page[offset + i] = data[at + i];
    at += length;
    UseObjects(s, round++);
  }
  return 0;
}
