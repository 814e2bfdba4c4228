/*
 * Opens one file for writing, either appending to it or replacing it, and writes byte strings to
 * it until every byte is taken. The handle sits in file_, which Open resets and Write reads, so
 * Write fails until an Open has succeeded.
 */
#include <windows.h>

#include "os/append_file.h"

namespace os {
namespace {

HANDLE AsHandle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

bool AppendFile::Open(std::u16string_view path, Mode mode) {
  // Any handle held from before is closed first, so a failed Open leaves the object with no file
  // rather than the old one.
  Close();
  const std::u16string terminated(path);
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write an atomic append at the end.
  const DWORD access = mode == Mode::kAppend ? FILE_APPEND_DATA : GENERIC_WRITE;
  // Append mode creates the file when it is missing and keeps its contents; the other mode
  // truncates an existing file or creates a new one.
  const DWORD disposition = mode == Mode::kAppend ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(terminated.c_str()), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_.Reset(reinterpret_cast<std::intptr_t>(file));
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  if (!file_.valid()) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    // Each call hands WriteFile at most 0x40000000 bytes, so the count fits its DWORD size; 3 GiB
    // of input thus goes out in three calls.
    const DWORD chunk = static_cast<DWORD>(bytes.size() > 0x40000000 ? 0x40000000 : bytes.size());
    if (!::WriteFile(AsHandle(file_.get()), bytes.data(), chunk, &written, nullptr)) return false;
    // WriteFile may take fewer bytes than offered, and the loop resends whatever remains.
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace os
