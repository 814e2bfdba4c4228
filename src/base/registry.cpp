/*
 * Reads and writes string and QWORD registry values, and deletes values and key trees, through
 * os::RegistryKey. Readers fall back to a default (or 0) on any error, so a caller cannot tell a
 * missing value from one that holds the default. Writers open the key, or create it, through
 * OpenForWrite and report success as a bool. Value data is built and read as little-endian bytes
 * by hand, and names and string data are cut at their first NUL.
 */
#include "base/registry.h"

#include <cstring>

#include "os/process.h"

namespace {

constexpr std::uint32_t kReadAccess = os::kKeyRead | os::kKeyWow64_64Key;      // 0x20119
constexpr std::uint32_t kCreateAccess = os::kKeyRead | os::kKeyWrite;          // 0x2001F
constexpr std::uint32_t kAllAccess = os::kKeyAllAccess | os::kKeyWow64_64Key;  // 0xF013F

// Without a NUL, find gives npos, and substr keeps the whole text.
std::u16string_view UpToNul(std::u16string_view text) {
  return text.substr(0, text.find(u'\0'));
}

bool IsStringType(std::uint32_t type) {
  return type == os::kRegSz || type == os::kRegExpandSz;
}

// Opens the key for writing, creating it when missing; a creation that fails is followed by one
// more open, since another process may have created the key meanwhile.
// Not valid when all three failed.
os::RegistryKey OpenForWrite(RegistryRoot root, std::u16string_view sub_key) {
  if (auto opened = os::RegistryKey::Open(root, sub_key, os::kKeyWrite); opened.ok()) {
    return std::move(opened.object);
  }
  if (auto created = os::RegistryKey::Create(root, sub_key, kCreateAccess); created.ok()) {
    return std::move(created.object);
  }
  return std::move(os::RegistryKey::Open(root, sub_key, os::kKeyWrite).object);
}

}  // namespace

std::u16string RegistryReadString(RegistryRoot root, std::u16string_view sub_key,
                                  std::u16string_view value_name,
                                  std::u16string_view default_value) {
  const std::u16string fallback(UpToNul(default_value));
  const auto [key, error] = os::RegistryKey::Open(root, sub_key, kReadAccess);
  if (error != os::kErrorSuccess) return fallback;

  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (key.QueryValue(value_name, &type, nullptr, &size) != os::kErrorSuccess ||
      !IsStringType(type) || size < sizeof(char16_t)) {
    return fallback;
  }
  // The value may change between the two queries: the second one is checked again in full.
  std::u16string units(size / sizeof(char16_t), u'\0');
  std::uint32_t byte_size = static_cast<std::uint32_t>(units.size() * sizeof(char16_t));
  if (key.QueryValue(value_name, &type, reinterpret_cast<std::uint8_t*>(units.data()),
                     &byte_size) != os::kErrorSuccess ||
      !IsStringType(type) || byte_size % sizeof(char16_t) != 0) {
    return fallback;
  }
  // A value that shrank to nothing between the two queries reads as empty, not as the default.
  if (byte_size == 0) return std::u16string();
  const std::size_t count = byte_size / sizeof(char16_t);
  // The data must end in a NUL. Example: "ab" stored as six bytes gives count 3 with units[2] ==
  // 0, and the result is "ab"; any text after an inner NUL is dropped.
  if (units[count - 1] != u'\0') return fallback;
  units.resize(count);
  return std::u16string(UpToNul(units));
}

