// Named kernel objects on Linux: one object file per object, whose open-file-description locks
// give the objects the Windows lifetime and the mutexes their ownership, and whose content is
// the object's plain words (futex words for semaphores and events) or the shared memory.
//
// Every byte of an object file may be written by any account that may open it. Nothing read
// from a page is a pointer or a trusted size, and every loop that reads a shared word ends: a
// forged word costs wrong answers, latency or spurious wake-ups, never memory or a hang.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/named_objects.h"
#include "os/object_names.h"
#include "os/posix/object_bounds.h"
#include "os/posix/system_calls.h"
#include "os/posix/wait_any_fallback.h"

namespace os {
namespace {

// Mutex, semaphore and event files are one page; the object sits at offset 0.
constexpr std::size_t kObjectFileSize = 4096;
constexpr std::size_t kMaximumWaitObjects = 64;
// No peer makes a larger mapping; a larger size in the file is another account's doing.
constexpr std::uint64_t kMaximumMappingSize = std::uint64_t{1} << 32;

// Mutex words: owned (set by the owner after taking the lock, cleared before letting go), the
// release count (the futex word timed waiters sleep on) and the number of sleeping waiters.
constexpr std::size_t kMutexOwned = 0, kMutexReleases = 1, kMutexSleepers = 2;
// Semaphore words: count (the futex word), maximum, sleeping waiters.
constexpr std::size_t kSemCount = 0, kSemMaximum = 1, kSemSleepers = 2;
// Event words: signalled, manual reset, sequence (the futex word, increased by every set), and
// for auto-reset events the last sequence whose set released a wait.
constexpr std::size_t kEventSignaled = 0, kEventManual = 1, kEventSequence = 2, kEventClaimed = 3;

// Byte 0 of an object file carries the handles' read locks, byte 1 a mutex owner's write lock.
constexpr off_t kHandleByte = 0, kOwnerByte = 1;

// Sleeps on words another account may forge end after this and look again, so a forged word
// costs at most this much latency, never a missed wake-up.
constexpr std::int64_t kSleepSliceNs = 100'000'000;
// Compare-and-swap rounds on a shared word before a waiter backs off instead of spinning.
constexpr int kCasRounds = 64;
// Compare-and-swap rounds after which a release gives up on a word that never holds still.
constexpr int kReleaseRounds = 100'000;

using Word = std::atomic_ref<std::uint32_t>;

}  // namespace

struct MutexState;

// The process's record of one object file, behind each handle.
struct ObjectFile {
  int fd = -1;
  ObjectKind kind = ObjectKind::kMutex;
  bool named = false;
  int folder = -1;  // the checked folder's descriptor, kept open by the folder cache
  std::string file_name;
  std::size_t file_size = 0;
  void* memory = nullptr;  // semaphore, event: the object's page; mutex: its state's page
  std::shared_ptr<MutexState> mutex;

