#pragma once

// Folders and files addressed by narrow paths, as the ANSI file functions take them: the system
// code page on Windows, UTF-8 bytes on Linux.

#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

// The user's application-data folder (CSIDL_APPDATA, created when missing) through
// SHGetFolderPathA. Linux: $XDG_CONFIG_HOME, else ~/.config, created when missing.
std::optional<std::string> NarrowAppDataFolder();

// Joins with the native separator, as a narrow path.
std::string NarrowPathJoin(std::string_view base, std::string_view element);

// CreateDirectoryA (one level): kErrorSuccess, kErrorAlreadyExists when it is there, or the error.
ErrorCode CreateNarrowDirectory(const std::string& path);

}  // namespace os
