// Two desktop entries in $XDG_DATA_HOME/applications, one for "velmora://" links (Exec with %u)
// and one for Android packages (Exec with %f; an entry takes only one kind of field code), made
// the user's defaults with xdg-mime. xdg-mime cannot take a default back, so the uninstall edits
// $XDG_CONFIG_HOME/mimeapps.list itself: it removes the lines the install added and gives back the
// defaults they displaced. What the install created or displaced is noted in the link entry
// (X-Velmora-Register-* keys), so the uninstall removes exactly that.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "os/child_process.h"
#include "os/text.h"
#include "tools/register/handler_registration.h"

namespace tools::registration {
namespace {

constexpr const char* kUrlEntry = "velmora-launcher.desktop";
constexpr const char* kApkEntry = "velmora-launcher-apk.desktop";
constexpr const char* kUrlType = "x-scheme-handler/velmora";
constexpr const char* kApkType = "application/vnd.android.package-archive";
constexpr const char* kSection = "[Default Applications]";
// Bounds on what is read back: these files are the user's, but anything may have written them.
constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

// The base folders of the XDG layout, with their documented defaults.
std::string Base(const char* variable, const char* fallback) {
  const std::string value = Variable(variable);
  if (!value.empty() && value.front() == '/') return value;
  return Variable("HOME") + fallback;
}

struct Layout {
  std::string data_home = Base("XDG_DATA_HOME", "/.local/share");
  std::string applications = data_home + "/applications";
  std::string config_home = Base("XDG_CONFIG_HOME", "/.config");
  std::string mimeapps = config_home + "/mimeapps.list";
};

std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0 || text.size() + static_cast<std::size_t>(got) > kMaxFileBytes) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".velmora-register";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of `key` in the [Default Applications] section of a mimeapps.list.
std::optional<std::string> DefaultOf(const std::string& text, const std::string& type) {
  bool inside = false;
  for (const std::string& raw : Lines(text)) {
    const std::string line = Trimmed(raw);
    if (!line.empty() && line.front() == '[') {
      inside = line == kSection;
      continue;
    }
    if (inside && line.rfind(type + "=", 0) == 0) return line.substr(type.size() + 1);
  }
  return std::nullopt;
}

// An X-Velmora-Register-* key of an entry this tool wrote earlier.
std::optional<std::string> NoteOf(const std::string& entry, const std::string& key) {
  for (const std::string& line : Lines(entry)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// A program found on PATH (posix_spawn does not search).
std::string OnPath(const std::string& name) {
  std::istringstream folders(Variable("PATH"));
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool Run(const std::string& program, const std::vector<std::string>& arguments) {
  const std::string path = OnPath(program);
  if (path.empty()) {
    std::fprintf(stderr, "%s is not installed\n", program.c_str());
    return false;
  }
  std::vector<std::u16string> wide;
  for (const auto& argument : arguments) wide.push_back(os::Utf8ToUtf16(argument));
  auto child = os::ChildProcess::Spawn(os::Utf8ToUtf16(path), wide);
  if (!child) return false;
  const auto code = child->Wait(60'000);
  if (!code) child->Kill();
  if (code != 0u) std::fprintf(stderr, "%s failed\n", program.c_str());
  return code == 0u;
}

// The Exec line. The launcher's path is quoted only when it holds a character the desktop-entry
// rules reserve: xdg-open's generic path takes the program as the first blank-separated word and
// cannot read a quoted one. Inside quotes a backslash escapes '"', '`', '$' and itself, and the
// file's own string escaping doubles backslashes once more; '%' is written "%%" either way.
std::string ExecOf(const std::string& launcher, const std::string& arguments) {
  std::string program;
  for (const char c : launcher) {
    program.push_back(c);
    if (c == '%') program.push_back('%');
  }
  if (launcher.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) {
    return program + " " + arguments;
  }
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    }
    quoted.push_back(c);
  }
  return quoted + "\" " + arguments;
}

std::string EntryText(const Settings& settings, const char* name, const char* type,
                      const std::string& arguments, const std::string& notes) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
         "\nExec=" + ExecOf(os::Utf16ToUtf8(settings.launcher), arguments) +
         "\nNoDisplay=true\nTerminal=false\nMimeType=" + type + ";\n" + notes;
}

struct Plan {
  Layout layout;
  bool dry_run = false;

  bool Step(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return !dry_run;
  }
};

// Checked in a private temporary folder before it is put in place, so that a file the validator
// refuses never lands among the user's applications.
bool Validated(const std::string& text) {
  std::string folder = (Variable("TMPDIR").empty() ? std::string("/tmp") : Variable("TMPDIR")) +
                       "/velmora-register-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return false;
  const std::string path = folder + "/check.desktop";
  const bool ok = WriteFile(path, text) && Run("desktop-file-validate", {path});
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
  return ok;
}

bool PutEntry(Plan& plan, const std::string& file, const std::string& text) {
  const std::string path = plan.layout.applications + "/" + file;
  if (ReadFile(path) == text) return true;
  if (!Validated(text)) {
    std::fprintf(stderr, "desktop-file-validate refused %s\n", file.c_str());
    return false;
  }
  if (!plan.Step("write " + path)) return true;
  return WriteFile(path, text);
}

}  // namespace

int InstallHandlers(const Settings& settings) {
  if (settings.all_users) {
    std::fprintf(stderr, "--all-users is for Windows; on Linux the handler is per user\n");
    return 1;
  }
  Plan plan{Layout{}, settings.dry_run};
  const std::string url_path = plan.layout.applications + "/" + kUrlEntry;
  const std::optional<std::string> earlier = ReadFile(url_path);
  const std::optional<std::string> mimeapps = ReadFile(plan.layout.mimeapps);
  const std::string mime_text = mimeapps.value_or("");

  // The notes of an earlier install stand; a first install notes what it finds.
  auto note = [&](const std::string& key, const std::string& now) {
    if (earlier) {
      if (auto kept = NoteOf(*earlier, key)) return *kept;
    }
    return now;
  };
  auto displaced = [&](const char* type, const char* entry) {
    const auto current = DefaultOf(mime_text, type);
    return current && *current != entry ? *current : std::string();
  };
  const std::string notes =
      "X-Velmora-Register-Created-Applications=" +
      note("X-Velmora-Register-Created-Applications",
           IsDirectory(plan.layout.applications) ? "false" : "true") +
      "\nX-Velmora-Register-Created-Mimeapps=" +
      note("X-Velmora-Register-Created-Mimeapps", mimeapps ? "false" : "true") +
      "\nX-Velmora-Register-Created-Section=" +
      note("X-Velmora-Register-Created-Section",
           mime_text.find(kSection) == std::string::npos ? "true" : "false") +
      "\nX-Velmora-Register-Displaced-Url=" +
      note("X-Velmora-Register-Displaced-Url", displaced(kUrlType, kUrlEntry)) +
      "\nX-Velmora-Register-Displaced-Apk=" +
      note("X-Velmora-Register-Displaced-Apk", displaced(kApkType, kApkEntry)) + "\n";

  if (!IsDirectory(plan.layout.applications) && plan.Step("create " + plan.layout.applications)) {
    if (::mkdir(plan.layout.data_home.c_str(), 0700) != 0 && errno != EEXIST) return 1;
    if (::mkdir(plan.layout.applications.c_str(), 0755) != 0) return 1;
  }
  bool ok =
      PutEntry(plan, kUrlEntry,
               EntryText(settings, "Velmora link", kUrlType, "--shell-url %u", notes)) &&
      PutEntry(plan, kApkEntry,
               EntryText(settings, "Velmora package install", kApkType, "--local-install %f", ""));
  for (const auto& [type, entry] :
       {std::pair{kUrlType, kUrlEntry}, std::pair{kApkType, kApkEntry}}) {
    if (!ok || DefaultOf(mime_text, type) == std::string(entry)) continue;
    if (plan.Step(std::string("xdg-mime default ") + entry + " " + type)) {
      ok = Run("xdg-mime", {"default", entry, type});
    }
  }
  return ok ? 0 : 1;
}

int UninstallHandlers(const Settings& settings) {
  if (settings.all_users) {
    std::fprintf(stderr, "--all-users is for Windows; on Linux the handler is per user\n");
    return 1;
  }
  Plan plan{Layout{}, settings.dry_run};
  const std::string url_path = plan.layout.applications + "/" + kUrlEntry;
  const std::string apk_path = plan.layout.applications + "/" + kApkEntry;
  const std::string entry = ReadFile(url_path).value_or("");
  auto note = [&](const char* key) { return NoteOf(entry, key).value_or(""); };
  bool ok = true;

  if (const auto mimeapps = ReadFile(plan.layout.mimeapps)) {
    // Only our own lines of the defaults section change: each goes, or gives its place back to
    // the default it displaced.
    const std::map<std::string, std::pair<std::string, std::string>> ours{
        {std::string(kUrlType) + "=" + kUrlEntry,
         {kUrlType, note("X-Velmora-Register-Displaced-Url")}},
        {std::string(kApkType) + "=" + kApkEntry,
         {kApkType, note("X-Velmora-Register-Displaced-Apk")}}};
    std::string text;
    bool inside = false;
    bool section_empty = true;
    bool changed = false;
    std::size_t section_at = std::string::npos;
    for (const std::string& line : Lines(*mimeapps)) {
      const std::string trimmed = Trimmed(line);
      if (!trimmed.empty() && trimmed.front() == '[') {
        inside = trimmed == kSection;
        if (inside) section_at = text.size();
      } else if (inside) {
        if (const auto found = ours.find(trimmed); found != ours.end()) {
          changed = true;
          if (found->second.second.empty()) continue;
          text += found->second.first + "=" + found->second.second + "\n";
          section_empty = false;
          continue;
        }
        if (!trimmed.empty()) section_empty = false;
      }
      text += line + "\n";
    }
    if (changed && section_empty && section_at != std::string::npos &&
        note("X-Velmora-Register-Created-Section") == "true") {
      // The section header the install brought, with the blank lines xdg-mime put around it.
      std::size_t end = text.find('\n', section_at);
      end = end == std::string::npos ? text.size() : end + 1;
      while (end < text.size() && text[end] == '\n') ++end;
      std::size_t start = section_at;
      while (start > 0 && text[start - 1] == '\n' && (start == 1 || text[start - 2] == '\n')) {
        --start;
      }
      text.erase(start, end - start);
    }
    if (changed) {
      if (note("X-Velmora-Register-Created-Mimeapps") == "true" &&
          text.find_first_not_of(" \t\n") == std::string::npos) {
        if (plan.Step("remove " + plan.layout.mimeapps))
          ok &= ::unlink(plan.layout.mimeapps.c_str()) == 0;
      } else if (plan.Step("rewrite " + plan.layout.mimeapps +
                           " without the launcher's defaults")) {
        ok &= WriteFile(plan.layout.mimeapps, text);
      }
    }
  }
  for (const std::string& path : {apk_path, url_path}) {
    if (ReadFile(path) && plan.Step("remove " + path)) ok &= ::unlink(path.c_str()) == 0;
  }
  if (note("X-Velmora-Register-Created-Applications") == "true" &&
      plan.Step("remove " + plan.layout.applications + " if empty")) {
    // Only an empty folder goes: anything else there is not ours.
    ::rmdir(plan.layout.applications.c_str());
  }
  return ok ? 0 : 1;
}

}  // namespace tools::registration
