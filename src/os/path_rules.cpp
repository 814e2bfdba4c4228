/*
 * Pure text rules for Windows and POSIX paths, with no filesystem access. NativePathStyle takes
 * the build's style from kPathSeparator, and IsPathSeparator and RootNameLength classify
 * characters and roots for the rest. LastPathComponent and ParentDirectory trim trailing
 * separators, then split at the last '\' or '/'. LexicallyNormal splits a path into a root and its
 * elements, then rebuilds it with the style's separator.
 */
#include "os/path_rules.h"

#include <vector>

#include "os/paths.h"

namespace os {
namespace {

bool IsDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

PathStyle NativePathStyle() {
  return kPathSeparator == u'\\' ? PathStyle::kWindows : PathStyle::kPosix;
}

bool IsPathSeparator(char16_t c, PathStyle style) {
  return c == u'/' || (style == PathStyle::kWindows && c == u'\\');
}

std::size_t RootNameLength(std::u16string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') return 2;
  // A server or device root is two separators, then a non-separator, up to the next separator:
  // "\\server\share" gives 8, the length of "\\server".
  if (path.size() >= 3 && IsPathSeparator(path[0], style) && IsPathSeparator(path[1], style) &&
      !IsPathSeparator(path[2], style)) {
    std::size_t end = 3;
    while (end < path.size() && !IsPathSeparator(path[end], style)) ++end;
    return end;
  }
  return 0;
}

namespace {

std::u16string_view TrimTrailingSeparators(std::u16string_view path) {
  // A lone root separator stays: "/" and "\" are folders of their own.
  while (path.size() > 1 && IsPathSeparator(path.back())) path.remove_suffix(1);
  return path;
}

std::size_t LastSeparator(std::u16string_view path) {
  return path.find_last_of(u"\\/");
}

}  // namespace

std::u16string_view LastPathComponent(std::u16string_view path) {
  path = TrimTrailingSeparators(path);
  const std::size_t separator = LastSeparator(path);
  return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

std::u16string ParentDirectory(std::u16string_view path) {
  path = TrimTrailingSeparators(path);
  const std::size_t separator = LastSeparator(path);
  if (separator == std::u16string_view::npos) return {};
  std::u16string_view parent = path.substr(0, separator);
  // The separators between parent and name go; a root separator stays.
  while (!parent.empty() && IsPathSeparator(parent.back())) parent.remove_suffix(1);
  // Only root separators were left before the name, so "/foo" gives "/".
  if (parent.empty()) return std::u16string(path.substr(0, 1));
  // A drive keeps its separator: "C:\foo" gives "C:\". A plain parent such as the "a" in "a//b"
  // reaches the last line.
  if (parent.size() == 2 && parent[1] == u':') return std::u16string(path.substr(0, 3));
  return std::u16string(parent);
}

std::u16string LexicallyNormal(std::u16string_view path, PathStyle style) {
  if (path.empty()) return {};
  const bool windows = style == PathStyle::kWindows;
  const char16_t separator = windows ? u'\\' : u'/';
  auto is_separator = [&](char16_t c) { return IsPathSeparator(c, style); };

  // The root: a Windows root name (device prefix, server and share, drive), then a separator.
  std::u16string root;
  std::size_t i = RootNameLength(path, style);
  bool device = false;
  // There are three kinds of root. A drive is kept as written. A "\\?\" or "\\.\" device prefix is
  // rewritten with backslashes and consumes its own separator. A server name gets two backslashes
  // in front, so "//srv/x" gives the root "\\srv".
  if (i == 2 && path[1] == u':') {
    root = std::u16string(path.substr(0, 2));
  } else if (i == 3 && (path[2] == u'?' || path[2] == u'.') && path.size() >= 4 &&
             is_separator(path[3])) {
    root = std::u16string{u'\\', u'\\', path[2], u'\\'};
    device = true;
    i = 4;
  } else if (i > 0) {
    root = u"\\\\" + std::u16string(path.substr(2, i - 2));
  }
  // A device prefix ends in a separator of its own; other roots may be followed by one.
  bool root_directory = device;
  if (i < path.size() && is_separator(path[i]) && !device) root.push_back(separator);
  // root_directory records that the root ends in a separator, and only then is a leading ".."
  // dropped, as nothing lies above the root.
  while (i < path.size() && is_separator(path[i])) {
    root_directory = true;
    ++i;
  }

  std::vector<std::u16string_view> elements;
  bool trailing = false;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::u16string_view element = path.substr(i, end - i);
    while (end < path.size() && is_separator(path[end])) ++end;
    const bool last = end >= path.size();
    // This is true when separators were skipped after the element, so only the last element's own
    // trailing separator can survive.
    const bool separator_follows = end > i + element.size();
    i = end;
    if (element == u".") {
      if (last) trailing = !elements.empty();
      continue;
    }
    if (element == u"..") {
      // A ".." cancels the previous real element. With nothing to cancel, it is kept on a relative
      // path ("../a" stays) and dropped below a root ("/.." gives "/").
      if (!elements.empty() && elements.back() != u"..") {
        elements.pop_back();
        if (last) trailing = !elements.empty();
      } else if (!root_directory) {
        elements.push_back(element);
        if (last) trailing = false;
      }
      continue;
    }
    elements.push_back(element);
    if (last) trailing = separator_follows;
  }

  // In POSIX style, "a/./b/../c/" keeps "a", drops ".", cancels "b" with "..", and keeps "c" with
  // its trailing separator, giving "a/c/".
  std::u16string normal = root;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) normal.push_back(separator);
    normal.append(elements[k]);
  }
  if (trailing && !elements.empty()) normal.push_back(separator);
  // Elements that all cancel or are all ".", as in "a/..", give ".".
  if (normal.empty()) normal = u".";
  return normal;
}

}  // namespace os
