/*
 * Turns the launcher's command-line options into a single request for the emulator and sends it
 * over IPC. Before sending, it waits out a quitting emulator and checks that the emulator is up
 * and ready. The public entry waits on the quitting event, opens the emulator's global mutex and
 * checks the VM-ready mutex and the worker processes. It then hands the process arguments to the
 * dispatcher. The dispatcher tries the options in a fixed order, and the first match builds its
 * request: launches go through the send-and-wait hook, and every other request goes as a global
 * packet from launcher to emulator. Failures are logged and returned as false rather than thrown.
 */
#include "common/launcher/emulator_requests.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/global_mutex.h"
#include "base/logger.h"
#include "base/process_utils.h"
#include "base/text_encoding.h"
#include "base/trace_id.h"
#include "common/ipc/core/base/ipc_client.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/launch_payload_records.h"
#include "common/ipc/peer_contract.h"
#include "common/launcher/action_hooks.h"
#include "install/registry_mark.h"
#include "launcher/src/cmdline/option_sets.h"
#include "os/named_objects.h"

namespace {

// The request builders' lines belong to the request they build.
constexpr char kLogAs[] = "NotifyCurrentTamrisk";

using ipc::peers::kEmulatorMutex;
using ipc::peers::kHeadlessBoxProcess;
using ipc::peers::kQuittingEvent;
using ipc::peers::kVmReadyMutex;
using ipc::peers::kVmWorkerAccount;

// With a 500 ms poll and a 30 000 ms limit, the wait gives up after 60 polls.
constexpr std::uint32_t kQuittingPollMs = 500;
constexpr int kQuittingGiveUpMs = 30'000;

using ipc::peers::kInstallPackage;
using ipc::peers::kOpenPseudoProtocol;
using ipc::peers::kQuit;
using ipc::peers::kStartVm;
using ipc::peers::kStopVm;

// Every request except the two launches goes out here, as a packet from launcher to emulator with
// the message id and JSON, sent globally through the hook so tests can capture it.
bool SendToEmulator(std::int32_t message_id, nlohmann::json data) {
  auto packet = std::make_shared<ipc::IpcPacket>(ipc::kClientLauncher, ipc::kClientEmulator,
                                                 message_id, std::move(data));
  return HookedSendIpc(packet, true);
}

// The option's text as UTF-8 when it was given; empty text when not.
std::string Text(const cmdline::parser& options, std::u16string_view name) {
  // An option that was not given and one given without a value both come out as empty text.
  if (!options.is_given(name)) return {};
  return WideToUtf8(options.value_of<std::u16string>(name).value_or(u""));
}

bool LaunchFromRecord(const std::u16string& record_text, const std::string& trace_id) {
  try {
    ipc::AppLaunchInfo info;
    // A parse error, or a record whose fields do not fit AppLaunchInfo, lands in the
    // std::exception handler and fails the launch. The caller's trace id is set afterwards, so it
    // replaces any id the record carried.
    ipc::ParsePayloadText(record_text).get_to(info);
    info.client_trace_id = trace_id;
    return HookedSendAndWait(info);
  } catch (const std::exception& e) {
    LOG_AS(kLogAs, "json parse error, error message: {}", e.what());
    return false;
  }
}

bool LaunchByPackageName(const cmdline::parser& options, const std::string& trace_id) {
  ipc::AppLaunchInfo info;
  info.pkg_name = Text(options, u"launch-pkg-name");
  // An absent or unreadable "from" value gives source 0.
  info.source = options.is_given(u"from") ? options.value_of<std::int32_t>(u"from").value_or(0) : 0;
  info.deep_link = Text(options, u"launch-deep-link");
  info.from_source = Text(options, u"from-source");
  if (options.is_given(u"launch-tv-series"))
    info.launch_tv_series = Text(options, u"launch-tv-series");
  info.launch_step = 1;
  info.launch_second_step = 1;
  info.client_trace_id = trace_id;
  const std::u16string extra =
      options.is_given(u"launch-extra-data")
          ? options.value_of<std::u16string>(u"launch-extra-data").value_or(u"")
          : u"";
  if (!extra.empty()) {
    try {
      info.extra_data = ipc::ParsePayloadText(extra);
    } catch (const nlohmann::json::exception& e) {
      // A bad extra-data text is only logged, and the launch is still sent without it.
      LOG_AS(kLogAs, "launch extra data parse error, error message: {}", e.what());
    }
  }
  // Dumping the record throws when a text is not valid UTF-8. If that happens while a series was
  // given, the series text is cleared so that the launch is still sent.
  if (!info.launch_tv_series.value_or("").empty()) {
    try {
      (void)nlohmann::json(info).dump();
    } catch (const nlohmann::json::exception&) {
      info.launch_tv_series = "";
    }
  }
  return HookedSendAndWait(info);
}

bool InstallFromRecord(const cmdline::parser& options) {
  try {
    ipc::InstallAppInfo info;
    ipc::ParsePayloadText(options.value_of<std::u16string>(u"install-app-info").value_or(u""))
        .get_to(info);
    // A given oem option replaces whatever oem the record held.
    if (options.is_given(u"oem")) info.oem = Text(options, u"oem");
    return SendToEmulator(kInstallPackage, nlohmann::json(info));
  } catch (const nlohmann::json::exception& e) {
    LOG_AS(kLogAs, "json parse error, error message: {}", e.what());
    return false;
  }
}

bool VmRequest(const std::u16string& text, std::int32_t message_id, const char* what) {
  try {
    // Only the string "oem_name" is forwarded. A payload without it, or with a non-string value,
    // throws a JSON exception, and the request fails with `what` naming it in the log.
    const std::string oem_name = ipc::ParsePayloadText(text).at("oem_name").get<std::string>();
    return SendToEmulator(message_id, nlohmann::json{{"oem_name", oem_name}});
  } catch (const nlohmann::json::exception& e) {
    LOG_AS(kLogAs, "{} json parse error, error message: {}", what, e.what());
    return false;
  }
}

bool InstallByPath(const cmdline::parser& options) {
  ipc::InstallAppInfo info;
  // Built from the options alone. The dispatcher only gets here when both the package name and the
  // file path are non-empty.
  info.pkg_name = Text(options, u"install-pkg-name");
  info.file_path = Text(options, u"install-file-path");
  info.from_source = Text(options, u"from-source");
  if (options.is_given(u"oem")) info.oem = Text(options, u"oem");
  return SendToEmulator(kInstallPackage, nlohmann::json(info));
}

// The emulator request set has no "pseudo-protocol": read it on a parser of its own.
std::optional<std::u16string> PseudoProtocolText(const std::vector<std::u16string>& arguments) {
  cmdline::parser options;
  options.declare_option<std::u16string>(u"pseudo-protocol", u"", u"");
  options.parse_arguments(arguments);
  if (!options.is_given(u"pseudo-protocol")) return std::nullopt;
  // A given option with no value comes back empty or as nullopt, and the caller treats both as
  // absent.
  return options.value_of<std::u16string>(u"pseudo-protocol");
}

bool OpenPseudoProtocol(const std::u16string& text) {
  try {
    const std::string content = WideToUtf8(text);
    (void)ipc::ParsePayloadText(text).at("content").get<std::string>();
    return SendToEmulator(kOpenPseudoProtocol, nlohmann::json(content));
  } catch (const nlohmann::json::exception& e) {
    LOG_AS(kLogAs, "json parse error, error message: {}", e.what());
    return false;
  }
}

bool NonEmpty(const cmdline::parser& options, std::u16string_view name) {
  // An option given as empty text does not select its request.
  return options.is_given(name) && !options.value_of<std::u16string>(name).value_or(u"").empty();
}

bool NotifyWithOptions(const std::string& trace_id, const cmdline::parser& options,
                       const std::vector<std::u16string>& arguments);

bool EmulatorIsReady() {
  // If the VM-ready mutex cannot be opened, the emulator counts as ready. When the mutex exists, a
  // headless-box process or a VM worker must also be found.
  auto vm_ready = os::NamedMutex::Open(kVmReadyMutex);
  if (!vm_ready.ok()) return true;
  vm_ready.object.Close();
  return FindProcessIdByName(kHeadlessBoxProcess) != 0 || IsVmWorkerRunning();
}

}  // namespace

