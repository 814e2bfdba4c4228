// Measures the shared-memory transport against a Unix domain socket pair (SOCK_SEQPACKET) and a
// pipe, each between two processes: one-way message rate, round-trip latency back to back and
// paced (one round trip per period, both sides sleeping in between), and CPU time per message.
// Rounds are interleaved (every case of every kind once per round), the ratio to the socket is
// taken per round, and medians over the rounds are reported with their spread (lowest-highest).
//
//   transport_bench [--background-load] [rounds] [scale]   defaults: 7 rounds, scale 1.0
//   transport_bench [--background-load] --only oneway|roundtrip|paced<period_us>
//                   socket|pipe|transport <size> <count>
//
// One-way: 16 B to 64 KiB; round trips: 64 B, 4 KiB and 64 KiB, back to back and paced at one
// per millisecond and one per 100 us. --background-load keeps every CPU busy with SCHED_IDLE
// loops for the whole run: runnable work that any normal thread preempts.
//
// Every receiver reads every byte of every message (a checksum). The transport's messages over
// 64 bytes that were sent as fragments (no chunk was free) rather than in one shared chunk are
// counted.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "transport/message.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { kSocket, kPipe, kTransport };
constexpr Kind kKinds[] = {Kind::kSocket, Kind::kPipe, Kind::kTransport};

constexpr std::uint32_t kTransportWaitMs = 1000;
// Longer messages go in a shared chunk, or as fragments of this size when none is free.
constexpr std::size_t kRecordBytes = 64;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(2);
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) Die("write");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) Die("read");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads every byte, as a receiver that uses the message would.
std::uint64_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    sum += word;
  }
  for (; i < size; ++i) sum += data[i];
  return sum;
}

// One end of a message path: a socket, the two ends of a pipe pair, or transport channels.
class Endpoint {
 public:
  Endpoint(Kind kind, int in_fd, int out_fd) : kind_(kind), in_(in_fd), out_(out_fd) {}

  // Transport: `own` is the channel this end receives on (empty: none), `peer` the one it
  // sends on (empty: none).
  void OpenTransport(const std::string& own, const std::string& peer) {
    if (!own.empty()) {
      own_.reset(transport::channel_open(own, false));
      if (!own_->connect_receiver()) Die("connect_receiver");
    }
    if (!peer.empty()) OpenPeer(peer);
  }
  void OpenPeer(const std::string& peer) {
    peer_.reset(transport::channel_open(peer, false));
    if (!peer_->connect_sender()) Die("connect_sender");
  }

  void Send(const std::uint8_t* data, std::size_t size) {
    switch (kind_) {
      case Kind::kSocket:
        if (send(out_, data, size, 0) != static_cast<ssize_t>(size)) Die("send");
        break;
      case Kind::kPipe:
        WriteAll(out_, data, size);
        break;
      case Kind::kTransport:
        if (!transport::send(peer_.get(), data, size, kTransportWaitMs)) Die("transport::send");
        break;
    }
  }

  // Receives one message of `size` bytes and returns the checksum of all its bytes.
  std::uint64_t Receive(std::uint8_t* buffer, std::size_t size) {
    switch (kind_) {
      case Kind::kSocket:
        if (recv(in_, buffer, size, 0) != static_cast<ssize_t>(size)) Die("recv");
        return Checksum(buffer, size);
      case Kind::kPipe:
        ReadAll(in_, buffer, size);
        return Checksum(buffer, size);
      case Kind::kTransport: {
        const transport::received_buffer message = transport::recv(own_.get(), kTransportWaitMs);
        if (message.size() != size) Die("transport::recv");
        if (size > kRecordBytes && !message.is_chunk_view()) ++fragmented_;
        return Checksum(message.data(), size);
      }
    }
    return 0;
  }

  // Messages received as fragments (transport only).
  long fragmented() const { return fragmented_; }

