/*
 * Starts, waits for and kills child processes on Linux, and reads or sets this process's
 * environment. Spawn builds argv and a merged environment as UTF-8, starts the program with
 * posix_spawn and keeps a pidfd for it. Wait polls that pidfd, reaps the child with waitpid and
 * caches the exit code, so later calls return it at once. Kill signals through the pidfd and then
 * waits.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "os/child_process.h"
#include "os/text.h"

extern char** environ;

namespace os {
namespace {

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    // Entries without '=' are skipped, and a later duplicate name overwrites an earlier one.
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Spawn(const std::u16string& program,
                                                const std::vector<std::u16string>& arguments,
                                                const Environment& overrides) {
  std::vector<std::string> argv_text{Utf16ToUtf8(program)};
  for (const auto& argument : arguments) argv_text.push_back(Utf16ToUtf8(argument));
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  auto env = CurrentEnvironment();
  for (const auto& [name, value] : overrides) {
    // An empty override value removes the variable, the same rule SetEnv applies.
    if (value.empty()) {
      env.erase(Utf16ToUtf8(name));
    } else {
      env[Utf16ToUtf8(name)] = Utf16ToUtf8(value);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does no PATH search, so the program path is used as given and is also argv[0].
  if (::posix_spawn(&pid, argv_text[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return std::nullopt;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a pidfd the child cannot be tracked, so it is killed and reaped rather than left
  // running.
  if (pidfd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  ChildProcess child;
  child.process_.Reset(pidfd);
  child.id_ = static_cast<std::uint32_t>(pid);
  return child;
}

std::optional<std::uint32_t> ChildProcess::Wait(std::uint32_t timeout_ms) {
  if (exit_code_ || !process_.valid()) return exit_code_;
  // The pidfd becomes readable once the child exits. The mask keeps the timeout within poll's int
  // range.
  pollfd ready{static_cast<int>(process_.get()), POLLIN, 0};
  int polled;
  do {
    polled =
        ::poll(&ready, 1, timeout_ms == kInfinite ? -1 : static_cast<int>(timeout_ms & 0x7FFFFFFF));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(static_cast<pid_t>(id_), &status, 0) < 0) return std::nullopt;
  // A death by signal maps to 0x100 plus the signal number, so SIGKILL (9) is reported as 0x109
  // (265).
  if (WIFEXITED(status)) {
    exit_code_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else {
    // Killed by a signal: reported as TerminateProcess would, with an exit code of its own.
    exit_code_ = 0x100u + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return exit_code_;
}

bool ChildProcess::Kill() {
  if (!process_.valid() || exit_code_) return false;
  ::syscall(SYS_pidfd_send_signal, static_cast<int>(process_.get()), SIGKILL, nullptr, 0);
  // Waits without a limit, so the child is reaped and its exit code cached before this returns.
  return Wait(kInfinite).has_value();
}

bool SetEnv(const std::u16string& name, const std::u16string& value) {
  if (value.empty()) return ::unsetenv(Utf16ToUtf8(name).c_str()) == 0;
  return ::setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), 1) == 0;
}

std::optional<std::u16string> GetEnv(const std::u16string& name) {
  const char* value = std::getenv(Utf16ToUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Utf8ToUtf16(value);
}

}  // namespace os
