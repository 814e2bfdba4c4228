/*
 * Process and token queries over the Win32 API. Each function opens the handles it needs into
 * Handle objects that close them on return. Privilege, elevation and administrator checks read the
 * calling process's token, and ShellOpen starts a program or document through the shell. Functions
 * report failure as nullopt, false, an empty vector or the system's last-error code.
 */
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "os/process.h"

namespace os {
namespace {

// This type owns one kernel handle and closes it once on destruction, which is why copying is
// deleted. Both null and INVALID_HANDLE_VALUE count as empty, because different API families use
// different sentinels. out() lets an API write a new handle straight into it.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A u16string_view need not end in NUL, so this copy supplies the terminator the wide APIs read up
// to.
std::u16string Terminated(std::u16string_view text) {
  return std::u16string(text);
}

// The pointer lives only as long as the string. In Wide(Terminated(x)) the temporary lasts to the
// end of the full expression, which covers the call it is passed to.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// When OwnTokenUnreadable() reports set, the token is never opened and the failure looks like
// ERROR_ACCESS_DENIED to callers reading the last error.
bool OpenOwnToken(Handle& token) {
  if (OwnTokenUnreadable().Get()) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out()) != FALSE;
}

// This suits only fixed-size token information classes, because out is filled in place with sizeof
// out bytes. A class whose data is larger than T makes the call fail, and the result is false.
template <typename T>
bool QueryOwnToken(TOKEN_INFORMATION_CLASS kind, T& out) {
  Handle token;
  if (!OpenOwnToken(token)) return false;
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), kind, &out, sizeof out, &size) != FALSE;
}

}  // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> processes;
  const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    // The executable name is a NUL-terminated array inside the entry, so it is copied into the
    // ProcessEntry before the next call overwrites the entry.
    processes.push_back({entry.th32ProcessID, reinterpret_cast<const char16_t*>(entry.szExeFile)});
  }
  return processes;
}

ErrorCode ProcessAccount(std::uint32_t process_id, std::u16string& user, std::u16string& domain) {
  const Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
  if (!process.valid()) return ::GetLastError();
  Handle token;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.out())) return ::GetLastError();
  // The TOKEN_USER header and the SID it points to share this aligned 256-byte buffer. If the
  // token needs more, GetTokenInformation fails and that error is returned.
  alignas(TOKEN_USER) BYTE buffer[256] = {};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
    return ::GetLastError();
  }
  wchar_t name[256] = {};
  wchar_t domain_name[256] = {};
  // Both lengths are in and out: on entry the capacity in characters, on return the length
  // written. The names are then copied up to their NUL.
  DWORD name_length = 256, domain_length = 256;
  SID_NAME_USE use{};
  if (!::LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name,
                           &name_length, domain_name, &domain_length, &use)) {
    return ::GetLastError();
  }
  user = reinterpret_cast<const char16_t*>(name);
  domain = reinterpret_cast<const char16_t*>(domain_name);
  return kErrorSuccess;
}

bool AdjustOwnPrivilege(std::u16string_view name, bool enable) {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.out())) {
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  // The privilege name is turned into the LUID the token uses to identify it.
  if (!::LookupPrivilegeValueW(nullptr, Wide(Terminated(name)), &privileges.Privileges[0].Luid)) {
    return false;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // Only the one named privilege changes, and the previous state is not collected, which is why
  // both trailing arguments are null.
  return ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) != FALSE;
}

std::optional<bool> OwnPrivilegeEnabled(std::u16string_view name) {
  LUID luid{};
  if (!::LookupPrivilegeValueW(nullptr, Wide(Terminated(name)), &luid)) return std::nullopt;
  Handle token;
  if (!OpenOwnToken(token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& held = privileges->Privileges[i].Luid;
    // LUIDs are compared field by field because the struct has no equality operator. A privilege
    // the token does not hold at all gives false, not nullopt.
    if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart) {
      return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return false;
}

bool IsOwnProcessElevated() {
  TOKEN_ELEVATION elevation{};
  return QueryOwnToken(TokenElevation, elevation) && elevation.TokenIsElevated != 0;
}

std::optional<ElevationType> OwnElevationType() {
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  if (!QueryOwnToken(TokenElevationType, type)) return std::nullopt;
  // The raw token value is cast as it is into ElevationType.
  return static_cast<ElevationType>(type);
}

bool CanCreateAdministratorsSid() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sid_size) != FALSE;
}

std::optional<std::uint64_t> OwnProcessCreationTime() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
    return std::nullopt;
  }
  // The two 32-bit halves form one 64-bit count of 100-nanosecond intervals. For example, high 1
  // and low 5 give 0x100000005.
  return (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

ErrorCode ShellOpen(std::u16string_view file, std::u16string_view parameters,
                    std::u16string_view directory) {
  // An empty file name is refused before the shell is asked, with the same code as a missing file.
  if (file.empty()) return kErrorFileNotFound;
  // Owned copies give each field a NUL-terminated string that stays alive until ShellExecuteExW
  // returns. Empty parameters or directory pass an empty string, not null.
  const std::u16string file_text(file), parameter_text(parameters), directory_text(directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_FLAG_NO_UI keeps the shell from showing error dialogs, so failures come back only as
  // the last-error code.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = Wide(file_text);
  info.lpParameters = Wide(parameter_text);
  info.lpDirectory = Wide(directory_text);
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return ::GetLastError();
  return kErrorSuccess;
}

std::optional<bool> LinkedTokenIsAdministrator() {
  Handle token;
  if (!OpenOwnToken(token)) return std::nullopt;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sid_size)) {
    return std::nullopt;
  }
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  // Any failing step gives nullopt, so a result of false means only that the membership check ran
  // and found no Administrators group.
  if (!::GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof linked, &size)) {
    return std::nullopt;
  }
  // The linked token returned by the query is a new handle, so it is wrapped to be closed on every
  // path out.
  const Handle linked_token(linked.LinkedToken);
  BOOL member = FALSE;
  if (!::CheckTokenMembership(linked_token.get(), sid, &member)) return std::nullopt;
  return member != FALSE;
}

std::optional<bool> ShellUserIsAdmin() {
  HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  if (shell == nullptr) return std::nullopt;
  using AdminTest = BOOL(WINAPI*)();
  // Exported by ordinal only on some systems; the ordinal is the stable way to reach it.
  const auto test = reinterpret_cast<AdminTest>(
      reinterpret_cast<void*>(::GetProcAddress(shell, MAKEINTRESOURCEA(680))));
  // The answer stays empty when the export cannot be found. The library is freed only after the
  // call, since test points into it.
  std::optional<bool> answer;
  if (test != nullptr) answer = test() != FALSE;
  ::FreeLibrary(shell);
  return answer;
}

}  // namespace os