 private:
  Kind kind_;
  int in_;
  int out_;
  transport::channel_ptr own_;
  transport::channel_ptr peer_;
  long fragmented_ = 0;
};

struct ChildReport {
  double cpu_seconds;
  std::uint64_t sink;
  long fragmented;
};

// The receiving process: `argv` = --child kind test size count in_fd out_fd ctl_fd own peer.
int ChildMain(char** argv) {
  const auto kind = static_cast<Kind>(std::atoi(argv[2]));
  const std::string test = argv[3];
  const auto size = static_cast<std::size_t>(std::atol(argv[4]));
  const long count = std::atol(argv[5]);
  const int in_fd = std::atoi(argv[6]);
  const int out_fd = std::atoi(argv[7]);
  const int ctl_fd = std::atoi(argv[8]);
  Endpoint endpoint(kind, in_fd, out_fd);
  if (kind == Kind::kTransport) endpoint.OpenTransport(argv[9], test == "echo" ? argv[10] : "");
  // The bytes the parent sends: an echo from the buffer returns them whether or not the receive
  // copied into it (the transport's does not).
  std::vector<std::uint8_t> buffer(size, 0xA5);
  WriteAll(ctl_fd, "R", 1);
  const double cpu_start = CpuSeconds();
  std::uint64_t sink = 0;
  for (long i = 0; i < count; ++i) {
    sink += endpoint.Receive(buffer.data(), size);
    if (test == "echo") endpoint.Send(buffer.data(), size);
  }
  const ChildReport report{CpuSeconds() - cpu_start, sink, endpoint.fragmented()};
  WriteAll(ctl_fd, &report, sizeof report);
  return 0;
}

struct Child {
  pid_t pid = -1;
  int ctl = -1;
};

int g_run = 0;

// Starts the receiving process for one run; the caller's end of the path is returned in `mine`.
Child StartChild(Kind kind, const std::string& test, std::size_t size, long count, Endpoint*& mine,
                 std::vector<int>& close_after) {
  int ctl[2];
  if (pipe(ctl) != 0) Die("pipe");
  fcntl(ctl[0], F_SETFD, FD_CLOEXEC);
  int child_in = -1, child_out = -1, my_in = -1, my_out = -1;
  if (kind == Kind::kSocket) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) Die("socketpair");
    const int buffer_size = 1 << 20;
    for (int fd : pair) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    }
    my_in = my_out = pair[0];
    child_in = child_out = pair[1];
  } else if (kind == Kind::kPipe) {
    int to_child[2], to_parent[2];
    if (pipe(to_child) != 0 || pipe(to_parent) != 0) Die("pipe");
    my_out = to_child[1];
    child_in = to_child[0];
    my_in = to_parent[0];
    child_out = to_parent[1];
  }
  const std::string own = "bench-" + std::to_string(getpid()) + "-" + std::to_string(g_run++);
  const std::string child_channel = own + "-child";
  const std::string parent_channel = own + "-parent";
  // Only the child's ends go to the child.
  for (int fd : {my_in, my_out}) {
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  mine = new Endpoint(kind, my_in, my_out);
  if (kind == Kind::kTransport) mine->OpenTransport(test == "echo" ? parent_channel : "", "");

  std::vector<std::string> args = {"/proc/self/exe",
                                   "--child",
                                   std::to_string(static_cast<int>(kind)),
                                   test,
                                   std::to_string(size),
                                   std::to_string(count),
                                   std::to_string(child_in),
                                   std::to_string(child_out),
                                   std::to_string(ctl[1]),
                                   child_channel,
                                   parent_channel};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Die("readlink");
  self[n] = '\0';
  Child child;
  if (posix_spawn(&child.pid, self, nullptr, nullptr, argv.data(), environ) != 0) Die("spawn");
  close(ctl[1]);
  if (child_in >= 0) close(child_in);
  if (child_out >= 0 && child_out != child_in) close(child_out);
  child.ctl = ctl[0];
  char ready;
  ReadAll(child.ctl, &ready, 1);
  if (kind == Kind::kTransport) mine->OpenPeer(child_channel);
  close_after = {my_in, my_out};
  return child;
}

