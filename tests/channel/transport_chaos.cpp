// Senders and receivers in separate processes on one channel while a supervisor SIGKILLs them and
// SIGSTOPs them (for 50 ms to 1.5 s) at random, every few hundred milliseconds. Killed processes
// are replaced by new ones. One receiver, the steady one, is never touched.
//
//   transport_chaos [--seconds T] [--messages N] [--senders S] [--receivers R]
//                   [--interval MS] [--slot-wait MS] [--seed X] [--limit-ms MS]
//                   [--faults kill,stop] [--verbose] [--no-claim-check]
//
// The run ends after T seconds (default 10) or once the steady receiver has N messages, whichever
// comes first. Every message carries the process that sent it (one number per process, so a
// replacement starts a sequence of its own), its sequence number, how many of that sender's
// sends had failed before it, and checksums. The figures printed at the end, and the exit code:
//   - no message corrupted, duplicated or out of order within a sender, at any receiver;
//   - the steady receiver, if it was never dropped, lost no message whose send returned true;
//   - a receiver dropped by a forced push is back on its first pop once it runs again: the recv
//     call that brings it back lasts at most --limit-ms;
//   - no process that runs makes no progress for more than --limit-ms (a receiver only while
//     senders progress);
//   - once every process but the steady receiver has ended (the replaceable receivers killed in
//     the middle of their work), every chunk of every pool is free again within --limit-ms.
// --no-claim-check prints the chunks still claimed without failing the run. --limit-ms is 1000
// by default; the short run of the test suite gives it more room because it shares the machine
// with other tests.
//
// The supervisor and its children share a small board (a mapped file) of counters; a killed
// process leaves its last counts there. Linux only: it stops and kills with signals.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "os/child_process.h"
#include "os/paths.h"
#include "os/process_info.h"
#include "os/text.h"
#include "stress_support.h"
#include "transport/chunk_storage.h"
#include "transport/message.h"
#include "transport/shm.h"
#include "transport/utility/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using stress::Checksum;
using stress::Mix;

constexpr std::uint32_t kMaxEntries = 16384;
constexpr std::size_t kHeaderSize = 32;
constexpr std::uint32_t kReceiveWaitMs = 50;

// One per process the run starts. Written by that process only (the steady receiver also writes
// its view of each sender into the sender's entry), read by the supervisor.
struct Entry {
  std::atomic<std::uint64_t> progress;  // sends finished, or messages received
  std::atomic<std::uint32_t> ready;     // receiver: connected
  std::atomic<std::uint32_t> ended;     // left on its own
  // Sender.
  std::atomic<std::uint64_t> acked;   // sends that returned true
  std::atomic<std::uint64_t> failed;  // sends that returned false
  std::atomic<std::uint32_t> longest_send_ms;
  std::atomic<std::uint32_t> longest_send_size;
  // The steady receiver's view of this sender.
  std::atomic<std::int64_t> steady_last;  // last sequence number it got, -1 for none
  std::atomic<std::uint64_t> steady_failed_before_last;
  std::atomic<std::uint64_t> steady_gap_lost;  // acknowledged messages it never got, within gaps
  // Receiver.
  std::atomic<std::uint64_t> corrupted;
  std::atomic<std::uint64_t> duplicated;
  std::atomic<std::uint64_t> reordered;
  std::atomic<std::uint32_t> reconnections;
  std::atomic<std::uint64_t> records_lost;
  std::atomic<std::uint32_t> longest_return_ms;
  // The steady receiver, over the half second before each of its drops: time it waited for a
  // CPU, and time it was asleep (in a wait, or blocked), in ms.
  std::atomic<std::uint64_t> before_drops_runnable_ms;
  std::atomic<std::uint64_t> before_drops_asleep_ms;
  std::atomic<std::uint64_t> before_drops_window_ms;
  // Set by the supervisor just before it lets the process run again (steady clock, ns).
  std::atomic<std::int64_t> resumed_at;
};

