#include "install/launch_debounce.h"

#include <string>

#include "base/registry.h"

namespace {

constexpr std::uint64_t kDebounceWindowMs = 1000;

std::u16string DebounceValueName(std::u16string_view launch_key) {
  std::u16string name(launch_key);
  for (char16_t& c : name) {
    if (std::u16string_view(u"\"*/<>?\\|").find(c) != std::u16string_view::npos) c = u'_';
  }
  return name;
}

}  // namespace

bool ShouldSuppressLaunch(std::u16string_view product_key, std::u16string_view launch_key,
                          std::uint64_t now) {
  if (launch_key.empty()) return false;
  const std::u16string name = DebounceValueName(launch_key);
  const std::u16string key = std::u16string(product_key) + u"\\LaunchDebounce";
  const std::uint64_t last = RegistryReadQword(kHkeyCurrentUser, key, name);
  // No stored time means no earlier launch: even within the first second after boot, when the
  // difference to 0 is below the window, there is nothing to debounce against.
  if (last != 0 && now - last < kDebounceWindowMs) return true;
  RegistryWriteQword(kHkeyCurrentUser, key, name, now);
  return false;
}