ChildReport FinishChild(Child& child, Endpoint* mine, std::vector<int>& fds) {
  ChildReport report{};
  ReadAll(child.ctl, &report, sizeof report);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.ctl);
  delete mine;
  std::sort(fds.begin(), fds.end());
  fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return report;
}

struct Result {
  double rate = 0;         // one-way: messages per second
  double cpu_per_msg = 0;  // microseconds, both processes
  double p50 = 0;          // round trips: microseconds
  double p99 = 0;
  double fragmented = 0;  // percent of the messages (transport)
};

Result RunOneWay(Kind kind, std::size_t size, long count) {
  Endpoint* mine = nullptr;
  std::vector<int> fds;
  Child child = StartChild(kind, "oneway", size, count, mine, fds);
  std::vector<std::uint8_t> message(size, 0xA5);
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) mine->Send(message.data(), size);
  const ChildReport report = FinishChild(child, mine, fds);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_start + report.cpu_seconds;
  if (report.sink != Checksum(message.data(), size) * static_cast<std::uint64_t>(count)) {
    Die("one-way: the bytes received are not the bytes sent");
  }
  Result result;
  result.rate = static_cast<double>(count) / seconds;
  result.cpu_per_msg = cpu * 1e6 / static_cast<double>(count);
  result.fragmented = 100.0 * static_cast<double>(report.fragmented) / static_cast<double>(count);
  return result;
}

// Round trips back to back (`period_us` 0) or one per period, sent at fixed times of the
// monotonic clock with both processes asleep in between.
Result RunRoundTrip(Kind kind, std::size_t size, long count, long period_us) {
  const long warmup = period_us == 0 ? count / 10 : std::max(10L, count / 20);
  Endpoint* mine = nullptr;
  std::vector<int> fds;
  Child child = StartChild(kind, "echo", size, count + warmup, mine, fds);
  std::vector<std::uint8_t> message(size, 0xA5);
  std::vector<std::uint8_t> buffer(size);
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  double cpu_start = CpuSeconds();
  std::uint64_t sink = 0;
  for (long i = 0; i < count + warmup; ++i) {
    if (i == warmup) cpu_start = CpuSeconds();
    if (period_us > 0) {
      next.tv_nsec += period_us * 1000;
      while (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
    }
    const auto start = Clock::now();
    mine->Send(message.data(), size);
    sink += mine->Receive(buffer.data(), size);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= warmup) samples.push_back(us);
  }
  const double own_cpu = CpuSeconds() - cpu_start;
  const long fragmented = mine->fragmented();
  const ChildReport report = FinishChild(child, mine, fds);
  const auto total = static_cast<std::uint64_t>(count + warmup);
  if (sink != Checksum(message.data(), size) * total || report.sink != sink) {
    Die("round trip: the bytes received are not the bytes sent");
  }
  std::sort(samples.begin(), samples.end());
  Result result;
  result.p50 = samples[samples.size() / 2];
  result.p99 = samples[samples.size() * 99 / 100];
  // The child's time covers the warm-up too: a small overstatement, the same for every kind.
  result.cpu_per_msg =
      (own_cpu + report.cpu_seconds * static_cast<double>(count) / static_cast<double>(total)) *
      1e6 / static_cast<double>(count);
  result.fragmented =
      100.0 * static_cast<double>(fragmented + report.fragmented) / static_cast<double>(2 * total);
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Format(double value) {
  char text[64];
  if (value >= 100) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (value >= 10) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else {
    std::snprintf(text, sizeof text, "%.2f", value);
  }
  return text;
}

// "median (lowest-highest)" of the per-round values.
std::string Spread(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return Format(Median(values)) + " (" + Format(*low) + "-" + Format(*high) + ")";
}

// SCHED_IDLE busy loops, one per CPU, for the whole run: killed (by their ids) at exit.
std::vector<pid_t> g_load;

void StopBackgroundLoad() {
  for (pid_t pid : g_load) kill(pid, SIGKILL);
  for (pid_t pid : g_load) waitpid(pid, nullptr, 0);
  g_load.clear();
}

void StartBackgroundLoad() {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < std::max(1L, cpus); ++i) {
    const pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
      // Gone with the benchmark, however it ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() == 1) _exit(0);
      const sched_param param{};
      if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) _exit(3);
      for (;;) asm volatile("" ::: "memory");
    }
    g_load.push_back(pid);
  }
  std::atexit(StopBackgroundLoad);
}

