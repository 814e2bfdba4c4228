// The Windows hardware readers against a played machine: the system's answers come from the
// table of os/win/hardware_calls.h, so each case decides which disks, NetBIOS adapters and
// network-class keys exist, and sees in which order the readers asked for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/hardware.h"
#include "os/win/hardware_calls.h"

namespace {

// These are the control codes the fake device answers by. The switch in FakeDeviceIoControl
// rejects every other code.
constexpr DWORD kSmartGetVersion = 0x74080;
constexpr DWORD kSmartRcvDriveData = 0x7C088;
constexpr DWORD kScsiMiniportCode = 0x4D008;
constexpr DWORD kStorageQueryProperty = 0x2D1400;

// The enumerators follow the order in which the tests below expect the reader to try the methods:
// device map, miniport, descriptor, plain.
enum class Method { kSmartByDeviceMap, kScsiMiniport, kStorageDescriptor, kSmartPlain };

// The machine the fake calls play. One test at a time owns it.
struct Machine {
  // Which method gets an answer from which device number; for the miniport, the value says
  // which targets answer (bit 0: target 0, bit 1: target 1).
  std::map<std::pair<Method, int>, int> disks;
  // The walk tests compare this list whole, so every open counts, including opens of devices that
  // never answer.
  std::vector<std::wstring> opened;  // device paths, in the order they were opened
  // FakeCloseHandle removes entries from here, and the disk tests check that the map ends empty.
  std::map<HANDLE, std::wstring> open_devices;
  // Device handles and registry keys are both drawn from this one counter, so no two live handles
  // share a value.
  std::uintptr_t next_handle = 0x1000;

  struct Lana {
    UCHAR number;
    bool resets = true;
    bool reports = true;
    os::MacAddress address{};
  };
  // When this is false, NCBENUM fails and the reader sees no adapters at all.
  bool netbios_enumerates = true;
  std::vector<Lana> lanas;
  std::vector<std::string> netbios_log;  // "reset 9", "status 9"

