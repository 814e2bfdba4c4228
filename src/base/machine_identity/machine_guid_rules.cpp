/*
 * Holds the pure rules behind the machine GUID: whether a stored identity profile may be reused
 * against the current hardware hashes, which text seeds a new GUID, and how GUID bytes turn into
 * and out of hex digits and profile text. ComputeMachineGuid calls JudgeStoredProfile, then
 * GuidSeed and ProfileText when it derives a new GUID.
 */
#include "base/machine_identity/machine_guid_rules.h"

#include "os/text.h"

namespace base::tolq_guid {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ProfileVerdict JudgeStoredProfile(const StoredProfile& stored, const HardwareHashes& now) {
  ProfileVerdict verdict;
  const bool match = os::EqualsIgnoringAsciiCase(stored.config4, now.cpu) &&
                     (os::EqualsIgnoringAsciiCase(stored.config2, now.mac) ||
                      os::EqualsIgnoringAsciiCase(stored.config3, now.disk));
  // A config1 that is not exactly 32 characters rejects the profile outright, with neither reuse
  // nor legacy.
  if (stored.config1.size() != 32) return verdict;
  if (match) verdict.guid = ParseGuidHex(stored.config1);

  const int available = 1 + (now.disk_read ? 1 : 0) + (now.cpu_read ? 1 : 0);
  const int stored_count = (stored.config2.empty() ? 0 : 1) + (stored.config3.empty() ? 0 : 1) +
                           (stored.config4.empty() ? 0 : 1);
  // Example: stored MAC and CPU hashes, no disk hash, config5=1; the disk is unread and the CPU
  // read now, so available is 2 and stored_count is 2, and a match reuses config1.
  const bool reuse = match && available <= stored_count;

  // Legacy needs a profile without config5, a CPU that was read, at most one of the MAC and disk
  // hashes stored, an unread disk, and stored_count not above 2; such a verdict never reuses.
  if (stored.config5 != 0 || !now.cpu_read ||
      (!stored.config2.empty() && !stored.config3.empty()) || available == 3 ||
      available < stored_count) {
    verdict.reuse = reuse;
    return verdict;
  }
  verdict.legacy = true;
  return verdict;
}

std::string GuidSeed(std::string_view mac_text, const DiskIdentity& disk, std::string_view cpu,
                     bool legacy) {
  std::string seed(mac_text);
  if (disk.read) {
    seed += disk.serial;
    seed += disk.model;
    seed += disk.firmware;
  }
  if (legacy) seed += cpu;
  return seed;
}

std::string GuidHex(const GuidBytes& guid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : guid) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

GuidBytes ParseGuidHex(std::string_view text) {
  GuidBytes guid{};
  std::uint8_t previous = 0;
  // A pair that starts with a non-hex character repeats the previous byte, which is 0 at the
  // start. A bad second character keeps the first digit alone, so "1g" gives 0x01. Pairs missing
  // at the end stay zero.
  for (std::size_t i = 0; i < guid.size() && 2 * i < text.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    if (high >= 0) {
      const int low = 2 * i + 1 < text.size() ? HexDigit(text[2 * i + 1]) : -1;
      previous = static_cast<std::uint8_t>(low >= 0 ? high * 16 + low : high);
    }
    guid[i] = previous;
  }
  return guid;
}

std::string ProfileText(const GuidBytes& guid, const HardwareHashes& hashes) {
  // config5=1 marks the profile as written here, which keeps JudgeStoredProfile off the legacy
  // path afterwards.
  return "[Profile]\r\nconfig1=" + GuidHex(guid) + "\r\nconfig2=" + hashes.mac +
         "\r\nconfig3=" + hashes.disk + "\r\nconfig4=" + hashes.cpu + "\r\nconfig5=1\r\n";
}

}  // namespace base::tolq_guid