// One case of the table: what is run, and which figure of the result is shown.
struct Case {
  std::string test;  // oneway, roundtrip
  std::size_t size;
  long count;
  long period_us;  // round trips: 0 back to back
};

// Per case and kind, the per-round results; per case, the per-round ratios.
struct Figures {
  std::map<Kind, std::vector<Result>> results;
};

std::vector<double> Column(const std::vector<Result>& results, double Result::*field) {
  std::vector<double> values;
  for (const Result& r : results) values.push_back(r.*field);
  return values;
}

std::vector<double> Ratios(const Figures& figures, double Result::*field) {
  std::vector<double> ratios;
  const auto& transport = figures.results.at(Kind::kTransport);
  const auto& socket = figures.results.at(Kind::kSocket);
  for (std::size_t i = 0; i < transport.size(); ++i) {
    ratios.push_back(transport[i].*field / socket[i].*field);
  }
  return ratios;
}

std::string SizeName(std::size_t size) {
  return size >= 1024 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
}

void PrintTable(const char* title, const std::vector<Case>& cases,
                const std::vector<Figures>& figures, double Result::*field, const char* suffix,
                bool with_fragments) {
  std::printf("\n| %s | socket | pipe | transport | transport / socket |%s\n", title,
              with_fragments ? " transport fragments % |" : "");
  std::printf("|---|---|---|---|---|%s\n", with_fragments ? "---|" : "");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Figures& f = figures[i];
    std::printf("| %s%s | %s | %s | %s | %s |", SizeName(cases[i].size).c_str(), suffix,
                Spread(Column(f.results.at(Kind::kSocket), field)).c_str(),
                Spread(Column(f.results.at(Kind::kPipe), field)).c_str(),
                Spread(Column(f.results.at(Kind::kTransport), field)).c_str(),
                Spread(Ratios(f, field)).c_str());
    if (with_fragments) {
      std::printf(" %s |",
                  Spread(Column(f.results.at(Kind::kTransport), &Result::fragmented)).c_str());
    }
    std::printf("\n");
  }
}

