#pragma once

// Windows only: the system calls the hardware readers make, called through a seam so that tests
// can play a machine with any disks, NetBIOS adapters and network-class registry keys (the order
// in which the readers ask matters, and no test machine has the hardware to show it).

#include <windows.h>
// clang-format off
#include <iptypes.h>
#include <nb30.h>
// clang-format on

#include "os/seam.h"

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

// The calls in use: the system's, unless a test put others in for a scope.
Seam<HardwareCalls>& HardwareSeam();

}  // namespace os::win