  std::uint32_t* words() const { return static_cast<std::uint32_t*>(memory); }
};

struct ObjectFactory {
  template <typename Object>
  static Object Make(ObjectFile* file) {
    return Object(file);
  }
  static ObjectFile* FileOf(const ObjectHandle& handle) {
    return static_cast<ObjectFile*>(handle.native());
  }
  static void SetView(MappedView& view, void* data, std::size_t length) {
    view.data_ = data;
    view.length_ = length;
  }
};

namespace {

ObjectFile* FileOf(const ObjectHandle& handle) {
  return ObjectFactory::FileOf(handle);
}

class Deadline {
 public:
  explicit Deadline(std::uint32_t timeout_ms) : infinite_(timeout_ms == kInfiniteWait) {
    ::clock_gettime(CLOCK_MONOTONIC, &at_);
    if (infinite_) return;
    at_.tv_sec += timeout_ms / 1000;
    at_.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1'000'000;
    Normalise(at_);
  }
  bool infinite() const { return infinite_; }
  const timespec* absolute() const { return infinite_ ? nullptr : &at_; }
  // Nanoseconds left, 0 once passed; LLONG_MAX without a deadline.
  std::int64_t RemainingNs() const {
    if (infinite_) return LLONG_MAX;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t left =
        (at_.tv_sec - now.tv_sec) * 1'000'000'000LL + (at_.tv_nsec - now.tv_nsec);
    return std::max<std::int64_t>(left, 0);
  }
  bool Passed() const { return RemainingNs() == 0; }
  // The deadline or one sleep slice from now, whichever comes first.
  timespec SliceEnd() const {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const std::int64_t slice = std::min(RemainingNs(), kSleepSliceNs);
    until.tv_sec += static_cast<time_t>(slice / 1'000'000'000);
    until.tv_nsec += static_cast<long>(slice % 1'000'000'000);
    Normalise(until);
    return until;
  }

 private:
  static void Normalise(timespec& at) {
    if (at.tv_nsec >= 1'000'000'000) {
      at.tv_sec += 1;
      at.tv_nsec -= 1'000'000'000;
    }
  }
  bool infinite_;
  timespec at_{};
};

void SleepNs(std::int64_t nanoseconds) {
  timespec pause{static_cast<time_t>(nanoseconds / 1'000'000'000),
                 static_cast<long>(nanoseconds % 1'000'000'000)};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Waits while *word == expected, until woken or the (monotonic, absolute) deadline. The words
// live in shared mappings, so the futex calls are never process-private.
int FutexWait(std::uint32_t* word, std::uint32_t expected, const timespec* deadline) {
  const long result = ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                                FUTEX_BITSET_MATCH_ANY);
  return result == 0 ? 0 : errno;
}

void FutexWake(std::uint32_t* word, int count) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// futex_waitv on several words; ENOSYS on kernels before 5.16.
int FutexWaitAny(std::uint32_t* const* words, const std::uint32_t* expected, std::size_t count,
                 const timespec* deadline) {
  futex_waitv waiters[kMaximumWaitObjects] = {};
  for (std::size_t i = 0; i < count; ++i) {
    waiters[i].val = expected[i];
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i]);
    waiters[i].flags = FUTEX_32;
  }
  const long result = ::syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(count), 0u,
                                deadline, CLOCK_MONOTONIC);
  return result >= 0 ? 0 : errno;
}

// An OFD lock on one byte of an object file.
int LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool Busy(int error) {
  return error == EAGAIN || error == EACCES;
}

// --- where object files live --------------------------------------------------------------

// A folder that passes: a real folder (the descriptor was opened without following a link)
// owned by root or by us; shared folders sticky, so nobody renames or removes our files there;
// our own folder closed to everyone else.
bool FolderPasses(const struct stat& status, bool shared) {
  if (!S_ISDIR(status.st_mode)) return false;
  const uid_t me = ::geteuid();
  if (shared) return (status.st_uid == 0 || status.st_uid == me) && (status.st_mode & S_ISVTX);
  return status.st_uid == me && (status.st_mode & 077) == 0;
}

// Opens `name` below `parent` (or the absolute `name` when parent is AT_FDCWD) as a checked
// folder, making it with `mode` when missing and `create`. -1 with errno: ENOENT when missing,
// EACCES when refused. A refused folder is never changed.
int OpenCheckedFolder(int parent, const std::string& name, bool shared, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool made = false;
  int fd = ::openat(parent, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    made = ::mkdirat(parent, name.c_str(), shared ? 01777 : 0700) == 0;
    if (!made && errno != EEXIST) return -1;
    fd = ::openat(parent, name.c_str(), flags);
  }
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) errno = EACCES;
    return -1;
  }
  struct stat status {};
  // The umask narrowed a shared folder we just made: widen it, through the descriptor we checked.
  if (::fstat(fd, &status) == 0 && made && shared && status.st_uid == ::geteuid() &&
      (status.st_mode & 07777) != 01777 && ::fchmod(fd, 01777) == 0) {
    status.st_mode = (status.st_mode & ~07777) | 01777;
  }
  if (!FolderPasses(status, shared)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The checked folders' descriptors, by path, opened on first use and kept for the process:
// objects are opened relative to them, so nothing renamed along the path can redirect a file.
class FolderCache {
 public:
  static FolderCache& Instance() {
    static auto* cache = new FolderCache;  // used by handles closed during exit
    return *cache;
  }

  // The folder of global or session objects; -1 with errno (ENOENT, EACCES).
  int Get(bool global, bool create) {
    const std::string root = Root();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool runtime_folder = !global && runtime != nullptr && *runtime != '\0';
    const std::string key = runtime_folder ? std::string(runtime) + "/velmora"
                                           : root + (global ? "/global" : "/local-" + Uid());
    std::lock_guard lock(mutex_);
    if (const auto found = folders_.find(key); found != folders_.end()) return found->second;
    int fd;
    if (runtime_folder) {
      fd = OpenCheckedFolder(AT_FDCWD, key, false, create);
    } else {
      const int root_fd = OpenCheckedFolder(AT_FDCWD, root, true, create);
      if (root_fd < 0) return -1;
      fd = OpenCheckedFolder(root_fd, global ? "global" : "local-" + Uid(), global, create);
      const int saved = errno;
      ::close(root_fd);
      errno = saved;
    }
    if (fd >= 0) folders_[key] = fd;
    return fd;
  }

  // Drops a folder that was removed since it was checked (a fresh one may stand in its place).
  // Its descriptor stays open: handles may still refer to it.
  bool ForgetIfRemoved(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_nlink != 0) return false;
    std::lock_guard lock(mutex_);
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
      if (it->second == fd) {
        folders_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  static std::string Root() {
    const char* configured = std::getenv("VELMORA_OBJECT_DIR");
    return configured != nullptr && *configured != '\0' ? configured : "/dev/shm/velmora";
  }
  static std::string Uid() { return std::to_string(::geteuid()); }

  std::mutex mutex_;
  std::map<std::string, int> folders_;
};

// Whether `fd` (described by `opened`) is still the file `name` of `folder`: a last holder may
// have removed it (and a newcomer may have created another) between our open and our lock.
bool StillThere(int folder, const std::string& name, const struct stat& opened) {
  if (opened.st_nlink == 0) return false;
  struct stat current {};
  if (::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return opened.st_dev == current.st_dev && opened.st_ino == current.st_ino;
}

// --- mutex ownership ------------------------------------------------------------------------

// gettid is a system call; every wait and release asks for it, so each thread keeps its own.
// A child made by fork starts again from 0 (its forking thread has a new id).
thread_local pid_t cached_thread_id = 0;

pid_t CallingThreadId() {
  if (cached_thread_id == 0) {
    static const bool registered =
        ::pthread_atfork(nullptr, nullptr, [] { cached_thread_id = 0; }) == 0;
    (void)registered;
    cached_thread_id = ::gettid();
  }
  return cached_thread_id;
}

}  // namespace

// What this process knows of one mutex, shared by all its handles to it: which thread owns it
// and how often. The process's claim against other processes is the write lock on byte 1 that
// `fd` holds: the kernel drops it when the process dies, and nothing in the page can fake it.
struct MutexState {
  std::mutex lock;
  std::condition_variable free;
  pid_t owner = 0;  // the owning thread, or the thread taking the kernel lock
  std::uint32_t count = 0;
  int fd = -1;  // our own reference to the open file description of the lock
  std::uint32_t* words = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  // Keeps the state (and so the kernel lock) alive while owned, whatever handles are closed.
  std::shared_ptr<MutexState> self;

  ~MutexState();

  // Lets go of the kernel lock and tells sleepers. `owned_word` is what the page then says:
  // 0 for a release, 1 left standing when the owning thread ended (the next owner's
  // "abandoned").
  void LetGo(bool abandoned) {
    if (!abandoned) Word(words[kMutexOwned]).store(0);
    LockByte(fd, kOwnerByte, F_UNLCK, false);
    Word(words[kMutexReleases]).fetch_add(1);
    if (Word(words[kMutexSleepers]).load() != 0) FutexWake(&words[kMutexReleases], INT_MAX);
  }
};

namespace {

class MutexRegistry {
 public:
  static MutexRegistry& Instance() {
    static auto* registry = new MutexRegistry;  // used by thread-exit handlers during exit
    return *registry;
  }

  // The state of the mutex whose file `fd` is open, made on first use from a reference of our
  // own to the same open file description (so the lock survives the handle).
  std::shared_ptr<MutexState> Get(int fd, const struct stat& status, ErrorCode& error) {
    std::unique_lock guard(lock_);
    const auto key = std::make_pair(status.st_dev, status.st_ino);
    if (auto found = states_.find(key); found != states_.end()) {
      if (auto state = found->second.lock()) return state;
    }
    auto state = std::make_shared<MutexState>();
    state->device = status.st_dev;
    state->inode = status.st_ino;
    // A state that fails goes with the registry unlocked: its destructor takes the lock.
    const auto fail = [&](int number) {
      error = ErrorFromErrno(number);
      guard.unlock();
      state.reset();
      return nullptr;
    };
    state->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (state->fd < 0) return fail(errno);
    void* page = posix::Calls()->mmap(nullptr, kObjectFileSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                                      state->fd, 0);
    if (page == MAP_FAILED) return fail(errno);
    state->words = static_cast<std::uint32_t*>(page);
    states_[key] = state;
    return state;
  }

  void Remove(MutexState* state) {
    std::lock_guard guard(lock_);
    const auto found = states_.find(std::make_pair(state->device, state->inode));
    // Only our own entry: a new state may have replaced an expired one already.
    if (found != states_.end() && found->second.expired()) states_.erase(found);
  }

 private:
  std::mutex lock_;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<MutexState>> states_;
};

// The mutexes the calling thread owns, abandoned when it ends.
struct OwnedMutexes {
  std::vector<MutexState*> states;

  ~OwnedMutexes() {
    for (MutexState* state : states) {
      std::shared_ptr<MutexState> keep;
      {
        std::lock_guard guard(state->lock);
        state->owner = 0;
        state->count = 0;
        state->LetGo(true);
        keep = std::move(state->self);
      }
      state->free.notify_one();
    }
  }
};

thread_local OwnedMutexes owned_mutexes;

}  // namespace

MutexState::~MutexState() {
  if (words != nullptr) ::munmap(words, kObjectFileSize);
  if (fd >= 0) ::close(fd);
  MutexRegistry::Instance().Remove(this);
}

namespace {

void ReleaseFile(ObjectFile* file) {
  if (file == nullptr) return;
  if (file->named) {
    struct stat status {};
    if (LockByte(file->fd, kHandleByte, F_WRLCK, false) == 0 && ::fstat(file->fd, &status) == 0 &&
        status.st_uid == ::geteuid() && StillThere(file->folder, file->file_name, status)) {
      // The write lock means no other handle is open anywhere: the object ends here. Another
      // account's file stays for the next creator, who gives it fresh content.
      ::unlinkat(file->folder, file->file_name.c_str(), 0);
    }
    // Dropped explicitly: a view, or a mutex state, still refers to the open file description,
    // and the lock would otherwise live as long as that.
    LockByte(file->fd, kHandleByte, F_UNLCK, false);
  }
  if (file->memory != nullptr && file->kind != ObjectKind::kMutex) {
    ::munmap(file->memory, file->file_size);
  }
  ::close(file->fd);
  delete file;
}

struct Acquired {
  ObjectFile* file = nullptr;
  ErrorCode error = kErrorSuccess;
};

mode_t FileMode(ObjectSecurity security) {
  return security == ObjectSecurity::kOpenToAll ? 0666 : 0600;
}

void* MapFile(int fd, std::size_t size) {
  void* memory = posix::Calls()->mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// Mutex handles use their state's page, made once the file is known.
ErrorCode MapObjectPage(ObjectFile* file) {
  if (file->kind == ObjectKind::kFileMapping || file->kind == ObjectKind::kMutex) {
    return kErrorSuccess;
  }
  file->memory = MapFile(file->fd, file->file_size);
  return file->memory == nullptr ? ErrorFromErrno(errno) : kErrorSuccess;
}

std::size_t RoundToPages(std::uint64_t size) {
  const std::uint64_t page = PageSize();
  return static_cast<std::size_t>((size + page - 1) / page * page);
}

// A process-wide mutex state for the handle; for a mutex made here, already owned by the caller
// when `owned` (its file's description holds the lock on byte 1).
ErrorCode AttachMutexState(ObjectFile* file, const struct stat& status, bool owned) {
  if (file->kind != ObjectKind::kMutex) return kErrorSuccess;
  ErrorCode error = kErrorSuccess;
  file->mutex = MutexRegistry::Instance().Get(file->fd, status, error);
  if (file->mutex == nullptr) return error;
  file->memory = file->mutex->words;
  if (owned) {
    MutexState& state = *file->mutex;
    std::lock_guard guard(state.lock);
    state.owner = CallingThreadId();
    state.count = 1;
    state.self = file->mutex;
    owned_mutexes.states.push_back(&state);
    Word(state.words[kMutexOwned]).store(1);
  }
  return kErrorSuccess;
}

// An unnamed object: a memory file nobody else can find, alive while this process holds it.
template <typename Initialise>
Acquired CreateUnnamed(ObjectKind kind, std::size_t file_size, Initialise&& initialise) {
  const int fd = ::memfd_create("velmora-object", MFD_CLOEXEC);
  if (fd < 0) return {nullptr, ErrorFromErrno(errno)};
  auto* file = new ObjectFile;
  file->fd = fd;
  file->kind = kind;
  file->file_size = file_size;
  struct stat status {};
  ErrorCode error =
      posix::Calls()->ftruncate(fd, static_cast<off_t>(file_size)) == 0 && ::fstat(fd, &status) == 0
          ? MapObjectPage(file)
          : ErrorFromErrno(errno);
  bool owned = false;
  if (error == kErrorSuccess) error = initialise(file, owned);
  if (error == kErrorSuccess) error = AttachMutexState(file, status, owned);
  if (error != kErrorSuccess) {
    ReleaseFile(file);
    return {nullptr, error};
  }
  return {file, kErrorSuccess};
}

// Waits for the read lock on byte 0 while someone holds the write lock (a creator still
// initialising, or another account that never lets go), with back-off, until `bound`.
int AwaitHandleLock(int fd, const Deadline& bound) {
  std::int64_t pause = 20'000;
  for (;;) {
    const int error = LockByte(fd, kHandleByte, F_RDLCK, false);
    if (!Busy(error)) return error;
    const std::int64_t left = bound.RemainingNs();
    if (left == 0) return ETIMEDOUT;
    SleepNs(std::min(pause, left));
    pause = std::min<std::int64_t>(pause * 2, 10'000'000);
  }
}

// Opens the object file and takes its mark. With `create`, a file that nobody holds gets fresh
// content from `initialise` under the write lock, which then becomes a read lock in one step;
// without, a file nobody holds is a leftover and counts as missing. `file_size` 0 takes the
// size of an existing file (file mappings opened without a size).
//
// A missing file is made with O_EXCL, never by an O_CREAT open of what may be another
// account's file; another account's file is never changed in its mode or removed.
template <typename Initialise>
Acquired AcquireFile(ObjectKind kind, std::u16string_view name, bool create, std::size_t file_size,
                     ObjectSecurity security, Initialise&& initialise) {
  const ObjectLocation location = LocateObject(kind, name);
  const char* const file_name = location.file_name.c_str();
  const mode_t mode = FileMode(security);
  const uid_t me = ::geteuid();
  const Deadline bound(ObjectOpenBoundMs().Get());
  FolderCache& folders = FolderCache::Instance();
  for (;;) {
    const int folder = folders.Get(location.global, create);
    if (folder < 0) {
      return {nullptr, errno == ENOENT ? kErrorFileNotFound : ErrorFromErrno(errno)};
    }
    const int open_flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool fresh = false;
    int fd = ::openat(folder, file_name, open_flags);
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::openat(folder, file_name, open_flags | O_CREAT | O_EXCL, mode);
      fresh = fd >= 0;
      if (fd < 0 && errno == EEXIST) {
        if (bound.Passed()) return {nullptr, kErrorAccessDenied};
        continue;  // made by someone else just now
      }
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT && folders.ForgetIfRemoved(folder)) continue;
      // A link or a special file where an object file should be: not ours to follow.
      if (error == ELOOP || error == ENXIO || error == EISDIR) return {nullptr, kErrorAccessDenied};
      return {nullptr, error == ENOENT ? kErrorFileNotFound : ErrorFromErrno(error)};
    }
    auto* file = new ObjectFile;
    file->fd = fd;
    file->kind = kind;
    file->named = true;
    file->folder = folder;
    file->file_name = location.file_name;
    auto fail = [&](ErrorCode error) {
      ::close(fd);
      delete file;
      return Acquired{nullptr, error};
    };

    struct stat status {};
    const int write_lock = LockByte(fd, kHandleByte, F_WRLCK, false);
    if (write_lock == 0) {
      // Nobody holds the object.
      if (::fstat(fd, &status) != 0) return fail(ErrorFromErrno(errno));
      if (!S_ISREG(status.st_mode)) return fail(kErrorAccessDenied);
      // Made by us with O_EXCL, it can only have left its name by being removed (nlink 0).
      const bool there =
          fresh ? status.st_nlink != 0 : StillThere(folder, location.file_name, status);
      if (!there) {
        fail(kErrorSuccess);
        if (bound.Passed()) return {nullptr, kErrorAccessDenied};
        continue;
      }
      if (!create) {
        // A leftover of a crashed holder; ours goes, another account's waits for its creator.
        if (status.st_uid == me) ::unlinkat(folder, file_name, 0);
        return fail(kErrorFileNotFound);
      }
      file->file_size = file_size;
      ErrorCode error = kErrorSuccess;
      // Fresh content in place: emptied first so every word reads 0 again.
      if ((!fresh && posix::Calls()->ftruncate(fd, 0) != 0) ||
          posix::Calls()->ftruncate(fd, static_cast<off_t>(file_size)) != 0) {
        error = ErrorFromErrno(errno);
      }
      // The umask must not narrow who may open it; another account's file keeps its mode.
      if (error == kErrorSuccess && status.st_uid == me && (status.st_mode & 07777) != mode &&
          ::fchmod(fd, mode) != 0) {
        error = ErrorFromErrno(errno);
      }
      if (error == kErrorSuccess) error = MapObjectPage(file);
      bool owned = false;
      if (error == kErrorSuccess) error = initialise(file, owned);
      if (error == kErrorSuccess) error = AttachMutexState(file, status, owned);
      if (error != kErrorSuccess) {
        if (status.st_uid == me) ::unlinkat(folder, file_name, 0);
        if (file->memory != nullptr && kind != ObjectKind::kMutex) {
          ::munmap(file->memory, file->file_size);
        }
        file->mutex.reset();
        return fail(error);
      }
      LockByte(fd, kHandleByte, F_RDLCK, false);  // converts the write lock, atomically
      return {file, kErrorSuccess};
    }
    if (!Busy(write_lock)) return fail(ErrorFromErrno(write_lock));

    // Held: wait for the read lock, which also waits out a creator still initialising.
    if (const int read_lock = AwaitHandleLock(fd, bound); read_lock != 0) {
      return fail(read_lock == ETIMEDOUT ? kErrorAccessDenied : ErrorFromErrno(read_lock));
    }
    if (::fstat(fd, &status) != 0) return fail(ErrorFromErrno(errno));
    if (!StillThere(folder, location.file_name, status)) {
      fail(kErrorSuccess);
      if (bound.Passed()) return {nullptr, kErrorAccessDenied};
      continue;
    }
    // Held, so initialised: an object file of another size or type is another account's doing.
    const auto existing_size = static_cast<std::uint64_t>(status.st_size);
    const bool sound =
        S_ISREG(status.st_mode) && (kind == ObjectKind::kFileMapping
                                        ? existing_size > 0 && existing_size <= kMaximumMappingSize
                                        : existing_size >= kObjectFileSize);
    if (!sound) return fail(kErrorAccessDenied);
    file->file_size = kind == ObjectKind::kFileMapping ? static_cast<std::size_t>(existing_size)
                                                       : kObjectFileSize;
    ErrorCode error = MapObjectPage(file);
    if (error == kErrorSuccess) error = AttachMutexState(file, status, false);
    if (error != kErrorSuccess) {
      if (file->memory != nullptr && kind != ObjectKind::kMutex) {
        ::munmap(file->memory, file->file_size);
      }
      return fail(error);
    }
    return {file, kErrorAlreadyExists};
  }
}

template <typename Object, typename Initialise>
OpenResult<Object> CreateObject(ObjectKind kind, std::u16string_view name, std::size_t file_size,
                                ObjectSecurity security, Initialise&& initialise) {
  const Acquired acquired = name.empty()
                                ? CreateUnnamed(kind, file_size, initialise)
                                : AcquireFile(kind, name, true, file_size, security, initialise);
  OpenResult<Object> result;
  result.error = acquired.error;
  if (acquired.file != nullptr) result.object = ObjectFactory::Make<Object>(acquired.file);
  return result;
}

template <typename Object>
OpenResult<Object> OpenObject(ObjectKind kind, std::u16string_view name) {
  OpenResult<Object> result;
  if (name.empty()) {
    result.error = kErrorInvalidParameter;
    return result;
  }
  const Acquired acquired = AcquireFile(kind, name, false, 0, ObjectSecurity::kDefault,
                                        [](ObjectFile*, bool&) { return kErrorSuccess; });
  if (acquired.file != nullptr) {
    result.object = ObjectFactory::Make<Object>(acquired.file);
  } else {
    result.error = acquired.error;
  }
  return result;
}

WaitResult Failed(ErrorCode error) {
  return {WaitStatus::kFailed, 0, error};
}

// One event's signal, consumed when it is an auto-reset event (which then records the set it
// consumed, so a wait in progress does not take the same set a second time).
bool TakeSignal(std::uint32_t* words) {
  Word signaled(words[kEventSignaled]);
  if (Word(words[kEventManual]).load() != 0) return signaled.load() != 0;
  std::uint32_t expected = 1;
  if (!signaled.compare_exchange_strong(expected, 0)) return false;
  Word(words[kEventClaimed]).store(Word(words[kEventSequence]).load());
  return true;
}

// For a wait that began at sequence `started` and now sees `current`: a set ran while it waited.
// Windows releases a waiter for such a set even when the event was reset before the waiter
// ran: every waiter of a manual-reset event, one of an auto-reset event.
bool TakeMissedSet(std::uint32_t* words, std::uint32_t started, std::uint32_t current) {
  if (current == started) return false;
  if (Word(words[kEventManual]).load() != 0) return true;
  Word claimed(words[kEventClaimed]);
  std::uint32_t seen = claimed.load();
  return seen != current && claimed.compare_exchange_strong(seen, current);
}

}  // namespace

// --- handles -------------------------------------------------------------------------------

void ObjectHandle::Traits::Close(std::intptr_t native) {
  ReleaseFile(reinterpret_cast<ObjectFile*>(native));
}

// --- mutex ---------------------------------------------------------------------------------

OpenResult<NamedMutex> NamedMutex::Create(std::u16string_view name, bool initial_owner,
                                          ObjectSecurity security) {
  return CreateObject<NamedMutex>(
      ObjectKind::kMutex, name, kObjectFileSize, security,
      [&](ObjectFile* file, bool& owned) -> ErrorCode {
        if (!initial_owner) return kErrorSuccess;
        // Taken before anyone else can see the mutex: the creator owns it from the start. Only
        // a file that another account keeps locked can refuse it.
        const int error = LockByte(file->fd, kOwnerByte, F_WRLCK, false);
        if (error != 0) return Busy(error) ? kErrorAccessDenied : ErrorFromErrno(error);
        owned = true;
        return kErrorSuccess;
      });
}

OpenResult<NamedMutex> NamedMutex::Open(std::u16string_view name, ObjectAccess) {
  return OpenObject<NamedMutex>(ObjectKind::kMutex, name);
}

namespace {

// Takes the kernel lock of a mutex this process's thread has claimed, until `deadline`.
// Infinite waits sleep in the kernel's own lock queue; timed ones sleep on the release count in
// slices (a forged count costs latency, never a release).
WaitStatus TakeOwnerLock(const MutexState& state, std::uint32_t timeout_ms,
                         const Deadline& deadline, ErrorCode& error) {
  if (timeout_ms == kInfiniteWait) {
    const int result = LockByte(state.fd, kOwnerByte, F_WRLCK, true);
    if (result == 0) return WaitStatus::kSignaled;
    error = ErrorFromErrno(result);
    return WaitStatus::kFailed;
  }
  std::uint32_t* words = state.words;
  Word releases(words[kMutexReleases]);
  Word sleepers(words[kMutexSleepers]);
  for (;;) {
    const std::uint32_t seen = releases.load();
    const int result = LockByte(state.fd, kOwnerByte, F_WRLCK, false);
    if (result == 0) return WaitStatus::kSignaled;
    if (!Busy(result)) {
      error = ErrorFromErrno(result);
      return WaitStatus::kFailed;
    }
    if (timeout_ms == 0 || deadline.Passed()) return WaitStatus::kTimeout;
    // Counted before the kernel rechecks the word, so a release either sees a sleeper to wake
    // or has already changed the word the kernel compares.
    sleepers.fetch_add(1);
    const timespec until = deadline.SliceEnd();
    FutexWait(&words[kMutexReleases], seen, &until);
    sleepers.fetch_sub(1);
  }
}

}  // namespace

WaitResult NamedMutex::Wait(std::uint32_t timeout_ms) const {
  ObjectFile* file = FileOf(*this);
  if (file == nullptr || file->mutex == nullptr) return Failed(kErrorInvalidHandle);
  MutexState& state = *file->mutex;
  const pid_t me = CallingThreadId();
  const Deadline deadline(timeout_ms);
  {
    std::unique_lock guard(state.lock);
    if (state.owner == me && state.count > 0) {
      if (state.count == UINT32_MAX) return Failed(kErrorNotEnoughMemory);
      ++state.count;
      return {WaitStatus::kSignaled};
    }
    // Another thread of this process owns it (or is taking it): wait for that first.
    while (state.owner != 0) {
      if (timeout_ms == 0) return {WaitStatus::kTimeout};
      if (deadline.infinite()) {
        state.free.wait(guard);
      } else if (state.free.wait_for(guard, std::chrono::nanoseconds(deadline.RemainingNs())) ==
                     std::cv_status::timeout &&
                 state.owner != 0) {
        return {WaitStatus::kTimeout};
      }
    }
    state.owner = me;
    state.count = 0;
  }

  ErrorCode error = kErrorSuccess;
  const WaitStatus taken = TakeOwnerLock(state, timeout_ms, deadline, error);
  std::unique_lock guard(state.lock);
  if (taken != WaitStatus::kSignaled) {
    state.owner = 0;
    guard.unlock();
    state.free.notify_one();
    return {taken, 0, error};
  }
  // A set flag under a lock nobody holds: its owner died (or, in this process, its thread
  // ended) without releasing.
  const bool abandoned = Word(state.words[kMutexOwned]).exchange(1) != 0;
  state.count = 1;
  state.self = file->mutex;
  owned_mutexes.states.push_back(&state);
  return {abandoned ? WaitStatus::kAbandoned : WaitStatus::kSignaled};
}

ErrorCode NamedMutex::Release() const {
  ObjectFile* file = FileOf(*this);
  if (file == nullptr || file->mutex == nullptr) return kErrorInvalidHandle;
  MutexState& state = *file->mutex;
  std::shared_ptr<MutexState> keep;
  {
    std::lock_guard guard(state.lock);
    if (state.owner != CallingThreadId() || state.count == 0) return kErrorNotOwner;
    if (--state.count > 0) return kErrorSuccess;
    state.LetGo(false);
    state.owner = 0;
    auto& owned = owned_mutexes.states;
    owned.erase(std::find(owned.begin(), owned.end(), &state));
    keep = std::move(state.self);
  }
  state.free.notify_one();
  return kErrorSuccess;
}

// --- semaphore -----------------------------------------------------------------------------

OpenResult<NamedSemaphore> NamedSemaphore::Create(std::u16string_view name,
                                                  std::int32_t initial_count,
                                                  std::int32_t maximum_count,
                                                  ObjectSecurity security) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    return {NamedSemaphore(), kErrorInvalidParameter};
  }
  return CreateObject<NamedSemaphore>(
      ObjectKind::kSemaphore, name, kObjectFileSize, security, [&](ObjectFile* file, bool&) {
        std::uint32_t* words = file->words();
        Word(words[kSemMaximum]).store(static_cast<std::uint32_t>(maximum_count));
        Word(words[kSemSleepers]).store(0);
        Word(words[kSemCount]).store(static_cast<std::uint32_t>(initial_count));
        return kErrorSuccess;
      });
}

OpenResult<NamedSemaphore> NamedSemaphore::Open(std::u16string_view name, ObjectAccess) {
  return OpenObject<NamedSemaphore>(ObjectKind::kSemaphore, name);
}

WaitResult NamedSemaphore::Wait(std::uint32_t timeout_ms) const {
  ObjectFile* file = FileOf(*this);
  if (file == nullptr) return Failed(kErrorInvalidHandle);
  std::uint32_t* words = file->words();
  Word count(words[kSemCount]);
  Word sleepers(words[kSemSleepers]);
  const Deadline deadline(timeout_ms);
  for (;;) {
    std::uint32_t current = count.load();
    for (int round = 0; current > 0 && round < kCasRounds; ++round) {
      if (count.compare_exchange_weak(current, current - 1)) return {WaitStatus::kSignaled};
    }
    if (timeout_ms == 0 || deadline.Passed()) return {WaitStatus::kTimeout};
    if (current > 0) {
      // A count that never holds still is somebody's doing: back off rather than spin.
      SleepNs(std::min<std::int64_t>(1'000'000, deadline.RemainingNs()));
      continue;
    }
    // Counted before the kernel rechecks the word, so a release either sees a sleeper to wake
    // or has already changed the word the kernel compares. The count of sleepers can be forged
    // too: the sleep ends after a slice and looks again.
    sleepers.fetch_add(1);
    const timespec until = deadline.SliceEnd();
    const int error = FutexWait(&words[kSemCount], 0, &until);
    sleepers.fetch_sub(1);
    if (error != 0 && error != EAGAIN && error != EINTR && error != ETIMEDOUT) {
      return Failed(ErrorFromErrno(error));
    }
  }
}

ErrorCode NamedSemaphore::Release(std::int32_t count_to_add, std::int32_t* previous) const {
  ObjectFile* file = FileOf(*this);
  if (file == nullptr) return kErrorInvalidHandle;
  if (count_to_add <= 0) return kErrorInvalidParameter;
  std::uint32_t* words = file->words();
  Word count(words[kSemCount]);
  const std::uint32_t maximum = Word(words[kSemMaximum]).load();
  const auto added = static_cast<std::uint32_t>(count_to_add);
  std::uint32_t current = count.load();
  for (int round = 0;; ++round) {
    if (current > maximum || added > maximum - current) return kErrorTooManyPosts;
    if (count.compare_exchange_weak(current, current + added)) break;
    if (round == kReleaseRounds) return kErrorAccessDenied;
  }
  if (previous != nullptr) *previous = static_cast<std::int32_t>(current);
  if (Word(words[kSemSleepers]).load() > 0) {
    FutexWake(&words[kSemCount], count_to_add);
  }
  return kErrorSuccess;
}

// --- event ---------------------------------------------------------------------------------

OpenResult<NamedEvent> NamedEvent::Create(std::u16string_view name, bool manual_reset,
                                          bool initially_set, ObjectSecurity security) {
  return CreateObject<NamedEvent>(ObjectKind::kEvent, name, kObjectFileSize, security,
                                  [&](ObjectFile* file, bool&) {
                                    std::uint32_t* words = file->words();
                                    Word(words[kEventManual]).store(manual_reset ? 1 : 0);
                                    Word(words[kEventSequence]).store(0);
                                    Word(words[kEventSignaled]).store(initially_set ? 1 : 0);
                                    return kErrorSuccess;
                                  });
}

OpenResult<NamedEvent> NamedEvent::Open(std::u16string_view name, ObjectAccess) {
  return OpenObject<NamedEvent>(ObjectKind::kEvent, name);
}

ErrorCode NamedEvent::Set() const {
  ObjectFile* file = FileOf(*this);
  if (file == nullptr) return kErrorInvalidHandle;
  std::uint32_t* words = file->words();
  // Signalled before the sequence moves: a waiter that saw the old sequence and no signal is
  // refused by the kernel's compare, and every woken waiter finds the signal.
  Word(words[kEventSignaled]).store(1);
  Word(words[kEventSequence]).fetch_add(1);
  FutexWake(&words[kEventSequence], INT_MAX);
  return kErrorSuccess;
}

ErrorCode NamedEvent::Reset() const {
  ObjectFile* file = FileOf(*this);
  if (file == nullptr) return kErrorInvalidHandle;
  Word(file->words()[kEventSignaled]).store(0);
  return kErrorSuccess;
}

WaitResult NamedEvent::Wait(std::uint32_t timeout_ms) const {
  const NamedEvent* self = this;
  return WaitForAnyEvent(std::span<const NamedEvent* const>(&self, 1), timeout_ms);
}

namespace {

// Set once futex_waitv turned out to be missing.
std::atomic<bool>& NoWaitv() {
  static std::atomic<bool> missing{false};
  return missing;
}

}  // namespace

void UseWaitAnyFallback(bool use) {
  NoWaitv().store(use);
}

WaitResult WaitForAnyEvent(std::span<const NamedEvent* const> events, std::uint32_t timeout_ms) {
  if (events.empty() || events.size() > kMaximumWaitObjects) return Failed(kErrorInvalidParameter);
  std::uint32_t* words[kMaximumWaitObjects];
  std::uint32_t* sequences[kMaximumWaitObjects];
  for (std::size_t i = 0; i < events.size(); ++i) {
    ObjectFile* file = events[i] != nullptr ? FileOf(*events[i]) : nullptr;
    if (file == nullptr) return Failed(kErrorInvalidHandle);
    words[i] = file->words();
    sequences[i] = &words[i][kEventSequence];
  }
  const Deadline deadline(timeout_ms);
  // Where each sequence stood when the wait began: a set after that releases this wait even if
  // the event is reset before the wait looks again.
  std::uint32_t started[kMaximumWaitObjects];
  for (std::size_t i = 0; i < events.size(); ++i) started[i] = Word(*sequences[i]).load();
  for (;;) {
    // Sequences first: a set after this read changes one of them, and the kernel's compare
    // refuses to sleep.
    std::uint32_t seen[kMaximumWaitObjects];
    for (std::size_t i = 0; i < events.size(); ++i) seen[i] = Word(*sequences[i]).load();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (TakeSignal(words[i])) return {WaitStatus::kSignaled, i};
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (TakeMissedSet(words[i], started[i], seen[i])) return {WaitStatus::kSignaled, i};
    }
    if (timeout_ms == 0 || deadline.Passed()) return {WaitStatus::kTimeout};
    // Sleeps end after a slice at most: a sequence that another account moved back to the
    // value we compare costs that much latency, never a wake-up.
    const timespec slice_end = deadline.SliceEnd();
    int error;
    if (events.size() == 1) {
      error = FutexWait(sequences[0], seen[0], &slice_end);
    } else if (!NoWaitv().load(std::memory_order_relaxed)) {
      error = FutexWaitAny(sequences, seen, events.size(), &slice_end);
      if (error == ENOSYS) NoWaitv().store(true, std::memory_order_relaxed);
    } else {
      // Kernels without futex_waitv: short sleeps on the first event between looks at all.
      Deadline slice(1);
      const timespec* until =
          deadline.RemainingNs() < 1'000'000 ? deadline.absolute() : slice.absolute();
      error = FutexWait(sequences[0], seen[0], until);
    }
    if (error != 0 && error != EAGAIN && error != EINTR && error != ETIMEDOUT && error != ENOSYS) {
      return Failed(ErrorFromErrno(error));
    }
  }
}

WaitResult ReleaseMutexAndWait(const NamedMutex& mutex, const NamedSemaphore& semaphore,
                               std::uint32_t timeout_ms) {
  if (!semaphore.valid()) return Failed(kErrorInvalidHandle);
  if (const ErrorCode error = mutex.Release(); error != kErrorSuccess) return Failed(error);
  return semaphore.Wait(timeout_ms);
}

// --- file mapping --------------------------------------------------------------------------

OpenResult<FileMapping> FileMapping::Create(std::u16string_view name, std::uint64_t size,
                                            ObjectSecurity security) {
  if (size == 0) return {FileMapping(), kErrorInvalidParameter};
  // Whole pages, so that every byte of the view (VirtualQuery's page-rounded size) is shared.
  return CreateObject<FileMapping>(ObjectKind::kFileMapping, name, RoundToPages(size), security,
                                   [](ObjectFile*, bool&) { return kErrorSuccess; });
}

OpenResult<FileMapping> FileMapping::Open(std::u16string_view name) {
  return OpenObject<FileMapping>(ObjectKind::kFileMapping, name);
}

OpenResult<MappedView> MappedView::Map(const FileMapping& mapping) {
  OpenResult<MappedView> result;
  ObjectFile* file = FileOf(mapping);
  if (file == nullptr) {
    result.error = kErrorInvalidHandle;
    return result;
  }
  void* data = MapFile(file->fd, file->file_size);
  if (data == nullptr) {
    result.error = ErrorFromErrno(errno);
    return result;
  }
  ObjectFactory::SetView(result.object, data, file->file_size);
  return result;
}

ErrorCode MappedView::QueryRegionSize(std::size_t& size) const {
  if (data_ == nullptr) return kErrorInvalidParameter;
  size = RoundToPages(length_);
  return kErrorSuccess;
}

void MappedView::Unmap() {
  if (data_ == nullptr) return;
  ::munmap(data_, length_);
  data_ = nullptr;
  length_ = 0;
}

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

const OpenToAllSecurity& OpenToAllSecurityState() {
  static const OpenToAllSecurity state{};
  return state;
}

}  // namespace os
