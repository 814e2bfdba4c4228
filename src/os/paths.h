#pragma once

#include <string>
#include <string_view>

namespace os {

// '\\' on Windows, '/' on Linux.
extern const char16_t kPathSeparator;

// Joins two path elements with exactly one native separator between them.
std::u16string PathJoin(std::u16string_view base, std::u16string_view element);

// GetTempPathW, with its trailing separator. Per user on Linux too: $TMPDIR, else
// $XDG_RUNTIME_DIR, else /tmp/velmora-<uid> (made with mode 0700 when missing).
std::u16string TempFolder();

// A folder of this account's own below a folder it trusts: created when missing, then checked.
// False when the folder or its parent fails the check; a refused folder is never changed.
// Linux: the folder is a real folder (no link) owned by the effective uid and not writable by
// group or others; its parent is owned by that uid or root and, when others may write it, sticky.
// Windows: the folder exists afterwards (the per-user %TEMP% is private already).
bool EnsurePrivateFolder(std::u16string_view path);

// The full path of this process's executable file (GetModuleFileNameW; /proc/self/exe).
std::u16string ModulePath();

// The folder of ModulePath, without trailing separators; empty when the path has no separator.
std::u16string ExecutableDirectory();

enum class PathKind { kMissing, kDirectory, kOther, kUnknown };

// Status of a path, following links. kUnknown when the status cannot be read.
PathKind StatusOf(std::u16string_view path);

// Creates a folder and all missing parents. True when the folder exists afterwards.
bool CreateDirectories(std::u16string_view path);

// Removes a file or a folder with everything inside it. True when nothing is left.
bool RemoveAll(std::u16string_view path);

}  // namespace os
