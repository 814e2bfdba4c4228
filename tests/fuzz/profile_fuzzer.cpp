// Arbitrary identity profiles, as any program of the user can write the file, read with the
// profile rules and judged against arbitrary hardware hashes: nothing crashes, a reused GUID is
// the stored one, and a profile written for a GUID reads back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/machine_identity/machine_guid_rules.h"
#include "fuzz_input.h"
#include "os/profile.h"

namespace {

using fuzz::Check;

// What the profile reader hands on: at most 32 characters of each value.
std::string Stored(std::string_view text, const char* key) {
  std::string value = os::FindProfileValue(text, "Profile", key).value_or("");
  if (value.size() > 32) value.resize(32);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Up to the first NUL: the hashes of the hardware now, separated by '\n'; the rest: the file.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view hardware = input.substr(0, split == input.npos ? 0 : split);
  const std::string_view file = split == input.npos ? input : input.substr(split + 1);

  using base::tolq_guid::HardwareHashes;
  using base::tolq_guid::StoredProfile;
  StoredProfile stored;
  stored.config1 = Stored(file, "config1");
  stored.config2 = Stored(file, "config2");
  stored.config3 = Stored(file, "config3");
  stored.config4 = Stored(file, "config4");
  const auto config5 = os::FindProfileValue(file, "profile", "CONFIG5");
  stored.config5 = config5 ? os::ProfileIntFromValue(*config5) : 0;

  HardwareHashes now;
  std::string_view rest = hardware;
  std::string* fields[] = {&now.mac, &now.disk, &now.cpu};
  for (std::string* field : fields) {
    const std::size_t end = rest.find('\n');
    *field = std::string(rest.substr(0, end));
    rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
  }
  now.disk_read = !now.disk.empty();
  now.cpu_read = !now.cpu.empty();

  const auto verdict = base::tolq_guid::JudgeStoredProfile(stored, now);
  if (verdict.reuse) Check(verdict.guid == base::tolq_guid::ParseGuidHex(stored.config1));
  const std::string hex = base::tolq_guid::GuidHex(verdict.guid);
  Check(hex.size() == 32);
  Check(base::tolq_guid::ParseGuidHex(hex) == verdict.guid);
  const std::string text = base::tolq_guid::ProfileText(verdict.guid, now);
  Check(os::FindProfileValue(text, "Profile", "config1") == hex);
  return 0;
}