Result RunCase(const Case& c, Kind kind) {
  return c.test == "oneway" ? RunOneWay(kind, c.size, c.count)
                            : RunRoundTrip(kind, c.size, c.count, c.period_us);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 11 && std::string(argv[1]) == "--child") return ChildMain(argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool load = !args.empty() && args[0] == "--background-load";
  if (load) {
    args.erase(args.begin());
    StartBackgroundLoad();
  }
  if (args.size() == 5 && args[0] == "--only") {
    // One case alone, for profiling: --only oneway|roundtrip|paced<us> kind size count
    const auto kind = args[2] == "socket" ? Kind::kSocket
                      : args[2] == "pipe" ? Kind::kPipe
                                          : Kind::kTransport;
    Case c{args[1] == "oneway" ? "oneway" : "roundtrip",
           static_cast<std::size_t>(std::atol(args[3].c_str())), std::atol(args[4].c_str()),
           args[1].rfind("paced", 0) == 0 ? std::atol(args[1].c_str() + 5) : 0};
    const Result r = RunCase(c, kind);
    std::printf("%.0f msg/s, p50 %.2f us, p99 %.2f us, %.2f us CPU per message, %.1f%% fragments\n",
                r.rate, r.p50, r.p99, r.cpu_per_msg, r.fragmented);
    return 0;
  }
  const int rounds = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 7;
  const double scale = args.size() > 1 ? std::atof(args[1].c_str()) : 1.0;
  const auto scaled = [&](long n) { return std::max(100L, static_cast<long>(n * scale)); };

  std::vector<Case> one_way, back_to_back, paced;
  const std::size_t one_way_sizes[] = {16, 64, 1024, 16384, 65536};
  const long one_way_counts[] = {200000, 200000, 100000, 20000, 5000};
  for (std::size_t i = 0; i < std::size(one_way_sizes); ++i) {
    one_way.push_back({"oneway", one_way_sizes[i], scaled(one_way_counts[i]), 0});
  }
  const std::size_t round_trip_sizes[] = {64, 4096, 65536};
  const long round_trip_counts[] = {20000, 20000, 5000};
  for (std::size_t i = 0; i < std::size(round_trip_sizes); ++i) {
    back_to_back.push_back({"roundtrip", round_trip_sizes[i], scaled(round_trip_counts[i]), 0});
  }
  for (const long period : {1000L, 100L}) {
    for (const std::size_t size : round_trip_sizes) {
      paced.push_back({"roundtrip", size, scaled(period == 1000 ? 300 : 1000), period});
    }
  }

  std::vector<Figures> one_way_figures(one_way.size()), back_figures(back_to_back.size()),
      paced_figures(paced.size());
  const auto run_all = [&](const std::vector<Case>& cases, std::vector<Figures>& figures) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      for (Kind kind : kKinds) figures[i].results[kind].push_back(RunCase(cases[i], kind));
    }
  };
  double load_sum = 0;
  for (int round = 0; round < rounds; ++round) {
    double loads[3] = {};
    getloadavg(loads, 3);
    load_sum += loads[0];
    std::fprintf(stderr, "round %d/%d, load average %.2f\n", round + 1, rounds, loads[0]);
    run_all(one_way, one_way_figures);
    run_all(back_to_back, back_figures);
    run_all(paced, paced_figures);
  }

  std::printf(
      "Medians over %d interleaved rounds (lowest-highest round), scale %.2f%s; ratio = "
      "transport / socket, taken per round. Mean 1-minute load average at the rounds' starts: "
      "%.2f.\n",
      rounds, scale, load ? ", with SCHED_IDLE busy loops on every CPU" : "", load_sum / rounds);
  PrintTable("one-way, msg/s", one_way, one_way_figures, &Result::rate, "", true);
  PrintTable("one-way, CPU us per message (both processes)", one_way, one_way_figures,
             &Result::cpu_per_msg, "", false);
  PrintTable("round trip back to back, p50 us", back_to_back, back_figures, &Result::p50, "", true);
  PrintTable("round trip back to back, p99 us", back_to_back, back_figures, &Result::p99, "",
             false);
  std::vector<Case> per_ms(paced.begin(), paced.begin() + 3),
      per_100(paced.begin() + 3, paced.end());
  std::vector<Figures> per_ms_f(paced_figures.begin(), paced_figures.begin() + 3),
      per_100_f(paced_figures.begin() + 3, paced_figures.end());
  PrintTable("paced 1/ms, p50 us", per_ms, per_ms_f, &Result::p50, "", true);
  PrintTable("paced 1/ms, p99 us", per_ms, per_ms_f, &Result::p99, "", false);
  PrintTable("paced 1/ms, CPU us per round trip", per_ms, per_ms_f, &Result::cpu_per_msg, "",
             false);
  PrintTable("paced 1/100 us, p50 us", per_100, per_100_f, &Result::p50, "", true);
  PrintTable("paced 1/100 us, p99 us", per_100, per_100_f, &Result::p99, "", false);
  PrintTable("paced 1/100 us, CPU us per round trip", per_100, per_100_f, &Result::cpu_per_msg, "",
             false);
  return 0;
}
