#pragma once

#include <string>

// The launcher as the system's handler of "velmora://" links, Android packages and the file
// menu's store search, for the current user. One file per system: the registry's classes on
// Windows, desktop entries and the MIME defaults on Linux.
namespace tools::registration {

struct Settings {
  std::u16string launcher;  // the launcher these registrations start
  bool dry_run = false;     // print what would change, change nothing
  bool all_users = false;   // the machine's classes (HKEY_LOCAL_MACHINE); Windows only
};

// Each prints one line per change it makes (or, in a dry run, would make) and answers with the
// process's exit code: 0 done (also when nothing needed changing), 1 failed.
int InstallHandlers(const Settings& settings);
// Removes what InstallHandlers wrote, and only that: a default it displaced is given back.
int UninstallHandlers(const Settings& settings);

}  // namespace tools::registration