struct Board {
  std::atomic<std::uint32_t> stop_senders;
  std::atomic<std::uint32_t> stop_receivers;
  Entry entries[kMaxEntries];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct Options {
  double seconds = 10;
  std::uint64_t messages = 0;  // 0: until the time is up
  std::uint32_t senders = 3;
  std::uint32_t receivers = 3;  // the steady one included
  std::uint32_t interval_ms = 300;
  std::uint32_t slot_wait_ms = 200;
  std::uint32_t limit_ms = 1000;
  std::uint64_t seed = 1;
  bool verbose = false;  // children print the transport's reports
  bool check_claims = true;
  bool kills = true;
  bool stops = true;
  // Children.
  std::string role;
  std::string channel;
  std::string board;
  std::uint32_t entry = 0;
  bool steady = false;
};

std::int64_t Nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Board* MapBoard(const std::string& path, bool create) {
  const int fd = ::open(path.c_str(), create ? O_RDWR | O_CREAT | O_EXCL : O_RDWR, 0600);
  if (fd < 0) return nullptr;
  if (create && ::ftruncate(fd, sizeof(Board)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* view = ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return view == MAP_FAILED ? nullptr : static_cast<Board*>(view);
}

// Most messages fit one record; one in four is longer, up to 64 KiB, spread evenly over the
// powers of two, so that chunks and fragments are used all the time.
std::size_t RandomSize(std::mt19937_64& random) {
  if (random() % 4 != 0)
    return kHeaderSize + random() % (transport::kRecordDataLength - kHeaderSize + 1);
  std::uniform_real_distribution<double> exponent(std::log2(transport::kRecordDataLength + 1.0),
                                                  16.0);
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::exp2(exponent(random))),
                                 transport::kRecordDataLength + 1, stress::kMaxMessageSize);
}

struct Header {
  std::uint32_t sender;
  std::uint32_t seq;
  std::uint32_t failed_before;
  std::uint32_t size;
  std::uint64_t header_sum;
  std::uint64_t body_sum;
};
static_assert(sizeof(Header) == kHeaderSize);

std::uint64_t HeaderSum(const Header& h) {
  return Mix((std::uint64_t{h.sender} << 32 | h.seq) ^
             Mix(std::uint64_t{h.failed_before} << 32 | h.size));
}

void Compose(std::vector<std::uint8_t>& out, std::uint32_t sender, std::uint32_t seq,
             std::uint32_t failed_before, std::size_t size) {
  out.resize(size);
  std::uint64_t state = Mix((std::uint64_t{sender} << 32) | seq);
  for (std::size_t i = kHeaderSize; i < size; i += 8) {
    const std::uint64_t word = Mix(state++);
    std::memcpy(out.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  Header h{sender, seq, failed_before, static_cast<std::uint32_t>(size), 0, 0};
  h.header_sum = HeaderSum(h);
  h.body_sum = Checksum(out.data() + kHeaderSize, size - kHeaderSize, h.header_sum);
  std::memcpy(out.data(), &h, sizeof h);
}

int RunSender(const Options& o, Board& board) {
  Entry& me = board.entries[o.entry];
  transport::channel_ptr channel(transport::channel_open(o.channel, false));
  if (!channel->connect_sender()) {
    std::fprintf(stderr, "sender %u: no ring\n", o.entry);
    return 1;
  }
  std::mt19937_64 random(Mix(o.seed) ^ o.entry);
  std::vector<std::uint8_t> message;
  std::uint32_t failed = 0;
  for (std::uint32_t seq = 0; board.stop_senders.load() == 0; ++seq) {
    Compose(message, o.entry, seq, failed, RandomSize(random));
    const std::int64_t start = Nanoseconds(Clock::now());
    const bool sent =
        transport::send(channel.get(), message.data(), message.size(), o.slot_wait_ms);
    const std::int64_t looking = std::max(start, me.resumed_at.load());
    const auto ms = static_cast<std::uint32_t>(
        std::max<std::int64_t>(0, Nanoseconds(Clock::now()) - looking) / 1000000);
    if (ms > me.longest_send_ms.load()) {
      me.longest_send_ms.store(ms);
      me.longest_send_size.store(static_cast<std::uint32_t>(message.size()));
    }
    if (sent) {
      me.acked.fetch_add(1);
    } else {
      ++failed;
      me.failed.fetch_add(1);
    }
    me.progress.fetch_add(1);
  }
  me.ended.store(1);
  return 0;
}

// What a receiver knows of one sender.
struct SenderTrack {
  std::int64_t last = -1;
  std::uint32_t failed_before_last = 0;
};

void Receive(const Options& o, Entry& me, Board& board, const std::uint8_t* data, std::size_t size,
             std::vector<SenderTrack>& senders) {
  Header h;
  if (size < kHeaderSize) {
    me.corrupted.fetch_add(1);
    return;
  }
  std::memcpy(&h, data, sizeof h);
  if (h.size != size || h.header_sum != HeaderSum(h) || h.sender >= kMaxEntries ||
      h.body_sum != Checksum(data + kHeaderSize, size - kHeaderSize, h.header_sum)) {
    if (me.corrupted.fetch_add(1) < 3) {
      std::fprintf(
          stderr,
          "receiver %u: corrupted message of %zu bytes (header: sender %u, seq %u, size %u, %s)\n",
          o.entry, size, h.sender, h.seq, h.size,
          h.header_sum != HeaderSum(h) ? "header wrong" : "body wrong");
    }
    return;
  }
  SenderTrack& track = senders[h.sender];
  if (static_cast<std::int64_t>(h.seq) == track.last) {
    me.duplicated.fetch_add(1);
    return;
  }
  if (static_cast<std::int64_t>(h.seq) < track.last) {
    me.reordered.fetch_add(1);
    return;
  }
  if (o.steady) {
    // Between two messages it got, the sequence numbers it missed are the sends that failed in
    // between, and nothing else.
    const std::uint64_t missed = static_cast<std::uint64_t>(h.seq - track.last - 1);
    const std::uint64_t failed_between = h.failed_before - track.failed_before_last;
    Entry& sender = board.entries[h.sender];
    if (missed > failed_between) {
      sender.steady_gap_lost.fetch_add(missed - failed_between);
      std::fprintf(stderr,
                   "steady receiver: sender %u, sequence numbers %lld to %u missing, %llu of "
                   "them failed sends\n",
                   h.sender, static_cast<long long>(track.last + 1), h.seq - 1,
                   static_cast<unsigned long long>(failed_between));
    }
    sender.steady_failed_before_last.store(h.failed_before);
    sender.steady_last.store(h.seq);
  }
  track.last = h.seq;
  track.failed_before_last = h.failed_before;
}

// What the scheduler says of this (single-threaded) process: time on a CPU, and time it was
// ready to run but waited for one, in ns.
struct SchedSample {
  std::int64_t wall = 0;
  std::int64_t on_cpu = 0;
  std::int64_t runnable = 0;
};

SchedSample ReadSched() {
  SchedSample sample;
  sample.wall = Nanoseconds(Clock::now());
  if (std::FILE* f = std::fopen("/proc/self/schedstat", "r")) {
    long long on_cpu = 0, runnable = 0;
    if (std::fscanf(f, "%lld %lld", &on_cpu, &runnable) == 2) {
      sample.on_cpu = on_cpu;
      sample.runnable = runnable;
    }
    std::fclose(f);
  }
  return sample;
}

// Samples taken every 50 ms or so, so that the scheduler's view of the half second before a drop
// can be told: a receiver that waited for a CPU lagged; one that was asleep waited for something.
class SchedHistory {
 public:
  void MaybeSample(std::int64_t now) {
    if (now - samples_[last_].wall < 50'000'000) return;
    last_ = (last_ + 1) % kSamples;
    samples_[last_] = ReadSched();
  }
  // The oldest sample at most 500 ms old, and now.
  std::pair<SchedSample, SchedSample> Window() const {
    const SchedSample now = ReadSched();
    SchedSample from = samples_[last_];
    for (std::size_t i = 1; i < kSamples; ++i) {
      const SchedSample& s = samples_[(last_ + kSamples - i) % kSamples];
      if (s.wall == 0 || now.wall - s.wall > 500'000'000) break;
      from = s;
    }
    return {from, now};
  }

 private:
  static constexpr std::size_t kSamples = 16;
  SchedSample samples_[kSamples];
  std::size_t last_ = 0;
};

int RunReceiver(const Options& o, Board& board) {
  Entry& me = board.entries[o.entry];
  transport::channel_ptr channel(transport::channel_open(o.channel, false));
  if (!channel->connect_receiver()) {
    std::fprintf(stderr, "receiver %u: cannot connect\n", o.entry);
    return 1;
  }
  me.ready.store(1);
  std::vector<SenderTrack> senders(kMaxEntries);
  SchedHistory history;
  while (board.stop_receivers.load() == 0) {
    const std::uint32_t before = channel->reconnections();
    const std::int64_t start = Nanoseconds(Clock::now());
    if (o.steady) history.MaybeSample(start);
    const transport::received_buffer message = transport::recv(channel.get(), kReceiveWaitMs);
    if (channel->reconnections() != before) {
      // From when it began to look, or was let run again if it was stopped meanwhile.
      const std::int64_t looking = std::max(start, me.resumed_at.load());
      const auto ms = static_cast<std::uint32_t>((Nanoseconds(Clock::now()) - looking) / 1000000);
      me.longest_return_ms.store(std::max(me.longest_return_ms.load(), ms));
      me.reconnections.store(channel->reconnections());
      me.records_lost.store(channel->records_lost());
      if (o.steady) {
        const auto [from, now] = history.Window();
        const std::int64_t wall = (now.wall - from.wall) / 1000000;
        const std::int64_t runnable = (now.runnable - from.runnable) / 1000000;
        const std::int64_t on_cpu = (now.on_cpu - from.on_cpu) / 1000000;
        const std::int64_t asleep = std::max<std::int64_t>(0, wall - runnable - on_cpu);
        me.before_drops_window_ms.fetch_add(static_cast<std::uint64_t>(wall));
        me.before_drops_runnable_ms.fetch_add(static_cast<std::uint64_t>(runnable));
        me.before_drops_asleep_ms.fetch_add(static_cast<std::uint64_t>(asleep));
        std::fprintf(stderr,
                     "steady receiver dropped: of the last %lld ms it ran %lld, waited for a CPU "
                     "%lld, was asleep %lld\n",
                     static_cast<long long>(wall), static_cast<long long>(on_cpu),
                     static_cast<long long>(runnable), static_cast<long long>(asleep));
      }
    }
    if (message.empty()) continue;
    Receive(o, me, board, message.data(), message.size(), senders);
    me.progress.fetch_add(1);
  }
  me.ended.store(1);
  return 0;
}

// What the lease table says of each chunk still claimed, so that a claim left behind can be
// traced to the step that lost it.
void DescribeClaims(std::size_t chunk_size) {
  void* pool = transport::chunk_storages(chunk_size, transport::pool_access::kOpenExisting);
  if (pool == nullptr) return;
  auto& header = *static_cast<transport::pool_header*>(pool);
  bool free[transport::kChunkCount] = {};
  std::uint32_t steps = 0;
  for (std::uint8_t id = header.cursor; id < transport::kChunkCount && steps++ <= 32;
       id = header.free_list[id]) {
    free[id] = true;
  }
  transport::shm::handle leases;
  constexpr std::size_t kSize = sizeof(transport::chunk_lease) * transport::kChunkCount;
  const bool have = leases.acquire(transport::lease_segment_name(chunk_size), kSize, true) &&
                    leases.size() >= kSize;
  for (std::uint32_t id = 0; id < transport::kChunkCount; ++id) {
    if (free[id]) continue;
    const std::uint32_t mask =
        std::atomic_ref<std::uint32_t>(transport::chunk_at(pool, chunk_size, id)->receivers).load();
    std::string line = "  chunk " + std::to_string(chunk_size) + "/" + std::to_string(id) +
                       ": mask " + std::to_string(mask);
    if (have) {
      const auto& lease = static_cast<transport::chunk_lease*>(leases.get())[id];
      const auto pid = [](std::uint32_t word) {
        const std::uint32_t p = word & ~transport::kLeasePinned;
        return std::to_string(word) + (p != 0 && word != transport::kLeaseReclaiming
                                           ? (os::ProcessExists(p) ? "(live)" : "(dead)")
                                           : "");
      };
      line += " pending " + pid(lease.pending) + " returning " + pid(lease.returning) + " tag " +
              std::to_string(lease.tag) + " holders";
      for (std::uint32_t b = 0; b < transport::kMaxReceivers; ++b) {
        if ((mask >> b & 1u) != 0 || lease.holder[b] != 0) {
          line += " " + std::to_string(b) + "=" + pid(lease.holder[b]);
        }
      }
    }
    std::printf("%s\n", line.c_str());
  }
}

// A child of the supervisor, with what the supervisor knows of it.
struct Party {
  bool sender = false;
  bool steady = false;
  std::uint32_t entry = 0;
  os::ChildProcess process;
  std::optional<Clock::time_point> resume_at;  // set while stopped
  std::uint64_t seen_progress = 0;
  Clock::time_point stall_since;  // when it was last seen to progress, or to be due to
  bool stall_running = false;     // a receiver: senders progressed since it last did
};

class Supervisor {
 public:
  Supervisor(const Options& o, Board& board, std::string board_path)
      : o_(o), board_(board), board_path_(std::move(board_path)), random_(Mix(o.seed)) {}

  int Run();

 private:
  bool Spawn(bool sender, bool steady);
  void Sample(Clock::time_point now);
  void Fault(Clock::time_point now);
  void Resume(Party& party);
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  const Options& o_;
  Board& board_;
  std::string board_path_;
  std::mt19937_64 random_;
  std::vector<Party> parties_;
  std::uint32_t next_entry_ = 0;
  std::vector<std::uint32_t> all_senders_;
  std::vector<std::uint32_t> all_receivers_;
  Clock::time_point start_;
  std::uint64_t sender_progress_ = 0;
  std::uint32_t kills_ = 0;
  std::uint32_t stops_ = 0;
  std::uint32_t longest_stall_ms_ = 0;
  std::string longest_stall_who_;
  double longest_stall_at_ = 0;  // seconds into the run
};

bool Supervisor::Spawn(bool sender, bool steady) {
  if (next_entry_ >= kMaxEntries) return false;
  const std::uint32_t entry = next_entry_++;
  board_.entries[entry].steady_last.store(-1);
  std::vector<std::string> args = {"--role",      sender ? "sender" : "receiver",
                                   "--channel",   o_.channel,
                                   "--board",     board_path_,
                                   "--entry",     std::to_string(entry),
                                   "--slot-wait", std::to_string(o_.slot_wait_ms),
                                   "--seed",      std::to_string(o_.seed)};
  if (steady) args.push_back("--steady");
  if (o_.verbose) args.push_back("--verbose");
  std::vector<std::u16string> wide;
  for (const auto& a : args) wide.push_back(os::Utf8ToUtf16(a));
  auto child = os::ChildProcess::Spawn(os::ModulePath(), wide);
  if (!child) return false;
  Party party;
  party.sender = sender;
  party.steady = steady;
  party.entry = entry;
  party.process = std::move(*child);
  party.stall_since = Clock::now();
  parties_.push_back(std::move(party));
  (sender ? all_senders_ : all_receivers_).push_back(entry);
  return true;
}

void Supervisor::Resume(Party& party) {
  board_.entries[party.entry].resumed_at.store(Nanoseconds(Clock::now()));
  ::kill(static_cast<pid_t>(party.process.Id()), SIGCONT);
  party.resume_at.reset();
  party.stall_since = Clock::now();
  party.stall_running = false;
}

std::string Who(const Party& party) {
  return std::string(party.steady   ? "steady receiver"
                     : party.sender ? "sender"
                                    : "receiver") +
         " " + std::to_string(party.entry);
}

// Progress of every running party; the longest time one went without it.
void Supervisor::Sample(Clock::time_point now) {
  std::uint64_t sender_progress = 0;
  for (const std::uint32_t e : all_senders_) sender_progress += board_.entries[e].progress.load();
  const bool senders_moved = sender_progress != sender_progress_;
  sender_progress_ = sender_progress;
  for (Party& party : parties_) {
    if (party.resume_at) {
      if (now >= *party.resume_at) Resume(party);
      continue;
    }
    const std::uint64_t progress = board_.entries[party.entry].progress.load();
    if (progress != party.seen_progress) {
      party.seen_progress = progress;
      party.stall_since = now;
      party.stall_running = false;
      continue;
    }
    if (!party.sender && !party.stall_running) {
      // A receiver is only late once there was something to get.
      if (!senders_moved) continue;
      party.stall_running = true;
      party.stall_since = now;
      continue;
    }
    const auto ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - party.stall_since).count());
    if (ms > longest_stall_ms_) {
      longest_stall_ms_ = ms;
      longest_stall_who_ = Who(party);
      longest_stall_at_ = Elapsed();
    }
  }
}

// Kills or stops one party other than the steady receiver, never the last sender that runs.
void Supervisor::Fault(Clock::time_point now) {
  std::uint32_t senders_running = 0;
  for (const Party& party : parties_) senders_running += party.sender && !party.resume_at;
  std::vector<std::size_t> victims;
  for (std::size_t i = 0; i < parties_.size(); ++i) {
    const Party& party = parties_[i];
    if (party.steady || party.resume_at) continue;
    if (party.sender && senders_running <= 1) continue;
    victims.push_back(i);
  }
  if (victims.empty()) return;
  Party& victim = parties_[victims[random_() % victims.size()]];
  const pid_t pid = static_cast<pid_t>(victim.process.Id());
  const bool stop = o_.stops && (!o_.kills || random_() % 2 == 0);
  if (!o_.stops && !o_.kills) return;
  if (stop) {
    ::kill(pid, SIGSTOP);
    victim.resume_at = now + std::chrono::milliseconds(50 + random_() % 1450);
    ++stops_;
    return;
  }
  const bool sender = victim.sender;
  victim.process.Kill();
  victim.process.Wait(os::ChildProcess::kInfinite);
  parties_.erase(parties_.begin() + (&victim - parties_.data()));
  ++kills_;
  Spawn(sender, false);
}

int Supervisor::Run() {
  stress::HoldPools();
  start_ = Clock::now();
  // The steady receiver is connected before anyone sends, so it must get every message.
  if (!Spawn(false, true)) return 1;
  while (board_.entries[0].ready.load() == 0) {
    if (Elapsed() > 30) {
      std::fprintf(stderr, "the steady receiver did not connect\n");
      return 1;
    }
    ::usleep(1000);
  }
  for (std::uint32_t r = 1; r < o_.receivers; ++r) {
    if (!Spawn(false, false)) return 1;
  }
  for (std::uint32_t s = 0; s < o_.senders; ++s) {
    if (!Spawn(true, false)) return 1;
  }
  auto next_fault = Clock::now() + std::chrono::milliseconds(o_.interval_ms);
  while (Elapsed() < o_.seconds &&
         (o_.messages == 0 || board_.entries[0].progress.load() < o_.messages)) {
    const auto now = Clock::now();
    Sample(now);
    if (now >= next_fault) {
      Fault(now);
      next_fault = now + std::chrono::milliseconds(o_.interval_ms / 2 + random_() % o_.interval_ms);
    }
    ::usleep(5000);
  }
  const double chaos_seconds = Elapsed();
  for (Party& party : parties_) {
    if (party.resume_at) Resume(party);
  }

  // The end: senders finish their send, the replaceable receivers die in the middle of their
  // work, and the steady receiver reads what is left.
  board_.stop_senders.store(1);
  int failures = 0;
  for (Party& party : parties_) {
    if (party.sender) {
      const auto code = party.process.Wait(30000);
      if (!code) {
        std::fprintf(stderr, "%s did not end\n", Who(party).c_str());
        party.process.Kill();
        party.process.Wait(os::ChildProcess::kInfinite);
        ++failures;
      }
    } else if (!party.steady) {
      party.process.Kill();
      party.process.Wait(os::ChildProcess::kInfinite);
    }
  }
  Entry& steady = board_.entries[0];
  std::uint64_t last = steady.progress.load();
  auto quiet_since = Clock::now();
  while (Clock::now() - quiet_since < std::chrono::milliseconds(300)) {
    ::usleep(5000);
    if (steady.progress.load() != last) {
      last = steady.progress.load();
      quiet_since = Clock::now();
    }
  }
  // Chunks of the killed receivers come back within the bound.
  const auto drained = Clock::now();
  int pools_claimed = 0;
  std::string claims;
  for (;;) {
    claims.clear();
    pools_claimed = stress::CountPoolsWithClaims([&](std::size_t chunk_size, std::uint32_t free) {
      if (free != transport::kChunkCount) {
        claims +=
            " " + std::to_string(chunk_size) + ":" + std::to_string(transport::kChunkCount - free);
      }
    });
    if (pools_claimed == 0 || Clock::now() - drained > std::chrono::milliseconds(o_.limit_ms)) {
      break;
    }
    ::usleep(5000);
  }
  if (pools_claimed != 0) {
    stress::CountPoolsWithClaims([&](std::size_t chunk_size, std::uint32_t free) {
      if (free != transport::kChunkCount) DescribeClaims(chunk_size);
    });
  }
  const auto claim_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - drained).count();
  board_.stop_receivers.store(1);
  for (Party& party : parties_) {
    if (party.steady && party.process.Wait(30000) != std::optional<std::uint32_t>(0)) ++failures;
  }

