// velmora-register.exe install|uninstall [--dry-run] [--all-users]: registers the launcher beside
// this program as the handler of the product's links, packages and file menu.
#include <cstdio>
#include <string>

#include "os/paths.h"
#include "os/text.h"
#include "tools/common/tool_support.h"
#include "tools/register/handler_registration.h"

namespace {

// Prints the problem and the usage line to standard error and returns 2, which keeps usage
// mistakes apart from the handlers' own 0 (done) and 1 (failed).
int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "%s\nusage: velmora-register.exe install|uninstall [--dry-run] [--all-users]\n",
               problem.c_str());
  return 2;
}

// Cuts at the last backslash or slash, so "C:\tools\velmora-register.exe" gives "C:\tools"; a path
// with neither gives an empty folder.
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

int main() {
  const tools::Options options({"dry-run", "all-users"});
  // Only the first option error is shown.
  if (!options.errors().empty()) return Usage(options.errors().front());
  tools::registration::Settings settings;
  settings.dry_run = options.has("dry-run");
  settings.all_users = options.has("all-users");
  settings.launcher = os::PathJoin(FolderOf(os::ModulePath()), u"VelmoraLauncher.exe");
  // Goes on only when the path's kind is kOther; any other kind stops with exit code 2.
  if (os::StatusOf(settings.launcher) != os::PathKind::kOther) {
    return Usage("no launcher beside this program: " + os::Utf16ToUtf8(settings.launcher));
  }
  // The handler's exit code is returned unchanged.
  if (options.command() == "install") return tools::registration::InstallHandlers(settings);
  if (options.command() == "uninstall") return tools::registration::UninstallHandlers(settings);
  return Usage(options.command().empty() ? "no command" : "unknown command: " + options.command());
}
