/*
 * Reads machine identity data: network adapters with their address, type and a registry-based
 * priority, the first nonzero adapter address that NetBIOS reports, and strings from the first
 * disk that answers one of four identify methods. Every system call goes through the table from
 * HardwareSeam, so a test can swap in a fake machine. The Real* functions below fit the system
 * calls to that table's signatures.
 */
#include <windows.h>
// clang-format off
#include <iptypes.h>
#include <nb30.h>
// clang-format on

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/hardware.h"
#include "os/win/hardware_calls.h"

namespace os {
namespace win {
namespace {

// Opens only an existing device or file, with no security attributes and no template.
HANDLE RealOpenDevice(const wchar_t* path, DWORD access, DWORD share) {
  return ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL RealDeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out,
                         DWORD out_size, DWORD* returned) {
  return ::DeviceIoControl(device, code, in, in_size, out, out_size, returned, nullptr);
}

UCHAR RealNetbios(NCB* ncb) {
  return ::Netbios(ncb);
}

ULONG RealGetAdaptersInfo(IP_ADAPTER_INFO* first, ULONG* size) {
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  // A result of MAX_PATH or more means the folder name did not fit the buffer.
  if (length == 0 || length >= MAX_PATH) return ERROR_MOD_NOT_FOUND;
  // A full path loads the library from the system folder alone, never from the search path.
  const std::wstring library_path = std::wstring(system_folder, length) + L"\\iphlpapi.dll";
  HMODULE library = ::LoadLibraryW(library_path.c_str());
  if (library == nullptr) return ERROR_MOD_NOT_FOUND;
  using GetAdaptersInfoFn = ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
  // FARPROC is a placeholder type; going through void* says the real type is known.
  const auto get_adapters_info = reinterpret_cast<GetAdaptersInfoFn>(
      reinterpret_cast<void*>(::GetProcAddress(library, "GetAdaptersInfo")));
  // The records are written into the caller's buffer: nothing of the library is kept.
  const ULONG result =
      get_adapters_info != nullptr ? get_adapters_info(first, size) : ERROR_PROC_NOT_FOUND;
  ::FreeLibrary(library);
  return result;
}

LSTATUS RealRegOpenKey(HKEY parent, const char* sub_key, HKEY* key) {
  return ::RegOpenKeyExA(parent, sub_key, 0, KEY_READ, key);
}

LSTATUS RealRegQueryValue(HKEY key, const char* name, BYTE* data, DWORD* size) {
  return ::RegQueryValueExA(key, name, nullptr, nullptr, data, size);
}

}  // namespace

// constinit makes the table ready before any dynamic initializer runs. Its entries follow the
// field order of HardwareCalls.
Seam<HardwareCalls>& HardwareSeam() {
  static constinit Seam<HardwareCalls> seam{
      HardwareCalls{&RealOpenDevice, &RealDeviceIoControl, &::CloseHandle, &RealNetbios,
                    &RealGetAdaptersInfo, &RealRegOpenKey, &RealRegQueryValue, &::RegCloseKey}};
  return seam;
}

}  // namespace win

namespace {

constexpr DWORD kSmartGetVersion = 0x74080;
constexpr DWORD kSmartRcvDriveData = 0x7C088;
constexpr DWORD kScsiMiniport = 0x4D008;
constexpr DWORD kStorageQueryProperty = 0x2D1400;
// Each method tries device numbers 0 through 15.
constexpr int kDevicesPerMethod = 16;
// SMART answers whose leading word is 46 or less are rejected.
constexpr std::uint32_t kMinimumAnswerSize = 46;

// Closes its handle once, through the seam, so a test sees the close. Copying is deleted and no
// move is declared, so a ScopedHandle is returned only by guaranteed copy elision.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) win::HardwareSeam()->close_handle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  // Both INVALID_HANDLE_VALUE and null count as no handle, since opening a device fails with the
  // first.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) win::HardwareSeam()->reg_close_key(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  // Gives the open call the address of key_ to fill; the destructor then closes whatever was
  // stored there.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Looks up the adapter's Connection key under the network class key and reads MediaSubType and
// PnpInstanceID. If any open or read fails, the result is kAdapterUndetermined; otherwise
// ConnectionPriority decides.
int AdapterPriority(const char* adapter_name) {
  ScopedKey network;
  const auto& calls = win::HardwareSeam().Get();
  if (calls.reg_open_key(HKEY_LOCAL_MACHINE,
                         "System\\CurrentControlSet\\Control\\Network\\"
                         "{4D36E972-E325-11CE-BFC1-08002BE10318}",
                         network.out()) != ERROR_SUCCESS) {
    return kAdapterUndetermined;
  }
  char sub_key[MAX_ADAPTER_NAME_LENGTH + 32] = {};
  // snprintf truncates a name too long for the buffer rather than overrunning it.
  std::snprintf(sub_key, sizeof sub_key, "%s\\Connection", adapter_name);
  ScopedKey connection;
  if (calls.reg_open_key(network.get(), sub_key, connection.out()) != ERROR_SUCCESS) {
    return kAdapterUndetermined;
  }
  DWORD media_subtype = 0;
  DWORD size = sizeof media_subtype;
  if (calls.reg_query_value(connection.get(), "MediaSubType",
                            reinterpret_cast<BYTE*>(&media_subtype), &size) != ERROR_SUCCESS) {
    return kAdapterUndetermined;
  }
  char instance_id[260] = {};
  // One byte short of the buffer, so the last byte stays zero and the ID is terminated even if the
  // stored value is not.
  size = 259;
  if (calls.reg_query_value(connection.get(), "PnpInstanceID", reinterpret_cast<BYTE*>(instance_id),
                            &size) != ERROR_SUCCESS) {
    return kAdapterUndetermined;
  }
  return ConnectionPriority(media_subtype, instance_id);
}

ScopedHandle OpenDevice(const std::wstring& path, DWORD access, DWORD share) {
  return ScopedHandle(win::HardwareSeam()->open_device(path.c_str(), access, share));
}

// For example L"\\\\.\\PhysicalDrive%d" with 3 gives \\.\PhysicalDrive3.
std::wstring DevicePath(const wchar_t* format, int number) {
  wchar_t path[64] = {};
  std::swprintf(path, 64, format, number);
  return path;
}

// The byte count the device returns is dropped; callers see only whether the call succeeded.
bool Control(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) {
  DWORD returned = 0;
  return win::HardwareSeam()->device_io_control(device, code, in, in_size, out, out_size,
                                                &returned) != 0;
}

// SMART_GET_VERSION: 24 bytes, the IDE device map at offset 3.
std::optional<std::array<std::uint8_t, 24>> SmartVersion(HANDLE device) {
  std::array<std::uint8_t, 24> version{};
  if (!Control(device, kSmartGetVersion, nullptr, 0, version.data(), version.size())) {
    return std::nullopt;
  }
  return version;
}

// The SMART answer: a 16-byte header whose first field is the buffer size, then the identify
// data.
std::optional<DiskStrings> FromSmartAnswer(std::span<const std::uint8_t> answer) {
  if (LeadingWord(answer) <= kMinimumAnswerSize) return std::nullopt;
  return DecodeIdentifyStrings(answer.subspan(16, kIdentifySize));
}

// A zero device map means nothing to identify, so no command is sent.
std::optional<DiskStrings> SmartByDeviceMap(int drive) {
  const auto device = OpenDevice(DevicePath(L"\\\\.\\PhysicalDrive%d", drive),
                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!device.valid()) return std::nullopt;
  const auto version = SmartVersion(device.get());
  if (!version || (*version)[3] == 0) return std::nullopt;
  auto command = SmartIdentifyCommand(drive, (*version)[3]);
  std::array<std::uint8_t, 16 + kIdentifySize> answer{};
  if (!Control(device.get(), kSmartRcvDriveData, command.data(), command.size(), answer.data(),
               answer.size())) {
    return std::nullopt;
  }
  return FromSmartAnswer(answer);
}

// Targets 0 and 1 are asked in turn. The same buffer carries the request in and the answer out;
// only its first kMiniportSendSize bytes go in.
std::optional<DiskStrings> ScsiMiniport(int port) {
  const auto device = OpenDevice(DevicePath(L"\\\\.\\Scsi%d:", port), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!device.valid()) return std::nullopt;
  std::optional<DiskStrings> found;
  for (std::uint8_t target = 0; target < 2; ++target) {
    auto block = MiniportIdentifyRequest(target);
    if (!Control(device.get(), kScsiMiniport, block.data(), kMiniportSendSize, block.data(),
                 block.size())) {
      continue;
    }
    const auto identify =
        std::span<const std::uint8_t>(block).subspan(kMiniportIdentifyOffset, kIdentifySize);
    // Byte 54 is the first byte of the model: a drive that answered has one.
    if (identify[54] == 0) continue;
    found = DecodeIdentifyStrings(identify);  // when both targets answer, the second one wins
  }
  return found;
}

// Opens with no read or write access, unlike the SMART methods, and sends a query of twelve zero
// bytes.
std::optional<DiskStrings> StorageDescriptor(int drive) {
  const auto device = OpenDevice(DevicePath(L"\\\\.\\PhysicalDrive%d", drive), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!device.valid()) return std::nullopt;
  // STORAGE_PROPERTY_QUERY: StorageDeviceProperty (0), PropertyStandardQuery (0).
  std::array<std::uint8_t, 12> query{};
  std::vector<std::uint8_t> descriptor(2048);
  if (!Control(device.get(), kStorageQueryProperty, query.data(), query.size(), descriptor.data(),
               static_cast<DWORD>(descriptor.size()))) {
    return std::nullopt;
  }
  return DecodeDeviceDescriptor(descriptor);
}

std::optional<DiskStrings> SmartPlainIdentify(int drive) {
  const auto device =
      OpenDevice(DevicePath(L"\\\\.\\PhysicalDrive%d", drive), GENERIC_READ | GENERIC_WRITE,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!device.valid()) return std::nullopt;
  // The version answer only has to arrive; none of its contents is used.
  if (!SmartVersion(device.get())) return std::nullopt;
  std::array<std::uint8_t, 545> block{};
  block[10] = 0xEC;  // the command register of the IDE registers at offset 4
  // The first 33 bytes of the block go in, and the whole block takes the answer.
  if (!Control(device.get(), kSmartRcvDriveData, block.data(), 33, block.data(), block.size())) {
    return std::nullopt;
  }
  return FromSmartAnswer(block);
}

UCHAR RunNetbios(NCB& ncb) {
  return win::HardwareSeam()->netbios(&ncb);
}

}  // namespace

// Any status but success, a buffer too small included, gives nullopt. The records form a list
// through Next inside the buffer, and each adapter's priority costs several registry reads.
std::optional<std::vector<NetworkAdapter>> ReadNetworkAdapters() {
  // 11,264 bytes, aligned for the records inside.
  std::vector<std::uint64_t> buffer(11264 / sizeof(std::uint64_t));
  ULONG size = 11264;
  auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (win::HardwareSeam()->get_adapters_info(first, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<NetworkAdapter> adapters;
  for (const IP_ADAPTER_INFO* info = first; info != nullptr; info = info->Next) {
    NetworkAdapter adapter;
    // A name that fills its field leaves no terminator: read no further than the field.
    adapter.name.assign(info->AdapterName, strnlen(info->AdapterName, sizeof info->AdapterName));
    adapter.type = info->Type;
    std::memcpy(adapter.address.data(), info->Address, adapter.address.size());
    adapter.priority = AdapterPriority(adapter.name.c_str());
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

MacAddress ReadNetbiosAddress() {
  LANA_ENUM lanas{};
  static_assert(sizeof lanas == 256);
  NCB ncb{};
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
  ncb.ncb_length = sizeof lanas;
  if (RunNetbios(ncb) != NRC_GOODRET) return {};

  // Adapter numbers are tried from the last one listed down to the first, and each is reset before
  // its status query.
  for (int i = static_cast<int>(lanas.length) - 1; i >= 0; --i) {
    NCB reset{};
    reset.ncb_command = NCBRESET;
    reset.ncb_lana_num = lanas.lana[i];
    if (RunNetbios(reset) != NRC_GOODRET) continue;

    std::array<std::uint8_t, 600> status{};
    NCB query{};
    query.ncb_command = NCBASTAT;
    query.ncb_lana_num = lanas.lana[i];
    std::memset(query.ncb_callname, 0, sizeof query.ncb_callname);
    // Sets the call name to "*" with the rest zeroed, which asks for the local adapter's status.
    query.ncb_callname[0] = '*';
    query.ncb_buffer = status.data();
    query.ncb_length = static_cast<WORD>(status.size());
    if (RunNetbios(query) != NRC_GOODRET) continue;

    MacAddress mac{};
    std::memcpy(mac.data(), reinterpret_cast<const ADAPTER_STATUS*>(status.data())->adapter_address,
                mac.size());
    // An all-zero address counts as no answer, and the next adapter is tried.
    if (!IsAllZero(mac)) return mac;
  }
  // An empty MacAddress means nothing was found.
  return {};
}

bool IsNtPlatform() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A failed version query counts as not NT.
  if (!::GetVersionExW(&info)) return false;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

std::optional<DiskStrings> ReadFirstDiskIdentity() {
  using Method = std::optional<DiskStrings> (*)(int);
  // The method loop is outside the device loop, so each method tries all 16 numbers before the
  // next method starts. If only ScsiMiniport answers, and on port 2, the result comes after 19
  // attempts; the most is 64.
  for (const Method method :
       {SmartByDeviceMap, ScsiMiniport, StorageDescriptor, SmartPlainIdentify}) {
    for (int number = 0; number < kDevicesPerMethod; ++number) {
      if (auto strings = method(number)) return strings;
    }
  }
  return std::nullopt;
}

}  // namespace os