  // Figures.
  std::uint64_t acked = 0, failed = 0, corrupted = 0, duplicated = 0, reordered = 0;
  std::uint64_t received = 0, steady_lost = 0, records_lost = 0;
  std::uint32_t drops = 0, longest_return = 0, longest_send = 0, longest_send_size = 0;
  for (const std::uint32_t e : all_senders_) {
    const Entry& sender = board_.entries[e];
    acked += sender.acked.load();
    if (sender.longest_send_ms.load() > longest_send) {
      longest_send = sender.longest_send_ms.load();
      longest_send_size = sender.longest_send_size.load();
    }
    failed += sender.failed.load();
    // After the last message the steady receiver got, every acknowledged send should have
    // reached it too.
    const std::int64_t last_seq = sender.steady_last.load();
    const std::uint64_t acked_up_to_last =
        last_seq < 0
            ? 0
            : static_cast<std::uint64_t>(last_seq + 1) - sender.steady_failed_before_last.load();
    const std::uint64_t tail =
        sender.acked.load() > acked_up_to_last ? sender.acked.load() - acked_up_to_last : 0;
    steady_lost += sender.steady_gap_lost.load() + tail;
  }
  for (const std::uint32_t e : all_receivers_) {
    const Entry& receiver = board_.entries[e];
    received += receiver.progress.load();
    corrupted += receiver.corrupted.load();
    duplicated += receiver.duplicated.load();
    reordered += receiver.reordered.load();
    if (e != 0) {
      drops += receiver.reconnections.load();
      records_lost += receiver.records_lost.load();
      longest_return = std::max(longest_return, receiver.longest_return_ms.load());
    }
  }
  const std::uint32_t steady_drops = steady.reconnections.load();
  std::printf(
      "%.1f s of chaos, %u senders, %u receivers (one steady), a fault every ~%u ms, slot wait %u "
      "ms\n"
      "  processes killed: %u, stopped: %u; processes started: %u\n"
      "  sends: %" PRIu64 " returned true, %" PRIu64 " false; messages received: %" PRIu64
      " (steady receiver %" PRIu64
      ", %.0f/s)\n"
      "  longest send: %u ms (%u bytes)\n"
      "  corrupted: %" PRIu64 ", duplicated: %" PRIu64 ", out of order: %" PRIu64
      "\n"
      "  steady receiver: dropped %u times (records missed %" PRIu64
      ", longest recv call ending in a return %u ms), lost %" PRIu64
      " acknowledged messages\n"
      "    in the %" PRIu64 " ms before its drops: waited for a CPU %" PRIu64 " ms, asleep %" PRIu64
      " ms\n"
      "  other receivers: dropped and back %u times (records missed %" PRIu64
      "), longest recv call ending in a return %u ms\n"
      "  longest time a running process made no progress: %u ms (%s, until %.1f s into the run)\n"
      "  pools with chunks claimed after the others ended: %d%s (looked for %lld ms)\n",
      chaos_seconds, o_.senders, o_.receivers, o_.interval_ms, o_.slot_wait_ms, kills_, stops_,
      next_entry_, acked, failed, received, steady.progress.load(),
      static_cast<double>(steady.progress.load()) / chaos_seconds, longest_send, longest_send_size,
      corrupted, duplicated, reordered, steady_drops, steady.records_lost.load(),
      steady.longest_return_ms.load(), steady_lost, steady.before_drops_window_ms.load(),
      steady.before_drops_runnable_ms.load(), steady.before_drops_asleep_ms.load(), drops,
      records_lost, longest_return, longest_stall_ms_,
      longest_stall_who_.empty() ? "-" : longest_stall_who_.c_str(), longest_stall_at_,
      pools_claimed, claims.c_str(), static_cast<long long>(claim_ms));
  const auto fail = [&](bool bad, const char* what) {
    if (!bad) return;
    std::printf("FAILED: %s\n", what);
    ++failures;
  };
  fail(corrupted + duplicated + reordered != 0, "corrupted, duplicated or reordered messages");
  fail(steady_drops == 0 && steady_lost != 0, "the steady receiver lost acknowledged messages");
  fail(std::max(longest_return, steady.longest_return_ms.load()) > o_.limit_ms,
       "a dropped receiver took too long to come back");
  fail(longest_stall_ms_ > o_.limit_ms, "a running process made no progress for too long");
  if (o_.check_claims) {
    fail(pools_claimed != 0, "chunks still claimed");
  } else if (pools_claimed != 0) {
    std::printf("not checked (--no-claim-check): chunks still claimed\n");
  }
  if (steady_drops != 0)
    std::printf("note: the steady receiver was dropped, so its losses are not counted as faults\n");
  return failures == 0 ? 0 : 1;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
      if (arg == "--seconds")
        o.seconds = std::stod(value());
      else if (arg == "--messages")
        o.messages = std::stoull(value());
      else if (arg == "--senders")
        o.senders = static_cast<std::uint32_t>(std::stoul(value()));
      else if (arg == "--receivers")
        o.receivers = static_cast<std::uint32_t>(std::stoul(value()));
      else if (arg == "--interval")
        o.interval_ms = static_cast<std::uint32_t>(std::stoul(value()));
      else if (arg == "--slot-wait")
        o.slot_wait_ms = static_cast<std::uint32_t>(std::stoul(value()));
      else if (arg == "--limit-ms")
        o.limit_ms = static_cast<std::uint32_t>(std::stoul(value()));
      else if (arg == "--seed")
        o.seed = std::stoull(value());
      else if (arg == "--faults") {
        const std::string faults = value();
        o.kills = faults.find("kill") != std::string::npos;
        o.stops = faults.find("stop") != std::string::npos;
      } else if (arg == "--role")
        o.role = value();
      else if (arg == "--channel")
        o.channel = value();
      else if (arg == "--board")
        o.board = value();
      else if (arg == "--entry")
        o.entry = static_cast<std::uint32_t>(std::stoul(value()));
      else if (arg == "--steady")
        o.steady = true;
      else if (arg == "--verbose")
        o.verbose = true;
      else if (arg == "--no-claim-check")
        o.check_claims = false;
      else {
        std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
        return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    std::fprintf(stderr, "bad number\n");
    return std::nullopt;
  }
  if (o.senders < 2 || o.receivers < 1 || o.receivers > 24 || o.interval_ms < 2 ||
      o.entry >= kMaxEntries) {
    std::fprintf(stderr, "2 or more senders, 1 to 24 receivers, an interval of 2 ms or more\n");
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = Parse(argc, argv);
  if (!options) return 2;
  if (!options->role.empty()) {
    Board* board = MapBoard(options->board, false);
    if (board == nullptr) return 1;
    std::optional<os::Seam<transport::log::hook_t>::Override> verbose;
    if (options->verbose) {
      static std::uint32_t entry = options->entry;
      verbose.emplace(transport::log::hook(), [](int, const char*, int line, const char* text) {
        std::fprintf(stderr, "%lld [%u:%d] %s\n",
                     static_cast<long long>(Nanoseconds(Clock::now()) / 1000000 % 100000), entry,
                     line, text);
      });
    }
    return options->role == "sender" ? RunSender(*options, *board) : RunReceiver(*options, *board);
  }
  // A folder of its own for the object files and the board (Linux; Windows ignores it).
  const std::string folder = os::Utf16ToUtf8(
      os::PathJoin(os::TempFolder(),
                   os::Utf8ToUtf16("velmora-chaos-" + std::to_string(os::CurrentProcessId()))));
  os::RemoveAll(os::Utf8ToUtf16(folder));
  os::CreateDirectories(os::Utf8ToUtf16(folder));
  os::SetEnv(u"VELMORA_OBJECT_DIR", os::Utf8ToUtf16(folder + "/objects"));
  options->channel = "chaos-" + std::to_string(os::CurrentProcessId());
  const std::string board_path = folder + "/board";
  Board* board = MapBoard(board_path, true);
  if (board == nullptr) {
    std::fprintf(stderr, "cannot make the board\n");
    return 1;
  }
  const int result = Supervisor(*options, *board, board_path).Run();
  os::RemoveAll(os::Utf8ToUtf16(folder));
  return result;
}