// Returns 0 when no quitting event exists at the start. Once the event disappears it returns the
// milliseconds waited, a multiple of 500 and at least 500. It returns -1 when the event still
// exists after 30 000 ms.
int WaitEmulatorQuitting() {
  auto event = os::NamedEvent::Open(kQuittingEvent, os::ObjectAccess::kSynchronize);
  if (!event.ok()) return 0;
  int waited_ms = 0;
  while (true) {
    // Checked before each pause: after 60 pauses waited_ms is 30 000, which exceeds 29 999, so the
    // loop returns -1.
    if (waited_ms > kQuittingGiveUpMs - 1) return -1;
    // The handle is closed before sleeping so that this process does not keep the named event in
    // existence while waiting for it to go.
    event.object.Close();
    HookedPause(kQuittingPollMs);
    waited_ms += static_cast<int>(kQuittingPollMs);
    event = os::NamedEvent::Open(kQuittingEvent, os::ObjectAccess::kSynchronize);
    if (!event.ok()) return waited_ms;
  }
}

bool IpcToEmulatorIfEnvReady() {
  LOG("[IpcToEmulatorIfEnvReady] Checking emulator quitting event before IPC...");
  // The wait's result is only logged; the checks below run in every case, even after a timeout.
  const int waited = WaitEmulatorQuitting();
  if (waited > 0) {
    LOG("[IpcToEmulatorIfEnvReady] Emulator quitting event disappeared after {}ms, proceeding",
        waited);
  } else if (waited < 0) {
    LOG("[IpcToEmulatorIfEnvReady] Emulator quitting event still exists after timeout, proceeding "
        "anyway");
  } else {
    LOG("[IpcToEmulatorIfEnvReady] No emulator quitting event found, proceeding directly");
  }

  // The emulator counts as running only when its mutex opens in the Global namespace. The handle
  // is closed at once because only the mutex's existence matters.
  auto emulator = os::NamedMutex::Open(std::u16string(u"Global\\") + Utf8ToWide(kEmulatorMutex));
  const bool running = emulator.ok();
  if (running) emulator.object.Close();
  if (running && EmulatorIsReady()) {
    // A fresh trace id per request lets both outcome lines be matched with the request that was
    // sent.
    const std::string trace_id = NewTraceId();
    const bool sent = NotifyCurrentTamrisk(trace_id);
    if (sent) {
      LOG("[IpcToEmulatorIfEnvReady] query to tamrisk success, trace_id:{}", trace_id);
    } else {
      LOG("[IpcToEmulatorIfEnvReady] query to tamrisk failed, trace_id:{}", trace_id);
    }
    return sent;
  }
  // This log line separates an emulator mutex that exists but failed the readiness checks from no
  // emulator at all. Either way the result is false.
  if (IsGlobalMutexPresent(std::string(kEmulatorMutex))) {
    LOG("[IpcToEmulatorIfEnvReady] emulator env is abnormal");
  } else {
    LOG("[IpcToEmulatorIfEnvReady] emulator process not exist");
  }
  return false;
}