std::uint64_t RegistryReadQword(RegistryRoot root, std::u16string_view sub_key,
                                std::u16string_view value_name) {
  const auto [key, error] = os::RegistryKey::Open(root, sub_key, kReadAccess);
  if (error != os::kErrorSuccess) return 0;
  std::uint8_t bytes[8] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof bytes;
  if (key.QueryValue(value_name, &type, bytes, &size) != os::kErrorSuccess ||
      type != os::kRegQword) {
    return 0;
  }
  std::uint64_t value = 0;
  // Little-endian: the bytes 01 00 00 00 00 00 00 00 give 1. A stored 0 looks the same as a
  // failure.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool RegistryWriteString(RegistryRoot root, std::u16string_view sub_key,
                         std::u16string_view value_name, std::u16string_view data) {
  os::RegistryKey key = OpenForWrite(root, sub_key);
  if (!key.valid()) return false;
  value_name = UpToNul(value_name);
  const std::u16string_view text = UpToNul(data);
  // With both empty there is nothing to store, though the key has already been opened or created.
  if (value_name.empty() && text.empty()) return true;
  if (data.data() == nullptr) return false;
  // UTF-16LE with a terminating NUL: "ab" becomes 61 00 62 00 00 00, which is (2 + 1) * 2 bytes.
  std::vector<std::uint8_t> bytes((text.size() + 1) * sizeof(char16_t), 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return key.SetValue(value_name, os::kRegSz, bytes) == os::kErrorSuccess;
}

bool RegistryWriteQword(RegistryRoot root, std::u16string_view sub_key,
                        std::u16string_view value_name, std::uint64_t value) {
  os::RegistryKey key = OpenForWrite(root, sub_key);
  if (!key.valid()) return false;
  std::uint8_t bytes[8];
  // Low byte first, the layout that RegistryReadQword reassembles.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return key.SetValue(value_name, os::kRegQword, bytes) == os::kErrorSuccess;
}

bool RegistryDeleteValues(std::u16string_view sub_key, const std::vector<std::u16string>& names) {
  auto [key, opened] = os::RegistryKey::Open(kHkeyCurrentUser, sub_key, kAllAccess);
  // A missing key leaves nothing to delete and counts as success; any other open error fails.
  if (opened != os::kErrorSuccess) return opened == os::kErrorFileNotFound;
  bool result = true;
  for (const auto& name : names) {
    const os::ErrorCode error = key.DeleteValue(name);
    // A value that is already gone counts as deleted, and a failure does not stop the remaining
    // names from being tried.
    if (error != os::kErrorSuccess && error != os::kErrorFileNotFound) result = false;
  }
  return result;
}

bool RegistryDeleteKeyTree(std::u16string_view sub_key) {
  // Only HKLM is touched; a key without sub-keys goes on this first try.
  if (os::DeleteRegistryKey(kHkeyLocalMachine, sub_key) == os::kErrorSuccess) return true;
  {
    // The scope closes this handle before the final delete below.
    const auto [key, opened] = os::RegistryKey::Open(kHkeyLocalMachine, sub_key, kReadAccess);
    if (opened != os::kErrorSuccess) return opened == os::kErrorFileNotFound;
    std::u16string prefix(sub_key);
    if (prefix.empty() || prefix.back() != u'\\') prefix.push_back(u'\\');
    // Always index 0: each pass deletes the first sub-key, so the next one moves up.
    std::u16string name;
    while (key.EnumSubKey(0, name) == os::kErrorSuccess) {
      // A sub-key that cannot be removed stops the loop, since index 0 would keep returning it;
      // the final delete then fails and reports that.
      if (!RegistryDeleteKeyTree(prefix + name)) break;
    }
  }
  return os::DeleteRegistryKey(kHkeyLocalMachine, sub_key) == os::kErrorSuccess;
}

bool SetProcessPrivilege(bool enable, std::u16string_view privilege_name) {
  return os::AdjustOwnPrivilege(UpToNul(privilege_name), enable);
}

// enabled_ is initialized from name_, so it relies on name_ being declared before it.
ScopedProcessPrivilege::ScopedProcessPrivilege(std::u16string_view privilege_name)
    : name_(privilege_name), enabled_(SetProcessPrivilege(true, name_)) {}

ScopedProcessPrivilege::~ScopedProcessPrivilege() {
  // Only a privilege that this object switched on successfully is switched off, even if it was
  // already on before.
  if (enabled_) SetProcessPrivilege(false, name_);
}
