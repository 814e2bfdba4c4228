/*
 * Wraps the os layer for process snapshots, process ownership, shell launching and the own token's
 * elevation. The results are turned into the HResult, id-or-0 and optional conventions that
 * callers expect.
 */
#include "base/process_utils.h"

#include "base/registry.h"
#include "os/process.h"
#include "os/text.h"

std::vector<std::uint32_t> FindHyperVWorkerProcesses() {
  std::vector<std::uint32_t> ids;
  for (const auto& process : os::SnapshotProcesses()) {
    if (process.exe_name == u"vmwp.exe") ids.push_back(process.id);
  }
  return ids;
}

HResult GetProcessOwner(std::uint32_t process_id, std::u16string& user, std::u16string& domain) {
  // The privilege stays on until return, covering only the account lookup.
  const ScopedProcessPrivilege debug(u"SeDebugPrivilege");
  std::u16string found_user, found_domain;
  // The outputs are assigned only after success, so a failed lookup leaves the caller's strings
  // untouched.
  if (os::ProcessAccount(process_id, found_user, found_domain) != os::kErrorSuccess) return kEFail;
  user = std::move(found_user);
  domain = std::move(found_domain);
  return kSOk;
}

std::uint32_t FindProcessIdByName(std::u16string_view name) {
  for (const auto& process : os::SnapshotProcesses()) {
    if (os::EqualsIgnoringAsciiCase(process.exe_name, name)) return process.id;
  }
  return 0;
}

os::ErrorCode ShellExecuteOpen(std::u16string_view file, std::u16string_view parameters,
                               std::u16string_view directory) {
  // An empty file name is refused before the shell is called.
  if (file.empty()) return os::kErrorFileNotFound;
  return os::ShellOpen(file, parameters, directory);
}

bool IsProcessElevated() {
  return os::IsOwnProcessElevated();
}

std::optional<std::uint32_t> ProcessElevationType() {
  const auto type = os::OwnElevationType();
  if (!type) return std::nullopt;
  return static_cast<std::uint32_t>(*type);
}