bool IsVmWorkerRunning() {
  const std::vector<std::uint32_t> workers = FindHyperVWorkerProcesses();
  if (workers.empty()) return false;
  // Without elevation, any worker process counts, with no owner check. With elevation, a worker
  // must be owned by the VM worker account, and a failed owner lookup skips that process.
  if (!IsProcessElevated()) return true;
  for (const std::uint32_t id : workers) {
    std::u16string user;
    std::u16string domain;
    if (GetProcessOwner(id, user, domain) == kSOk && user == kVmWorkerAccount) return true;
  }
  return false;
}

bool NotifyCurrentTamrisk(const std::string& trace_id) {
  // Parses this process's own arguments with the emulator request options. The overload below
  // parses a given list the same way.
  const std::vector<std::u16string> arguments = ProcessArguments();
  return NotifyWithOptions(trace_id, ParseEmulatorRequestOptions(arguments), arguments);
}

bool NotifyCurrentTamrisk(const std::string& trace_id,
                          const std::vector<std::u16string>& arguments) {
  cmdline::parser options;
  DeclareEmulatorRequestOptions(options);
  options.parse_arguments(arguments);
  return NotifyWithOptions(trace_id, options, arguments);
}

namespace {

bool NotifyWithOptions(const std::string& trace_id, const cmdline::parser& options,
                       const std::vector<std::u16string>& arguments) {
  // The rules catch what their JSON may raise; this is the last guard, so that text that cannot
  // be written (a value that is not valid UTF-8) fails the request instead of the launcher.
  try {
    // The first match wins, in this order: launch record, launch by package, install record, start
    // VM, stop VM, install by path, pseudo-protocol, quit. Arguments holding several of these send
    // only the first.
    if (NonEmpty(options, u"app-launch-info")) {
      return LaunchFromRecord(options.value_of<std::u16string>(u"app-launch-info").value_or(u""),
                              trace_id);
    }
    if (NonEmpty(options, u"launch-pkg-name")) return LaunchByPackageName(options, trace_id);
    if (NonEmpty(options, u"install-app-info")) return InstallFromRecord(options);
    if (NonEmpty(options, u"oem-start-vm")) {
      return VmRequest(options.value_of<std::u16string>(u"oem-start-vm").value_or(u""), kStartVm,
                       "StartVMInfo");
    }
    if (NonEmpty(options, u"oem-stop-vm")) {
      return VmRequest(options.value_of<std::u16string>(u"oem-stop-vm").value_or(u""), kStopVm,
                       "StopVMInfo");
    }
    if (NonEmpty(options, u"install-pkg-name") && NonEmpty(options, u"install-file-path")) {
      return InstallByPath(options);
    }
    if (const auto url = PseudoProtocolText(arguments); url && !url->empty()) {
      return OpenPseudoProtocol(*url);
    }
    if (options.is_given(u"quit") && options.value_of<bool>(u"quit").value_or(false)) {
      // Quit needs the option to be given and true; its payload is an empty JSON string.
      return SendToEmulator(kQuit, nlohmann::json(""));
    }
  } catch (const std::exception& e) {
    LOG_AS(kLogAs, "json parse error, error message: {}", e.what());
  }
  // No matching option, or an exception escaping a request builder, gives false.
  return false;
}

}  // namespace

bool IsStopVmRequested() {
  // Only the stop-VM options are declared, so the answer does not depend on the rest of the
  // request set.
  cmdline::parser options;
  DeclareStopVmOptions(options);
  options.parse_arguments(ProcessArguments());
  return options.is_given(u"oem-stop-vm") &&
         !options.value_of<std::u16string>(u"oem-stop-vm").value_or(u"").empty();
}

bool IsSilentDesktopLink() {
  // True only when the first registry mark is set and neither of the other two is.
  return RegistryMark(u"qrvnd.sdk.mark").IsSet() &&
         !RegistryMark(u"qrvnd.sdk.desktop_link.mark").IsSet() &&
         !RegistryMark(u"qrvnd.sdk.break.trayhidden.mark").IsSet();
}
