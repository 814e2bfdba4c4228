#pragma once

// The product's version numbers: those stored under its registry keys and those of program files.

#include <string>
#include <string_view>

#include "install/product.h"

// The placeholder of every "Version" read.
inline constexpr std::u16string_view kPlaceholderVersion = u"1.0.0.0";

// Four dot-separated decimal numbers of one to five digits each, nothing else ("5.2.0.1").
bool IsFourPartVersion(std::u16string_view text);

// "Version" of a registry key: from HKLM when it is four numbers other than the placeholder
// "1.0.0.0", else from HKCU when that is four numbers, else the placeholder. Anything else
// (empty, "../../outside") is never handed out: the result is a folder name of the paths the
// launcher starts programs from.
std::u16string StoredVersion(std::u16string_view key);

// The "FileVersion" text of a program file's version resource, or empty.
std::u16string FileVersionString(std::u16string_view path);

// The version reported for an executable type: the client's version (UTF-8) for the launcher,
// empty for other types.
std::string ReportVersionString(ExeType type);
