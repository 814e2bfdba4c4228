/*
 * Registry access behind RegistryKey. Open or Create put the new key into a heap State whose
 * UniqueHandle closes it with RegCloseKey, and the value and subkey calls act on that key. Status
 * codes are returned unchanged as ErrorCode. A RegistryKey without State, as left by a failed
 * open, answers kErrorInvalidHandle. RegistryTransaction gathers nothing: it is never active and
 * commits with success at once.
 */
#include <windows.h>

#include "os/registry.h"
#include "os/unique_handle.h"

namespace os {
namespace {

HKEY RootKey(RegistryRoot root) {
  // Any root other than kLocalMachine maps to the current user's hive.
  return root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HKEY AsKey(std::intptr_t native) {
  return reinterpret_cast<HKEY>(native);
}

// The registry takes C strings: a copy carries the terminating NUL.
std::u16string Terminated(std::u16string_view text) {
  return std::u16string(text);
}

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Zero marks an empty UniqueHandle, so a key is closed only if one was stored.
struct KeyTraits {
  static constexpr std::intptr_t kInvalid = 0;
  static void Close(std::intptr_t native) { ::RegCloseKey(AsKey(native)); }
};

}  // namespace

// The HKEY is held here, which keeps the Windows type out of the header.
struct RegistryKey::State {
  UniqueHandle<KeyTraits> key;

  HKEY get() const { return AsKey(key.get()); }
};

// The deleter is defined here, where State is a complete type that delete can destroy.
void RegistryKey::StateDeleter::operator()(State* state) const {
  delete state;
}

OpenResult<RegistryKey> RegistryKey::Open(RegistryRoot root, std::u16string_view path,
                                          std::uint32_t access) {
  OpenResult<RegistryKey> result;
  HKEY opened = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(RootKey(root), Wide(Terminated(path)), 0, access, &opened);
  if (status != ERROR_SUCCESS) {
    result.error = static_cast<ErrorCode>(status);
    return result;
  }
  // State is allocated only after success, so a failed result's object has none, and its methods
  // return kErrorInvalidHandle.
  result.object.state_.reset(new State);
  result.object.state_->key.Reset(reinterpret_cast<std::intptr_t>(opened));
  return result;
}

OpenResult<RegistryKey> RegistryKey::Create(RegistryRoot root, std::u16string_view path,
                                            std::uint32_t access) {
  OpenResult<RegistryKey> result;
  HKEY created = nullptr;
  // An existing key is opened rather than replaced. REG_OPTION_NON_VOLATILE keeps a new key after
  // restart.
  const LSTATUS status =
      ::RegCreateKeyExW(RootKey(root), Wide(Terminated(path)), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        access, nullptr, &created, nullptr);
  if (status != ERROR_SUCCESS) {
    result.error = static_cast<ErrorCode>(status);
    return result;
  }
  result.object.state_.reset(new State);
  result.object.state_->key.Reset(reinterpret_cast<std::intptr_t>(created));
  return result;
}

ErrorCode RegistryKey::QueryValue(std::u16string_view name, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) const {
  if (!state_) return kErrorInvalidHandle;
  DWORD value_type = 0;
  // The size is in and out: on entry the buffer capacity in bytes, on return the bytes stored or
  // needed. With size null, no byte count is passed or reported.
  DWORD byte_size = size != nullptr ? *size : 0;
  const LSTATUS status =
      ::RegQueryValueExW(state_->get(), Wide(Terminated(name)), nullptr, &value_type, data,
                         size != nullptr ? &byte_size : nullptr);
  // Type and size are written back even on failure, so a caller seeing ERROR_MORE_DATA learns the
  // size to allocate before calling again.
  if (type != nullptr) *type = value_type;
  if (size != nullptr) *size = byte_size;
  return static_cast<ErrorCode>(status);
}

ErrorCode RegistryKey::SetValue(std::u16string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> data) {
  if (!state_) return kErrorInvalidHandle;
  return static_cast<ErrorCode>(::RegSetValueExW(state_->get(), Wide(Terminated(name)), 0, type,
                                                 data.data(), static_cast<DWORD>(data.size())));
}

ErrorCode RegistryKey::DeleteValue(std::u16string_view name) {
  if (!state_) return kErrorInvalidHandle;
  return static_cast<ErrorCode>(::RegDeleteValueW(state_->get(), Wide(Terminated(name))));
}

ErrorCode RegistryKey::EnumSubKey(std::uint32_t index, std::u16string& name) const {
  if (!state_) return kErrorInvalidHandle;
  // The name is changed only on success. Callers walk index upward from 0 until the status reports
  // no more items.
  wchar_t buffer[260] = {};
  DWORD length = 260;
  const LSTATUS status =
      ::RegEnumKeyExW(state_->get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) name.assign(reinterpret_cast<const char16_t*>(buffer), length);
  return static_cast<ErrorCode>(status);
}

ErrorCode DeleteRegistryKey(RegistryRoot root, std::u16string_view path) {
  // RegDeleteKeyW removes only a key that has no subkeys; a key with subkeys returns an error
  // status.
  return static_cast<ErrorCode>(::RegDeleteKeyW(RootKey(root), Wide(Terminated(path))));
}

// The registry itself keeps each change whole; there is nothing to gather.
struct RegistryTransaction::State {};

RegistryTransaction::RegistryTransaction(RegistryRoot) {}

RegistryTransaction::~RegistryTransaction() = default;

ErrorCode RegistryTransaction::Commit() {
  return kErrorSuccess;
}

bool RegistryTransaction::active() const {
  return false;
}

}  // namespace os
