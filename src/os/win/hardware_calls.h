#pragma once

// Windows only: the system calls the hardware readers make, called through a table so that tests
// can play a machine with any disks, NetBIOS adapters and network-class registry keys (the order
// in which the readers ask matters, and no test machine has the hardware to show it). The table
// holds the real calls unless a test has replaced it for a scope; nothing else replaces it.

#include <windows.h>
// clang-format off
#include <iptypes.h>
#include <nb30.h>
// clang-format on

#include <atomic>

namespace os::win {

struct HardwareCalls {
  // CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr).
  HANDLE (*open_device)(const wchar_t* path, DWORD access, DWORD share);
  // DeviceIoControl without an OVERLAPPED.
  BOOL(*device_io_control)
  (HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  BOOL (*close_handle)(HANDLE handle);
  UCHAR (*netbios)(NCB* ncb);
  // GetAdaptersInfo of iphlpapi.dll from the system folder; ERROR_MOD_NOT_FOUND or
  // ERROR_PROC_NOT_FOUND when that cannot be loaded.
  ULONG (*get_adapters_info)(IP_ADAPTER_INFO* first, ULONG* size);
  // RegOpenKeyExA(parent, sub_key, 0, KEY_READ, key).
  LSTATUS (*reg_open_key)(HKEY parent, const char* sub_key, HKEY* key);
  // RegQueryValueExA(key, name, nullptr, nullptr, data, size).
  LSTATUS (*reg_query_value)(HKEY key, const char* name, BYTE* data, DWORD* size);
  LSTATUS (*reg_close_key)(HKEY key);
};

const HardwareCalls& RealHardwareCalls();

namespace detail {
// A pointer swapped whole, so that no thread ever sees half of a replaced table; null means the
// real calls.
inline std::atomic<const HardwareCalls*> current_hardware_calls{nullptr};
}  // namespace detail

// The table in use.
inline const HardwareCalls& HardwareCallsInUse() {
  const HardwareCalls* calls = detail::current_hardware_calls.load(std::memory_order_acquire);
  return calls != nullptr ? *calls : RealHardwareCalls();
}

// Tests: `calls` replaces the table until the end of the scope, for every thread. Scopes nest.
class ScopedHardwareCalls {
 public:
  explicit ScopedHardwareCalls(const HardwareCalls& calls)
      : calls_(calls),
        saved_(detail::current_hardware_calls.exchange(&calls_, std::memory_order_acq_rel)) {}
  ~ScopedHardwareCalls() {
    detail::current_hardware_calls.store(saved_, std::memory_order_release);
  }
  ScopedHardwareCalls(const ScopedHardwareCalls&) = delete;
  ScopedHardwareCalls& operator=(const ScopedHardwareCalls&) = delete;

 private:
  HardwareCalls calls_;
  const HardwareCalls* saved_;
};

}  // namespace os::win
