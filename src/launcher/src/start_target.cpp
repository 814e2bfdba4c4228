/*
 * Builds the command line that a launch request is forwarded with, and starts its target program.
 * It first tries the service over IPC; when that way is refused or fails, it starts the target
 * directly from the application folder with ShellExecuteOpen. StartTarget picks the target from
 * argv, quotes the other arguments and, for an emulator start, may add a JSON launch record.
 * RequestServiceStart is gated on token facts read through a replaceable seam. The direct way
 * rebuilds the options with a changed launch step and may move to another version's folder through
 * FixUpAppFolder.
 */
#include "launcher/src/start_target.h"

#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/global_mutex.h"
#include "base/logger.h"
#include "base/process_utils.h"
#include "base/text_encoding.h"
#include "base/trace_id.h"
#include "common/ipc/core/base/ipc_client.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "common/ipc/peer_contract.h"
#include "common/launcher/action_hooks.h"
#include "common/launcher/emulator_requests.h"
#include "install/install_context.h"
#include "install/product.h"
#include "launcher/src/cmdline/option_sets.h"
#include "os/path_rules.h"
#include "os/paths.h"
#include "os/process.h"

namespace {

// Starting the target is the dispatch's last step, and its lines read as the dispatch's own.
constexpr char kLogAs[] = "LaunchTarget";

constexpr std::u16string_view kEmulator = ipc::peers::kEmulatorProgram;
constexpr std::u16string_view kClient = ipc::peers::kClientProgram;
constexpr std::u16string_view kShortcutPrefix = u"Velmora://client/launchWithShortcut";
using ipc::peers::kClientMutex;
using ipc::peers::kEmulatorMutex;
constexpr std::int32_t kStartRequest = ipc::peers::kStartProgram;
// Fifteen polls of 200 ms give a started client or emulator about three seconds to create its
// global mutex before the service way counts as failed.
constexpr int kAnnouncePolls = 15;
constexpr std::uint32_t kAnnouncePollMs = 200;
constexpr std::int32_t kPlaceholderExitCode = 1168;

template <typename Text>
Text Escaped(Text text) {
  // Backslashes are doubled before quotes are escaped, because the other order would also double
  // the backslash added for each quote. For example, a\"b becomes a\\\"b.
  Text out;
  for (const auto c : text) {
    if (c == '\\') out.push_back(c);
    out.push_back(c);
  }
  Text quoted;
  for (const auto c : out) {
    if (c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted;
}

// Four dot-separated unsigned decimal numbers; text after the fourth is ignored.
std::optional<std::array<unsigned long long, 4>> ReadVersion(std::u16string_view text) {
  std::array<unsigned long long, 4> fields{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != u'.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned long long value = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      value = value * 10 + static_cast<unsigned long long>(text[at] - u'0');
      // The value is checked after each digit, so it can never overflow. "5.10.2099.1-beta" gives
      // {5, 10, 2099, 1}, and "5.10" gives nothing.
      if (value > 0xFFFFFFFFull) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    fields[static_cast<std::size_t>(i)] = value;
  }
  return fields;
}

const std::u16string& LauncherVersion() {
  static const std::u16string version = FileVersionString(ModulePath());
  return version;
}

TokenFacts ReadTokenFacts() {
  TokenFacts facts;
  const auto type = os::OwnElevationType();
  // A token that cannot be inspected leaves every fact unread: the service is asked.
  if (!type || !os::CanCreateAdministratorsSid()) return facts;
  facts.elevation_type = static_cast<std::uint32_t>(*type);
  // Only one of the two admin facts is read, and the other stays empty, matching the branch that
  // ServiceWayAllowed takes.
  if (facts.elevation_type == 3) {
    facts.linked_token_is_admin = os::LinkedTokenIsAdministrator();
  } else {
    facts.shell_user_is_admin = os::ShellUserIsAdmin();
  }
  return facts;
}

bool SendStartRequest(ipc::IpcClientId to, const nlohmann::json& payload) {
  auto packet = std::make_shared<ipc::IpcPacket>(ipc::kClientLauncher, to, kStartRequest, payload);
  return HookedSendIpc(packet, true);
}

bool AwaitAnnouncement(std::string_view mutex_name) {
  // The first check comes after the first pause, so even a mutex that already exists costs 200 ms.
  for (int i = 0; i < kAnnouncePolls; ++i) {
    HookedPause(kAnnouncePollMs);
    if (IsGlobalMutexPresent(std::string(mutex_name))) return true;
  }
  return false;
}

// The record's compact JSON; nothing, and a line saying why, when it holds text that is not
// valid UTF-8: such a request fails, as the emulator's requests do, rather than travel altered.
std::optional<std::u16string> RecordText(const ipc::AppLaunchInfo& record) {
  try {
    return Utf8ToWide(nlohmann::json(record).dump());
  } catch (const nlohmann::json::exception& e) {
    LOG_AS(kLogAs, "[launcher] launch record cannot be written, error message: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

std::u16string Quote(std::u16string_view text) {
  // The trailing blank lets quoted values be concatenated directly, which Options and StartTarget
  // rely on.
  return u"\"" + Escaped(std::u16string(text)) + u"\" ";
}

std::u16string Quote(std::string_view text) {
  return Utf8ToWide("\"" + Escaped(std::string(text)) + "\" ");
}

std::u16string Options(const std::map<std::u16string, std::u16string>& options) {
  std::u16string text;
  for (const auto& [name, value] : options) text += u"--" + name + u" " + Quote(value);
  return text;
}

std::u16string Options(const std::map<std::string, std::string>& options) {
  std::u16string text;
  for (const auto& [name, value] : options) {
    text += Utf8ToWide(fmt::format("--{} ", name)) + Quote(std::string_view(value));
  }
  return text;
}

bool IsSafeTargetName(std::u16string_view name) {
  return IsPlainProgramName(name);
}

bool ServiceWayAllowed(const TokenFacts& facts) {
  // Unreadable facts allow the service way. A limited token (3) is allowed when the linked token's
  // admin fact is unread or true. Default (1) and full (2) tokens are always refused. Any other
  // type needs the shell user to be an admin.
  if (!facts.elevation_type) return true;
  if (*facts.elevation_type == 3) {
    return !facts.linked_token_is_admin.has_value() || *facts.linked_token_is_admin;
  }
  if (!facts.shell_user_is_admin.value_or(false)) return false;
  return *facts.elevation_type != 1 && *facts.elevation_type != 2;
}

os::Seam<std::function<TokenFacts()>>& TokenFactsSource() {
  static os::Seam<std::function<TokenFacts()>> seam{ReadTokenFacts};
  return seam;
}

bool RequestServiceStart(const std::u16string& target_name, const std::u16string& command_line) {
  if (!ServiceWayAllowed(TokenFactsSource().Get()())) return false;
  nlohmann::json payload{{"name", WideToUtf8(target_name)}, {"param", WideToUtf8(command_line)}};
  // For the emulator and the client, a request the service took counts only once their mutex
  // appears. Any other target counts as started as soon as the service takes the request.
  if (SendStartRequest(ipc::kClientService, payload)) {
    if (target_name == kEmulator) {
      if (AwaitAnnouncement(kEmulatorMutex)) return true;
    } else if (target_name == kClient) {
      if (AwaitAnnouncement(kClientMutex)) return true;
    } else {
      return true;
    }
  }
  // When the service way fails, or the mutex never appears, the client gets false. Other targets
  // are then asked of the app store peer with the same payload. A token that refuses the service
  // way has already returned false and tries neither.
  if (target_name == kClient) return false;
  return SendStartRequest(ipc::kClientVelAppstore, payload);
}

std::u16string FixUpAppFolder(const std::u16string& folder, const std::u16string& launcher_path,
                              const std::u16string& launcher_version) {
  const auto folder_version = ReadVersion(os::LastPathComponent(folder));
  const auto own_version = ReadVersion(launcher_version);
  if (!folder_version || !own_version || !(*folder_version < *own_version)) return folder;
  const auto& v = *folder_version;
  if (v[0] != 5 || v[1] != 10 || v[2] >= 2100) return folder;
  const std::u16string candidate =
      os::PathJoin(os::ParentDirectory(launcher_path), launcher_version);
  // The candidate replaces the folder only when StatusOf reports kOther for the emulator path
  // inside it. For example, folder .../5.10.2000.3 with launcher version 5.10.2100.0 gives the
  // subfolder 5.10.2100.0 of the launcher executable's directory.
  if (os::StatusOf(os::PathJoin(candidate, kEmulator)) != os::PathKind::kOther) return folder;
  LOG_AS(kLogAs, "[warning]: fix tamrisk path: old={}, new={}", WideToUtf8(folder),
         WideToUtf8(candidate));
  return candidate;
}

StartOutcome StartTarget(LaunchRequest& request) {
  std::u16string forwarded;
  bool silent_link_known = false;
  bool silent_link = false;
  // Memoized, so IsSilentDesktopLink runs at most once, and only when a shortcut URL is seen.
  const auto silent_desktop_link = [&] {
    if (!silent_link_known) silent_link = IsSilentDesktopLink();
    silent_link_known = true;
    return silent_link;
  };
  for (int i = 1; i < request.argc; ++i) {
    std::u16string argument = request.argv[i];
    if (argument.find(u"launch-proc-name") != std::u16string::npos) {
      // The next argument becomes the target and is not forwarded. As the last argument, the
      // marker is dropped and the target stays unchanged.
      if (i + 1 < request.argc) request.target_name = request.argv[++i];
      continue;
    }
    if (argument.starts_with(u"--")) {
      forwarded += argument + u" ";
      continue;
    }
    if (argument.starts_with(kShortcutPrefix) && silent_desktop_link()) argument += u"&silent=1";
    forwarded += Quote(argument);
  }
  // Checked on the name the walk settled on: the launcher starts nothing outside its folder.
  if (!IsSafeTargetName(request.target_name)) {
    LOG_AS(kLogAs, "[launcher] refused target name:{}", WideToUtf8(request.target_name));
    return {false, os::kErrorInvalidName};
  }
  if (request.options.is_given(u"pseudo-protocol") &&
      request.options.value_of<std::u16string>(u"pseudo-protocol")
          .value_or(u"")
          .starts_with(kShortcutPrefix) &&
      silent_desktop_link()) {
    forwarded += u" --silent \"1\"";
  }

  std::map<std::u16string, std::u16string> options{
      {u"tamrisk_launcher_start_time", Utf8ToWide(std::to_string(ProcessStartTimeMs()))}};
  const bool emulator = request.target_name == kEmulator;
  // A launch record is built only for the emulator, when no app-launch-info was given and a
  // package name is known. Its steps are set to 1 and 2.
  if (emulator && !request.options.is_given(u"app-launch-info") && !request.package_name.empty()) {
    LOG_AS(kLogAs, "need fix emulator app-launch-info arguments");
    request.launch_record.pkg_name = WideToUtf8(request.package_name);
    request.launch_record.engine_type = request.engine_type;
    request.launch_record.client_trace_id = NewTraceId();
    request.launch_record.launch_step = 1;
    request.launch_record.launch_second_step = 2;
    const auto record = RecordText(request.launch_record);
    // A record that cannot be written stops the start before anything is sent.
    if (!record) return {false, os::kErrorInvalidData};
    options[u"app-launch-info"] = *record;
  }
  // base keeps the arguments without options, so the direct way can append the options again with
  // its changed record.
  const std::u16string base = forwarded;
  forwarded += Options(options);

  if (emulator) {
    LOG_AS(kLogAs, "[launcher] Checking emulator quitting event before launch...");
    const int waited = WaitEmulatorQuitting();
    // The launch proceeds in all three cases; the wait result only chooses the log line.
    if (waited > 0) {
      LOG_AS(kLogAs,
             "[launcher] Emulator quitting event disappeared after {}ms, proceeding to launch",
             waited);
    } else if (waited == 0) {
      LOG_AS(kLogAs, "[launcher] No emulator quitting event found, proceeding directly");
    } else {
      LOG_AS(kLogAs,
             "[launcher] Emulator quitting event still exists after timeout, proceeding anyway");
    }
  }

  const bool suc = RequestServiceStart(request.target_name, forwarded);
  LOG_AS(kLogAs, "[target]:{},[cmd]:{},[suc]:{}", WideToUtf8(request.target_name),
         WideToUtf8(forwarded), suc);
  if (suc) return {true, os::kErrorSuccess};

  // The direct way marks the record with second step 3 and always sets app-launch-info from it,
  // also for targets other than the emulator.
  request.launch_record.launch_second_step = 3;
  const auto record = RecordText(request.launch_record);
  if (!record) return {false, os::kErrorInvalidData};
  options[u"app-launch-info"] = *record;
  const std::u16string direct = base + Options(options);

  // Options are declared and parsed again from argv so that "from" and "silent" can be read.
  DeclareDispatchRestartOptions(request.options);
  request.options.parse_arguments(request.argc, request.argv);
  const std::u16string from = request.options.value_of<std::u16string>(u"from").value_or(u"");
  // Only a silent emulator start whose "from" is "9" or "14" keeps the line sent to the service.
  // All others use the rebuilt one.
  const bool keep = request.options.is_given(u"silent") && emulator &&
                    request.options.is_given(u"from") && (from == u"9" || from == u"14");
  std::u16string command_line = keep ? forwarded : direct;

  const std::u16string folder =
      FixUpAppFolder(InstallContext::Instance().AppDirectory(), ModulePath(), LauncherVersion());
  command_line +=
      Options(std::map<std::u16string, std::u16string>{{u"emulator-launch-from", u"1"}});
  const std::u16string program = os::PathJoin(folder, request.target_name);
  // The folder is both where the program is looked up and its working directory.
  const os::ErrorCode error = ShellExecuteOpen(program, command_line, folder);
  LOG_AS(kLogAs, "[result]:{}, [exit_code]:{}", error, kPlaceholderExitCode);
  if (error != os::kErrorSuccess && os::StatusOf(program) == os::PathKind::kMissing) {
    LOG_AS(kLogAs, "[no exist]:{}", WideToUtf8(program));
  }
  // Reports success only when ShellExecuteOpen returns kErrorSuccess; the error code is returned
  // either way.
  return {error == os::kErrorSuccess, error};
}
