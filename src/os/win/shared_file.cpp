/*
 * Opens a file that other handles may read and write at the same time, and offers truncation to
 * zero, size, and complete writes. The native handle lives in file_ as an integer, and each method
 * refuses to act when it is empty.
 */
#include <windows.h>

#include "os/shared_file.h"

namespace os {
namespace {

HANDLE AsHandle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

OpenResult<SharedFile> SharedFile::Open(const std::string& path, Disposition disposition) {
  // kOpenExisting fails on a missing file. Any other disposition creates the file or empties an
  // existing one.
  HANDLE file = ::CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      disposition == Disposition::kOpenExisting ? OPEN_EXISTING : CREATE_ALWAYS,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  OpenResult<SharedFile> opened;
  if (file == INVALID_HANDLE_VALUE) {
    opened.error = ::GetLastError();
  } else {
    opened.object.file_.Reset(reinterpret_cast<std::intptr_t>(file));
  }
  return opened;
}

bool SharedFile::TruncateAtStart() {
  if (!file_.valid()) return false;
  LARGE_INTEGER zero{};
  // The file pointer moves to the start and the end of file is set there. This leaves size zero
  // and makes the next write start at offset 0, a step that is skipped if the move fails.
  return ::SetFilePointerEx(AsHandle(file_.get()), zero, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(AsHandle(file_.get()));
}

std::optional<std::uint64_t> SharedFile::Size() const {
  LARGE_INTEGER size{};
  if (!file_.valid() || !::GetFileSizeEx(AsHandle(file_.get()), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool SharedFile::Write(std::string_view bytes) {
  if (!file_.valid()) return false;
  // WriteFile may accept fewer bytes than asked, so the loop resends the rest. A write of zero
  // bytes is treated as failure, so the loop cannot spin without progress.
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(AsHandle(file_.get()), bytes.data(), static_cast<DWORD>(bytes.size()),
                     &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace os
