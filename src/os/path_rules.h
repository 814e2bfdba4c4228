#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// Path rules of the two systems, as pure text operations. Windows: '\' and '/' separate, a
// path may begin with a drive ("C:"), a server and share ("\\server\share") or a device prefix
// ("\\?\", "\\.\"). Linux: only '/' separates.
enum class PathStyle { kWindows, kPosix };

// The style of the system this build runs on.
PathStyle NativePathStyle();

// '\' and '/' in the Windows style, '/' in the Linux one. The product's own paths (registry
// values, the launcher's folder, shell arguments) are Windows paths: read with the Windows style
// on both systems, which a Linux path (only '/') satisfies as well.
bool IsPathSeparator(char16_t c, PathStyle style = PathStyle::kWindows);

// The length of the root name at the start of `path`: a drive ("C:"), or two separators and
// what follows them up to the next separator ("\\server", also the "\\?" and "\\." device
// prefixes); 0 for none, and always in the Linux style.
std::size_t RootNameLength(std::u16string_view path, PathStyle style);

// The last element: trailing separators are dropped first (a lone root separator stays, and has
// no element after it), then what follows the last separator. Windows style.
std::u16string_view LastPathComponent(std::u16string_view path);

// The folder that holds the last element, without separators between them; a root keeps its
// separator ("/", "C:\\"). Empty when there is no separator. Windows style.
std::u16string ParentDirectory(std::u16string_view path);

// The lexically normal form (as std::filesystem defines it): separators become the style's own
// and collapse, "." elements go, an element followed by ".." cancels with it, ".." directly below
// the root goes; a trailing separator stays, except after a final ".."; an empty result is ".".
// A device prefix is kept as it is.
std::u16string LexicallyNormal(std::u16string_view path, PathStyle style);

}  // namespace os
