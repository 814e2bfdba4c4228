/*
 * Starts child processes with a UTF-16 command line and an environment built from the parent's
 * plus overrides, waits for them or ends them, and reads and sets this process's own variables.
 * Spawn builds both blocks, keeps the process handle and id, and Wait caches the exit code, which
 * Kill then relies on.
 */
#include <windows.h>

#include <map>

#include "os/child_process.h"
#include "os/command_line.h"

namespace os {
namespace {

HANDLE AsHandle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Case-insensitive names, as the Windows environment has them.
struct NameLess {
  // Ordinal comparison with case ignored, so "Path" and "PATH" are one map key and the map yields
  // names in case-insensitive order.
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return ::CompareStringOrdinal(Wide(a), static_cast<int>(a.size()), Wide(b),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// Returns a block of "name=value" entries, each ending in NUL, with one more NUL after the last. A
// later entry or override whose name differs only in case replaces the earlier one.
std::u16string EnvironmentBlock(const ChildProcess::Environment& overrides) {
  std::map<std::u16string, std::u16string, NameLess> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != 0;) {
    const std::u16string text(reinterpret_cast<const char16_t*>(entry));
    entry += text.size() + 1;
    // Entries such as "=C:=C:\dir" begin with '=': the name runs to the second '='.
    const auto eq = text.find(u'=', 1);
    // An entry with no '=' past its first character is dropped.
    if (eq != std::u16string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : overrides) {
    // An empty override value removes the variable; for example {"TMP", ""} leaves TMP out of the
    // child's block.
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::u16string result;
  for (const auto& [name, value] : env) {
    result += name + u"=" + value;
    result.push_back(u'\0');
  }
  // This extra NUL ends the block; an empty map yields two NULs in all.
  result.push_back(u'\0');
  return result;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Spawn(const std::u16string& program,
                                                const std::vector<std::u16string>& arguments,
                                                const Environment& overrides) {
  // The program goes first, so the joined command line carries it as argument zero.
  std::vector<std::u16string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::u16string command_line = JoinWindowsCommandLine(all);
  std::u16string environment = EnvironmentBlock(overrides);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line buffer, so it gets the mutable data of a local
  // copy. CREATE_UNICODE_ENVIRONMENT matches the UTF-16 block, and TRUE lets the child inherit
  // inheritable handles.
  if (!::CreateProcessW(Wide(program), reinterpret_cast<wchar_t*>(command_line.data()), nullptr,
                        nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                        &startup, &info)) {
    return std::nullopt;
  }
  ::CloseHandle(info.hThread);
  ChildProcess child;
  child.process_.Reset(reinterpret_cast<std::intptr_t>(info.hProcess));
  child.id_ = info.dwProcessId;
  return child;
}

std::optional<std::uint32_t> ChildProcess::Wait(std::uint32_t timeout_ms) {
  // After one successful wait the cached code is returned without touching the handle again.
  if (exit_code_ || !process_.valid()) return exit_code_;
  const HANDLE process = AsHandle(process_.get());
  // A timeout or failed wait returns nullopt and leaves exit_code_ unset, so Wait may be called
  // again.
  if (::WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  exit_code_ = code;
  return exit_code_;
}

bool ChildProcess::Kill() {
  if (!process_.valid() || exit_code_) return false;
  ::TerminateProcess(AsHandle(process_.get()), 0x109);
  // Waits with kInfinite so that Kill reports true only once an exit code has been read.
  return Wait(kInfinite).has_value();
}

bool SetEnv(const std::u16string& name, const std::u16string& value) {
  // An empty value passes nullptr, which deletes the variable.
  return ::SetEnvironmentVariableW(Wide(name), value.empty() ? nullptr : Wide(value)) != FALSE;
}

std::optional<std::u16string> GetEnv(const std::u16string& name) {
  // With no buffer the call returns the size needed, terminator included; 0 gives nullopt.
  const DWORD needed = ::GetEnvironmentVariableW(Wide(name), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::u16string value(needed, u'\0');
  const DWORD length =
      ::GetEnvironmentVariableW(Wide(name), reinterpret_cast<wchar_t*>(value.data()), needed);
  // The second call returns the length without the terminator: "abc" needs 4 and returns 3, so the
  // string ends up 3 long.
  value.resize(length);
  return value;
}

}  // namespace os