  struct Adapter {
    std::string name;  // AdapterName, written without a terminator when it fills the field
    UINT type;
    os::MacAddress address;
  };
  std::optional<std::vector<Adapter>> adapters;  // nothing: GetAdaptersInfo fails
  bool network_class_key = true;
  struct Connection {
    std::optional<DWORD> media_subtype;
    std::optional<std::string> pnp_instance_id;
  };
  std::map<std::string, Connection> connections;  // by adapter name
  std::vector<std::string> registry_log;          // every key opened, by its full path
  std::map<HKEY, std::string> open_keys;
};

// The fakes are plain functions in a constexpr table, so they reach the current machine through
// this pointer. PlayedMachine sets it and clears it.
Machine* machine = nullptr;

const wchar_t kDrivePrefix[] = L"\\\\.\\PhysicalDrive";
const wchar_t kScsiPrefix[] = L"\\\\.\\Scsi";

// rfind with position 0 is a starts-with test. stoi reads the leading digits and stops at the ':',
// so "\\\\.\\Scsi3:" gives 3.
std::optional<int> NumberAfter(const std::wstring& path, const std::wstring& prefix) {
  if (path.rfind(prefix, 0) != 0) return std::nullopt;
  return std::stoi(path.substr(prefix.size()));
}

bool Answers(Method method, int number) {
  return machine->disks.count({method, number}) != 0;
}

// The model is the identity's tell-tale: 40 characters in words 27-46, high byte first.
void PutIdentifyModel(std::uint8_t* identify, std::string model) {
  model.resize(40, ' ');
  for (std::size_t i = 0; i < model.size(); ++i) {
    identify[2 * 27 + (i ^ 1)] = static_cast<std::uint8_t>(model[i]);
  }
}

// Each open is recorded in order and gets a fresh handle, so repeated opens of one path can still
// be told apart.
HANDLE FakeOpenDevice(const wchar_t* path, DWORD, DWORD) {
  machine->opened.emplace_back(path);
  const auto handle = reinterpret_cast<HANDLE>(machine->next_handle++);
  machine->open_devices[handle] = path;
  return handle;
}

// The close succeeds only for a handle that is currently open, so closing twice, or closing an
// unknown handle, fails.
BOOL FakeCloseHandle(HANDLE handle) {
  return machine->open_devices.erase(handle) == 1;
}

BOOL FakeDeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out,
                         DWORD out_size, DWORD* returned) {
  // A handle that is not currently open fails every control code.
  const auto found = machine->open_devices.find(device);
  if (found == machine->open_devices.end()) return FALSE;
  auto* bytes = static_cast<std::uint8_t*>(out);
  *returned = 0;
  // PhysicalDrive paths accept the three drive codes. Scsi paths, handled further down, accept
  // only the miniport code.
  if (const auto drive = NumberAfter(found->second, kDrivePrefix)) {
    const std::string number = std::to_string(*drive);
    switch (code) {
      case kSmartGetVersion:
        if (out_size < 24) return FALSE;
        // The version query succeeds when either SMART method answers on this drive. Byte 3 is set
        // only for the device-map method, so the reader can tell the two apart.
        if (!Answers(Method::kSmartByDeviceMap, *drive) && !Answers(Method::kSmartPlain, *drive)) {
          return FALSE;
        }
        std::memset(bytes, 0, 24);
        bytes[3] = Answers(Method::kSmartByDeviceMap, *drive) ? 1 : 0;  // IDE device map
        return TRUE;
      // The two SMART methods send the same code and differ only in input size. A 32-byte input
      // means the device map; any other size means the plain method.
      case kSmartRcvDriveData: {
        // The device-map method sends the 32-byte command block, the plain one 33 bytes.
        const Method method = in_size == 32 ? Method::kSmartByDeviceMap : Method::kSmartPlain;
        if (!Answers(method, *drive) || out_size < 16 + 512) return FALSE;
        std::memset(bytes, 0, 16 + 512);
        // The first four bytes hold 528, the 16-byte header plus the 512-byte identify block. The
        // block starts at byte 16, which is where the model is placed.
        const DWORD size = 512 + 16;
        std::memcpy(bytes, &size, 4);
        PutIdentifyModel(bytes + 16,
                         (method == Method::kSmartByDeviceMap ? "map " : "plain ") + number);
        return TRUE;
      }
      case kStorageQueryProperty: {
        // The offsets at bytes 16, 20 and 24 point to the model, firmware and serial strings at
        // 200, 300 and 400. The strings are copied without terminators, but the memset leaves
        // zeros after each one.
        if (!Answers(Method::kStorageDescriptor, *drive) || out_size < 1024) return FALSE;
        std::memset(bytes, 0, out_size);
        const std::int32_t model_at = 200, firmware_at = 300, serial_at = 400;
        std::memcpy(bytes + 16, &model_at, 4);
        std::memcpy(bytes + 20, &firmware_at, 4);
        std::memcpy(bytes + 24, &serial_at, 4);
        const std::string model = "descriptor " + number;
        std::memcpy(bytes + model_at, model.data(), model.size());
        std::memcpy(bytes + firmware_at, "FW1", 3);
        std::memcpy(bytes + serial_at, "SN0001", 6);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }
  if (const auto port = NumberAfter(found->second, kScsiPrefix)) {
    // The input-size check guarantees that byte 40, the target number, is present before it is
    // read.
    if (code != kScsiMiniportCode || in_size < 41 || out_size < os::kMiniportBlockSize)
      return FALSE;
    const auto answering = machine->disks.find({Method::kScsiMiniport, *port});
    if (answering == machine->disks.end()) return FALSE;
    const int target = static_cast<const std::uint8_t*>(in)[40];
    // The stored value is a mask of the targets that answer. For example, 3 answers targets 0 and
    // 1, while 2 answers only target 1.
    if ((answering->second & (1 << target)) == 0) return FALSE;
    PutIdentifyModel(bytes + os::kMiniportIdentifyOffset,
                     "scsi " + std::to_string(*port) + " t" + std::to_string(target));
    return TRUE;
  }
  return FALSE;
}

// Reset and status look up the adapter by its number. Both are logged before any failure is
// decided, so refused attempts still show in netbios_log.
UCHAR FakeNetbios(NCB* ncb) {
  const auto lana =
      std::find_if(machine->lanas.begin(), machine->lanas.end(),
                   [&](const Machine::Lana& l) { return l.number == ncb->ncb_lana_num; });
  switch (ncb->ncb_command) {
    case NCBENUM: {
      // The enumeration lists the adapters in stored order, so the last entry is the one the
      // reader asks about first.
      if (!machine->netbios_enumerates || ncb->ncb_length < sizeof(LANA_ENUM)) return NRC_BUFLEN;
      auto* list = reinterpret_cast<LANA_ENUM*>(ncb->ncb_buffer);
      list->length = static_cast<UCHAR>(machine->lanas.size());
      for (std::size_t i = 0; i < machine->lanas.size(); ++i)
        list->lana[i] = machine->lanas[i].number;
      return NRC_GOODRET;
    }
    case NCBRESET:
      machine->netbios_log.push_back("reset " + std::to_string(ncb->ncb_lana_num));
      // An unknown adapter number, or an adapter whose resets flag is false, is refused with
      // NRC_BRIDGE.
      return lana != machine->lanas.end() && lana->resets ? NRC_GOODRET : NRC_BRIDGE;
    case NCBASTAT:
      machine->netbios_log.push_back("status " + std::to_string(ncb->ncb_lana_num));
      // The status query is answered only for a known adapter that reports, with a callname
      // starting with '*' and a buffer large enough for ADAPTER_STATUS.
      if (lana == machine->lanas.end() || !lana->reports || ncb->ncb_callname[0] != '*' ||
          ncb->ncb_length < sizeof(ADAPTER_STATUS)) {
        return NRC_BRIDGE;
      }
      std::memcpy(reinterpret_cast<ADAPTER_STATUS*>(ncb->ncb_buffer)->adapter_address,
                  lana->address.data(), 6);
      return NRC_GOODRET;
    default:
      return NRC_ILLCMD;
  }
}

// The fake fails with ERROR_NO_DATA when no list is set, and with ERROR_BUFFER_OVERFLOW unless
// *size holds one record per adapter. Otherwise it links the records through Next inside the
// caller's buffer.
ULONG FakeGetAdaptersInfo(IP_ADAPTER_INFO* first, ULONG* size) {
  if (!machine->adapters) return ERROR_NO_DATA;
  const auto& adapters = *machine->adapters;
  if (*size < adapters.size() * sizeof(IP_ADAPTER_INFO)) return ERROR_BUFFER_OVERFLOW;
  // Zeroing the whole buffer ends every name shorter than the AdapterName field. A name that fills
  // the field is followed directly by the 'd' bytes of Description.
  std::memset(first, 0, *size);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    IP_ADAPTER_INFO& info = first[i];
    info.Next = i + 1 < adapters.size() ? &first[i + 1] : nullptr;
    std::memcpy(info.AdapterName, adapters[i].name.data(),
                std::min(adapters[i].name.size(), sizeof info.AdapterName));
    // What follows the name in the record is not part of it.
    std::memset(info.Description, 'd', sizeof info.Description - 1);
    info.Type = adapters[i].type;
    info.AddressLength = 6;
    std::memcpy(info.Address, adapters[i].address.data(), 6);
  }
  return ERROR_SUCCESS;
}

const char kNetworkClass[] =
    "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// The full path is built from HKLM or from an open parent key. Every attempt is logged, including
// failed ones. The only keys that exist are the network class key and each connection's Connection
// subkey, and both exist only while network_class_key is true.
LSTATUS FakeRegOpenKey(HKEY parent, const char* sub_key, HKEY* key) {
  std::string path;
  if (parent == HKEY_LOCAL_MACHINE) {
    path = std::string("HKLM\\") + sub_key;
  } else if (const auto open = machine->open_keys.find(parent); open != machine->open_keys.end()) {
    path = open->second + "\\" + sub_key;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  machine->registry_log.push_back(path);
  const std::string network = std::string("HKLM\\") + kNetworkClass;
  bool exists = machine->network_class_key && path == network;
  for (const auto& [name, connection] : machine->connections) {
    exists =
        exists || (machine->network_class_key && path == network + "\\" + name + "\\Connection");
  }
  if (!exists) return ERROR_FILE_NOT_FOUND;
  *key = reinterpret_cast<HKEY>(machine->next_handle++);
  machine->open_keys[*key] = path;
  return ERROR_SUCCESS;
}

// Values are answered only under the Connection key of a known adapter. MediaSubType comes back as
// 4 bytes and PnpInstanceID with its terminator. A buffer that is too small gives ERROR_MORE_DATA.
LSTATUS FakeRegQueryValue(HKEY key, const char* name, BYTE* data, DWORD* size) {
  const auto open = machine->open_keys.find(key);
  if (open == machine->open_keys.end()) return ERROR_INVALID_HANDLE;
  for (const auto& [adapter, connection] : machine->connections) {
    if (open->second != std::string("HKLM\\") + kNetworkClass + "\\" + adapter + "\\Connection") {
      continue;
    }
    if (std::string(name) == "MediaSubType" && connection.media_subtype) {
      if (*size < 4) return ERROR_MORE_DATA;
      std::memcpy(data, &*connection.media_subtype, 4);
      *size = 4;
      return ERROR_SUCCESS;
    }
    if (std::string(name) == "PnpInstanceID" && connection.pnp_instance_id) {
      const auto& text = *connection.pnp_instance_id;
      if (*size < text.size() + 1) return ERROR_MORE_DATA;
      std::memcpy(data, text.c_str(), text.size() + 1);
      *size = static_cast<DWORD>(text.size() + 1);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS FakeRegCloseKey(HKEY key) {
  return machine->open_keys.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The entries fill HardwareCalls by position, so their order has to follow the order in which that
// struct declares its members.
constexpr os::win::HardwareCalls kFakeCalls{
    &FakeOpenDevice,      &FakeDeviceIoControl, &FakeCloseHandle,   &FakeNetbios,
    &FakeGetAdaptersInfo, &FakeRegOpenKey,      &FakeRegQueryValue, &FakeRegCloseKey};

// Puts `played` in the place of the system for the scope.
class PlayedMachine {
 public:
  // calls_ is built before this body sets machine, and it is destroyed after the destructor clears
  // machine.
  explicit PlayedMachine(Machine& played) { machine = &played; }
  ~PlayedMachine() { machine = nullptr; }

 private:
  os::Seam<os::win::HardwareCalls>::Override calls_{os::win::HardwareSeam(), kFakeCalls};
};

// For example, Paths(kScsiPrefix, 0, 15, L":") gives the sixteen paths "\\\\.\\Scsi0:" through
// "\\\\.\\Scsi15:".
std::vector<std::wstring> Paths(const wchar_t* prefix, int first, int last, const wchar_t* suffix) {
  std::vector<std::wstring> paths;
  for (int i = first; i <= last; ++i) paths.push_back(prefix + std::to_wstring(i) + suffix);
  return paths;
}

std::vector<std::wstring> Joined(std::initializer_list<std::vector<std::wstring>> parts) {
  std::vector<std::wstring> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each case builds a fresh machine and scope. Only the model is compared, and every device must be
// closed afterwards.
TEST(WindowsDiskReader, TheFirstMethodInOrderAnswersAndEachWalksAllItsDevicesFirst) {
  using enum Method;
  struct Case {
    const char* name;
    std::map<std::pair<Method, int>, int> disks;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"all four answer",
       {{{kSmartByDeviceMap, 0}, 0},
        {{kScsiMiniport, 0}, 1},
        {{kStorageDescriptor, 0}, 0},
        {{kSmartPlain, 0}, 0}},
       "map 0"},
      {"the miniport before the descriptor and the plain identify",
       {{{kScsiMiniport, 0}, 1}, {{kStorageDescriptor, 0}, 0}, {{kSmartPlain, 0}, 0}},
       "scsi 0 t0"},
      {"the descriptor before the plain identify",
       {{{kStorageDescriptor, 0}, 0}, {{kSmartPlain, 0}, 0}},
       "descriptor 0"},
      {"the plain identify alone", {{{kSmartPlain, 0}, 0}}, "plain 0"},
      {"an earlier method on the last device beats a later one on the first",
       {{{kSmartByDeviceMap, 15}, 0}, {{kScsiMiniport, 0}, 1}},
       "map 15"},
      {"the same, one method further",
       {{{kStorageDescriptor, 9}, 0}, {{kSmartPlain, 0}, 0}},
       "descriptor 9"},
      {"the lowest device number of a method",
       {{{kScsiMiniport, 7}, 1}, {{kScsiMiniport, 3}, 2}},
       "scsi 3 t1"},
      {"both miniport targets answer: the second wins", {{{kScsiMiniport, 2}, 3}}, "scsi 2 t1"},
      {"device 16 is beyond the walk", {{{kSmartByDeviceMap, 16}, 0}}, std::nullopt},
      {"nothing answers", {}, std::nullopt},
  };
  // In "both miniport targets answer", the mask 3 answers both targets and the expected model is
  // from target 1. In "device 16", the drive lies past the walk of 0 to 15, so nothing is found.
  for (const auto& c : cases) {
    Machine played;
    played.disks = c.disks;
    PlayedMachine scope(played);
    const auto strings = os::ReadFirstDiskIdentity();
    ASSERT_EQ(strings.has_value(), c.model.has_value()) << c.name;
    if (strings) {
      EXPECT_EQ(strings->model, *c.model) << c.name;
    }
    EXPECT_TRUE(played.open_devices.empty()) << c.name << ": a device left open";
  }
}

// With drive 3 on the device map, only drives 0 to 3 are opened. With drive 4 on the descriptor,
// the reader first walks all 16 drives for the device map, then Scsi0: to Scsi15:, then drives 0
// to 4. When nothing answers, there are four full walks and 64 opens.
TEST(WindowsDiskReader, WalksDeviceNumbersUpwardsAndStopsAtTheFirstThatAnswers) {
  struct Case {
    const char* name;
    std::map<std::pair<Method, int>, int> disks;
    std::vector<std::wstring> opened;
  };
  const Case cases[] = {
      {"the device map's drive 3",
       {{{Method::kSmartByDeviceMap, 3}, 0}, {{Method::kSmartByDeviceMap, 4}, 0}},
       Paths(kDrivePrefix, 0, 3, L"")},
      {"the descriptor's drive 4",
       {{{Method::kStorageDescriptor, 4}, 0}},
       Joined({Paths(kDrivePrefix, 0, 15, L""), Paths(kScsiPrefix, 0, 15, L":"),
               Paths(kDrivePrefix, 0, 4, L"")})},
      {"nothing answers",
       {},
       Joined({Paths(kDrivePrefix, 0, 15, L""), Paths(kScsiPrefix, 0, 15, L":"),
               Paths(kDrivePrefix, 0, 15, L""), Paths(kDrivePrefix, 0, 15, L"")})},
  };
  for (const auto& c : cases) {
    Machine played;
    played.disks = c.disks;
    PlayedMachine scope(played);
    os::ReadFirstDiskIdentity();
    EXPECT_EQ(played.opened, c.opened) << c.name;
  }
}

// The three addresses differ only in their last byte, so a mix-up between adapters shows in the
// result.
constexpr os::MacAddress kFirst = {0x02, 0, 0, 0, 0, 0x03};
constexpr os::MacAddress kMiddle = {0x02, 0, 0, 0, 0, 0x07};
constexpr os::MacAddress kLast = {0x02, 0, 0, 0, 0, 0x09};
constexpr os::MacAddress kZero{};

// In "a failed reset or status query passes on", adapter 9 fails its reset and gets no status
// query, adapter 7 is reset but its status fails, and adapter 3 gives kFirst.
TEST(WindowsNetbiosReader, WalksTheAdaptersFromLastToFirstUntilANonZeroAddress) {
  using Lana = Machine::Lana;
  struct Case {
    const char* name;
    bool enumerates;
    std::vector<Lana> lanas;
    os::MacAddress expected;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"the last adapter's address",
       true,
       {{3, true, true, kFirst}, {7, true, true, kMiddle}, {9, true, true, kLast}},
       kLast,
       {"reset 9", "status 9"}},
      {"a zero address passes on to the adapter before",
       true,
       {{3, true, true, kFirst}, {7, true, true, kMiddle}, {9, true, true, kZero}},
       kMiddle,
       {"reset 9", "status 9", "reset 7", "status 7"}},
      {"a failed reset or status query passes on",
       true,
       {{3, true, true, kFirst}, {7, true, false, kMiddle}, {9, false, true, kLast}},
       kFirst,
       {"reset 9", "reset 7", "status 7", "reset 3", "status 3"}},
      {"every address zero",
       true,
       {{3, true, true, kZero}, {7, true, true, kZero}},
       kZero,
       {"reset 7", "status 7", "reset 3", "status 3"}},
      {"no adapters", true, {}, kZero, {}},
      {"the enumeration fails", false, {{3, true, true, kFirst}}, kZero, {}},
  };
  for (const auto& c : cases) {
    Machine played;
    played.netbios_enumerates = c.enumerates;
    played.lanas = c.lanas;
    PlayedMachine scope(played);
    EXPECT_EQ(os::ReadNetbiosAddress(), c.expected) << c.name;
    EXPECT_EQ(played.netbios_log, c.asked) << c.name;
  }
}

constexpr os::MacAddress kWired = {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC};
constexpr os::MacAddress kRadio = {0x8C, 0x16, 0x45, 0x11, 0x22, 0x33};

TEST(WindowsAdapterReader, ListsAdaptersInOrderWithThePriorityOfTheirConnectionKey) {
  Machine played;
  // The name is sized to fill AdapterName with no terminator, so the reader must stop at the end
  // of the field instead of running into the 'd' bytes.
  const std::string unterminated(MAX_ADAPTER_NAME_LENGTH + 4, 'x');
  played.adapters = std::vector<Machine::Adapter>{
      {"{pci-wired}", os::kIfTypeEthernet, kWired},
      {"{pci-wireless}", os::kIfTypeWireless, kRadio},
      {"{usb-wired}", os::kIfTypeEthernet, kWired},
      {"{no-connection-key}", os::kIfTypeEthernet, kWired},
      {"{no-instance-id}", os::kIfTypeEthernet, kWired},
      {"{no-media-subtype}", os::kIfTypePpp, kRadio},
      {"{lower-case-pci}", os::kIfTypeEthernet, kWired},
      {unterminated, os::kIfTypeOther, kZero},
  };
  // A missing Connection key, PnpInstanceID or MediaSubType each leads to kAdapterUndetermined.
  // "pci\\" in lower case is ranked kAdapterOtherWired, so the PCI match is case-sensitive.
  played.connections = {
      {"{pci-wired}", {1, "PCI\\VEN_8086&DEV_15B8"}},
      {"{pci-wireless}", {2, "PCI\\VEN_8086&DEV_24FD"}},
      {"{usb-wired}", {1, "USB\\VID_0B95&PID_1790"}},
      {"{no-instance-id}", {1, std::nullopt}},
      {"{no-media-subtype}", {std::nullopt, "PCI\\VEN_10EC"}},
      {"{lower-case-pci}", {1, "pci\\VEN_10EC"}},
  };
  PlayedMachine scope(played);
  const auto adapters = os::ReadNetworkAdapters();
  ASSERT_TRUE(adapters);
  struct Expected {
    std::string name;
    std::uint32_t type;
    os::MacAddress address;
    int priority;
  };
  const Expected expected[] = {
      {"{pci-wired}", os::kIfTypeEthernet, kWired, os::kAdapterPciWired},
      {"{pci-wireless}", os::kIfTypeWireless, kRadio, os::kAdapterWireless},
      {"{usb-wired}", os::kIfTypeEthernet, kWired, os::kAdapterOtherWired},
      {"{no-connection-key}", os::kIfTypeEthernet, kWired, os::kAdapterUndetermined},
      {"{no-instance-id}", os::kIfTypeEthernet, kWired, os::kAdapterUndetermined},
      {"{no-media-subtype}", os::kIfTypePpp, kRadio, os::kAdapterUndetermined},
      {"{lower-case-pci}", os::kIfTypeEthernet, kWired, os::kAdapterOtherWired},
      {unterminated, os::kIfTypeOther, kZero, os::kAdapterUndetermined},
  };
  ASSERT_EQ(adapters->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& got = (*adapters)[i];
    EXPECT_EQ(got.name, expected[i].name) << i;
    EXPECT_EQ(got.type, expected[i].type) << expected[i].name;
    EXPECT_EQ(got.address, expected[i].address) << expected[i].name;
    EXPECT_EQ(got.priority, expected[i].priority) << expected[i].name;
  }
  // Each adapter's own key under the network class, opened afresh for each.
  const std::string network = std::string("HKLM\\") + kNetworkClass;
  ASSERT_GE(played.registry_log.size(), 2u);
  EXPECT_EQ(played.registry_log[0], network);
  EXPECT_EQ(played.registry_log[1], network + "\\{pci-wired}\\Connection");
  // There are 16 entries: for each of the 8 adapters, the class key and then that adapter's
  // Connection key. Failed opens count too.
  EXPECT_EQ(played.registry_log.size(), 2 * std::size(expected));
  EXPECT_TRUE(played.open_keys.empty()) << "a key left open";
}

// The class key is refused, so the only logged open is that one attempt, and the priority falls
// back to kAdapterUndetermined.
TEST(WindowsAdapterReader, WithoutTheNetworkClassKeyEveryPriorityIsUndetermined) {
  Machine played;
  played.adapters = std::vector<Machine::Adapter>{{"{pci-wired}", os::kIfTypeEthernet, kWired}};
  played.connections = {{"{pci-wired}", {1, "PCI\\VEN_8086"}}};
  played.network_class_key = false;
  PlayedMachine scope(played);
  const auto adapters = os::ReadNetworkAdapters();
  ASSERT_TRUE(adapters);
  ASSERT_EQ(adapters->size(), 1u);
  EXPECT_EQ((*adapters)[0].priority, os::kAdapterUndetermined);
  EXPECT_EQ(played.registry_log.size(), 1u);  // nothing asked below the missing key
}

TEST(WindowsAdapterReader, AListThatCannotBeHadIsNothing) {
  Machine played;  // GetAdaptersInfo fails
  PlayedMachine scope(played);
  EXPECT_FALSE(os::ReadNetworkAdapters());
  // When the adapter list fails, no registry key is opened at all.
  EXPECT_TRUE(played.registry_log.empty());
}

}  // namespace
