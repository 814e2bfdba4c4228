/*
 * Lists named objects stored as files in a global folder and a per-user folder, each file named by
 * its kind, a dot, then the percent-encoded object name. ListNamedObjects scans both folders
 * through ListFolder, which decodes each name, prefixes global ones with Global\\, and asks Held
 * whether any handle still locks the file. The combined list is sorted by name, then by kind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "os/object_listing.h"
#include "os/text.h"

namespace os {
namespace {

// The same folders the object backend uses.
std::string Root() {
  const char* configured = std::getenv("VELMORA_OBJECT_DIR");
  // An empty variable counts as unset.
  return configured != nullptr && *configured != '\0' ? configured : "/dev/shm/velmora";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeName(const std::string& encoded) {
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A '%' without two hex digits after it is kept as a literal character; for example "a%2Fb"
    // becomes "a/b", since 2*16+15 = 47.
    if (encoded[i] == '%' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
        HexValue(encoded[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2])));
      i += 2;
    } else {
      bytes.push_back(encoded[i]);
    }
  }
  return bytes;
}

// Every handle holds a read lock on byte 0; asking (without taking) whether a write lock would
// be granted tells whether one is open.
bool Held(const std::string& path) {
  // Never a link, and never a wait on a FIFO another account left in a shared folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  // The probe comes back as F_UNLCK when no lock conflicts; any other type means some open file
  // description holds byte 0. A failed call counts as not held.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

void ListFolder(const std::string& folder, bool global, std::vector<NamedObjectEntry>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    const auto dot = file.find('.');
    // Skips names without a dot or starting with one, which covers . and .. as well.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string kind = file.substr(0, dot);
    if (kind != "mutex" && kind != "sem" && kind != "event" && kind != "shm") continue;
    NamedObjectEntry object;
    object.kind = kind;
    object.name = Utf8ToUtf16((global ? "Global\\" : "") + DecodeName(file.substr(dot + 1)));
    object.held = Held(folder + "/" + file);
    out.push_back(std::move(object));
  }
  ::closedir(dir);
}

}  // namespace

std::optional<std::vector<NamedObjectEntry>> ListNamedObjects() {
  std::vector<NamedObjectEntry> objects;
  ListFolder(Root() + "/global", true, objects);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The per-user folder lives under XDG_RUNTIME_DIR when that is set, and otherwise under the
  // root, keyed by the effective user id.
  ListFolder(runtime != nullptr && *runtime != '\0'
                 ? std::string(runtime) + "/velmora"
                 : Root() + "/local-" + std::to_string(::geteuid()),
             false, objects);
  // Sorting by name and then kind makes the result independent of readdir order.
  std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.kind < b.kind;
  });
  return objects;
}

}  // namespace os
