// Folder status, creation and removal need no backend of their own: std::filesystem does the
// same on both systems once the wide path is handed over in the native form.
#include <filesystem>
#include <system_error>

#include "os/path_rules.h"
#include "os/paths.h"
#include "os/text.h"

namespace os {
namespace {

// The u16string constructor of std::filesystem::path converts the UTF-16 text into each system's
// native encoding.
std::filesystem::path ToFsPath(std::u16string_view path) {
  return std::filesystem::path(std::u16string(path));
}

}  // namespace

// Cuts ModulePath back past its last element, then past the separators before it. "/opt/app/bin"
// becomes "/opt/app", and a path without a separator becomes empty.
std::u16string ExecutableDirectory() {
  std::u16string path = ModulePath();
  std::size_t end = path.size();
  while (end > 0 && !IsPathSeparator(path[end - 1], NativePathStyle())) --end;
  while (end > 0 && IsPathSeparator(path[end - 1], NativePathStyle())) --end;
  path.resize(end);
  return path;
}

std::u16string PathJoin(std::u16string_view base, std::u16string_view element) {
  std::u16string joined(base);
  // Leading separators of `element` go, and `base` gets one only when it lacks one, so "a/" and
  // "/b" give "a/b".
  while (!element.empty() && (element.front() == u'\\' || element.front() == u'/')) {
    element.remove_prefix(1);
  }
  if (!joined.empty() && joined.back() != kPathSeparator && joined.back() != u'/') {
    joined.push_back(kPathSeparator);
  }
  joined.append(element);
  return joined;
}

PathKind StatusOf(std::u16string_view path) {
  std::error_code ec;
  const auto status = std::filesystem::status(ToFsPath(path), ec);
  // A missing path also sets `ec`, so this test comes first; otherwise the path would report
  // kUnknown rather than kMissing.
  if (status.type() == std::filesystem::file_type::not_found) return PathKind::kMissing;
  if (ec) return PathKind::kUnknown;
  return status.type() == std::filesystem::file_type::directory ? PathKind::kDirectory
                                                                : PathKind::kOther;
}

bool CreateDirectories(std::u16string_view path) {
  std::error_code ec;
  // The error code is ignored and success is judged by the status afterwards, so a folder that
  // already existed also counts.
  std::filesystem::create_directories(ToFsPath(path), ec);
  return StatusOf(path) == PathKind::kDirectory;
}

bool RemoveAll(std::u16string_view path) {
  std::error_code ec;
  std::filesystem::remove_all(ToFsPath(path), ec);
  return StatusOf(path) == PathKind::kMissing;
}

}  // namespace os
