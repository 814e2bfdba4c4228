#pragma once

// What the product's long-running peers offer the launcher: the named objects by which it sees
// that each runs, and the messages each takes. The launcher and the replacement peers both name
// them from here, so that the two sides cannot drift apart. Packets go to the peers' channels
// (the client ids in ipc_client.h); payloads are the records of launch_payload_records.h.

#include <cstdint>
#include <string_view>

namespace ipc::peers {

// The client: IPC client "VelAppstore", the program "Velmora.exe" of the application folder.
inline constexpr std::u16string_view kClientProgram = u"Velmora.exe";
// Held as "Global\" + this name while the client runs.
inline constexpr std::string_view kClientMutex = "Velmora.exe";
inline constexpr std::int32_t kShowWindow = 1000;  // ShowWindowInfo
inline constexpr std::int32_t kOpenUrl = 10003;    // {"content": URL}

// The service: IPC client "VelService".
inline constexpr std::int32_t kStartProgram = 40007;      // {"name", "param"}; also to the client
inline constexpr std::int32_t kActivationReport = 40106;  // {"event", "pkgname", "from"}

// The emulator: IPC client "VelEmulator", the program "VelmoraEmulator.exe".
inline constexpr std::u16string_view kEmulatorProgram = u"VelmoraEmulator.exe";
// Held as "Global\" + this name while the emulator runs.
inline constexpr std::string_view kEmulatorMutex = "F083FC96-54BA-42C2-B64E-D06896C1A58B";
// In the session's namespace: held while the virtual machine runs in a box of its own.
inline constexpr std::u16string_view kVmReadyMutex = u"TOLQ_VM_READY_304766663";
// In the session's namespace: present while the emulator shuts down.
inline constexpr std::u16string_view kQuittingEvent =
    u"EmulatorQuitting_{7B2F8A3C-E1D4-4F6A-9C5B-3D8E2A1F7B4C}";
// The box's process, and the account of the product's virtual machine in a Hyper-V worker.
inline constexpr std::u16string_view kHeadlessBoxProcess = u"DIZORedIzazudid.exe";
inline constexpr std::u16string_view kVmWorkerAccount = u"579FE840-5C10-4692-BA6E-4EC6861050D6";
inline constexpr std::int32_t kLaunchApp = 20001;           // AppLaunchInfo, answered by an event
inline constexpr std::int32_t kInstallPackage = 20002;      // InstallAppInfo
inline constexpr std::int32_t kQuit = 20007;                // ""
inline constexpr std::int32_t kStartVm = 20009;             // {"oem_name"}
inline constexpr std::int32_t kStopVm = 20010;              // {"oem_name"}
inline constexpr std::int32_t kOpenPseudoProtocol = 20011;  // the option's text as a JSON string
// A launch with a trace id is answered by setting one of these machine-wide events, each name
// followed by the trace id.
inline constexpr std::u16string_view kLaunchSuccessEventPrefix =
    u"Global\\TamriskLaunchApp_Success_";
inline constexpr std::u16string_view kLaunchFailureEventPrefix =
    u"Global\\TamriskLaunchApp_Failure_";

// The assistant: only ever started, never messaged.
inline constexpr std::u16string_view kAssistantProgram = u"VelmoraAssistant.exe";

}  // namespace ipc::peers
