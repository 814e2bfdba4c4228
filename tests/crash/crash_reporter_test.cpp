/*
 * Tests crash-reporter installation by rerunning this test program as child processes, each one
 * selected by --velmora-child=<name> and fed settings through environment variables. A test agent
 * library placed beside the program logs every call it gets, one per line, to a file. The tests
 * compare those lines with the exact expected sequence. Child return values come back through the
 * exit code, offset by 100 so that a 0 result is distinct. Fixtures register a uniquely named
 * product under the machine registry and remove it afterwards. Separate tests check the pipe name
 * and the crash-event parameters directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/machine_identity/machine_guid.h"
#include "base/registry.h"
#include "base/text_encoding.h"
#include "crash/crash_reporter.h"
#include "install/install_context.h"
#include "os/child_process.h"
#include "os/dynamic_library.h"
#include "os/named_objects.h"
#include "os/paths.h"
#include "os/text.h"
#include "registry_sandbox.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Computed at static initialisation. The start-up test asserts it, because that test writes fixed
// registry keys instead of uniquely named ones.
const bool kSandbox = test_support::UseRegistrySandbox();

constexpr char kMachineIdentity[] = "00112233445566778899aabbccddeeff";
constexpr char kPipe[] = "\\\\.\\pipe\\5.2.0.1-7D732609-A734-9178-1492-71A1E213BE35";

// Crash-folder service for the child. It yields an empty string when the variable is unset.
std::u16string CrashDirectoryFromEnvironment() {
  return os::GetEnv(u"VELMORA_TEST_CRASH_DIR").value_or(u"");
}
std::string FixedIdentity() {
  return kMachineIdentity;
}

// Installs the reporter twice, as start-up would, and reports both results in the exit code:
// 100 + 10 * first + second. The report version differs from the installed client's version, so
// each lands where it belongs.
VELMORA_TEST_CHILD(install_crash_reporter) {
  // The product name selects the fixture's registry keys. Exit code example: both installs
  // returning 0 give 100, and both returning 1 give 111.
  InstallContext::Instance().Init(os::GetEnv(u"VELMORA_TEST_PRODUCT").value_or(u""));
  // A folder chosen by whoever starts the launcher, such as a download folder.
  if (const auto folder = os::GetEnv(u"VELMORA_TEST_CURRENT_FOLDER")) {
    // Moves the current folder before installing, so a test can show the library is not loaded
    // from it.
    std::filesystem::current_path(std::filesystem::path(*folder));
  }
  CrashReporterRecord record;
  record.exe_type = ExeType::kLauncher;
  record.first_flag = true;  // distinct flags show that each lands at its own offset
  record.second_flag = false;
  record.crash_callback = [] {};
  record.version = u"5.10.0.7";
  record.report_version = "7.7.0.3";
  record.process_name = u"VelmoraLauncher";
  // Test services: the crash folder from the environment and a fixed identity, so the logged lines
  // are predictable.
  const CrashReporterServices services{&CrashDirectoryFromEnvironment, &FixedIdentity};
  const int first = InstallCrashReporter(record, services);
  const int second = InstallCrashReporter(record, services);
  return 100 + 10 * first + second;
}

// Yields an empty string when the variable is unset, so TestAppData always returns an engaged
// optional.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Identity stubs: a fixed MAC with no disk identity and no CPU brand. The start-up test expects
// the identity computed from this MAC's hex text.
bool FixedMac(std::span<std::uint8_t, 6> mac) {
  const std::uint8_t bytes[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  std::copy(bytes, bytes + 6, mac.begin());
  return true;
}
bool NoDisk(base::tolq_guid::DiskIdentity&) {
  return false;
}
std::string NoBrand() {
  return {};
}
bool Nt() {
  return true;
}
std::optional<std::string> TestAppData() {
  return Env("VELMORA_TEST_APPDATA");
}

// The launcher's own installation, as start-up makes it, with the product of the test.
os::Seam<base::tolq_guid::IdentityEnvironment>::Override InitLauncherEnvironment() {
  // Callers keep the returned override in a local for the whole child body, so the stubs stay in
  // force during the crash-reporter calls.
  base::tolq_guid::IdentityEnvironment identity;
  identity.is_nt_platform = &Nt;
  identity.primary_mac = &FixedMac;
  identity.disk_identity = &NoDisk;
  identity.cpu_brand = &NoBrand;
  identity.app_data_folder = &TestAppData;
  InstallContext::Instance().Init(os::Utf8ToUtf16(Env("VELMORA_TEST_PRODUCT")));
  return {base::tolq_guid::IdentityEnvironmentSeam(), identity};
}

VELMORA_TEST_CHILD(crash_callback) {
  const auto identity = InitLauncherEnvironment();
  // Calls the crash callback directly, without installing anything. The fixture then checks
  // whether the assistant was started.
  LauncherCrashCallback();
  return 0;
}

// Start-up's install: the launcher's record and the program's own services.
VELMORA_TEST_CHILD(install_launcher_reporter) {
  const auto identity = InitLauncherEnvironment();
  return 100 + InstallCrashReporter(LauncherCrashReporterRecord());
}

// Splits on '\n' and keeps '\r'. A final newline adds no empty line: "a\nb\n" gives {"a", "b"},
// but "a\n\nb" keeps the empty middle line. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Builds the 128-byte block expected after "Start bytes=". It is all zero except the listed
// offsets, with first_flag at 121 and second_flag at 117. The output is 256 lowercase hex digits,
// high nibble first, so 128 becomes "80".
std::string ConfigBytesHex(std::uint8_t first_flag, std::uint8_t second_flag) {
  std::uint8_t bytes[128] = {};
  bytes[0] = 128;
  bytes[112] = 0x88;  // 5,000
  bytes[113] = 0x13;
  bytes[116] = 1;
  bytes[117] = second_flag;
  bytes[118] = 1;
  bytes[119] = 1;
  bytes[121] = first_flag;
  bytes[124] = 2;
  std::string hex;
  for (std::uint8_t b : bytes) {
    static const char digits[] = "0123456789abcdef";
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

// The built test library in a subfolder beside this program. The folder picks the variant, such as
// the one without a factory.
std::u16string AgentBuild(const char16_t* folder) {
  return (fs::path(os::ModulePath()).parent_path() / folder /
          os::SharedLibraryFileName("client_extension"))
      .u16string();
}

// A copy of this test program in a folder of its own, so the folder beside "the executable" holds
// exactly what a case puts there; a product of its own with client version 5.2.0.1.
class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A unique product name keeps parallel or repeated runs from sharing registry keys.
    product_ = os::Utf8ToUtf16(test_support::UniqueName("VelmoraCrash"));
    ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine,
                                    u"SOFTWARE\\Quorlen\\" + product_ + u"\\Velmora", u"Version",
                                    u"5.2.0.1"));
    app_ = (fs::path(folder_.path()) / "app").u16string();
    fs::create_directories(fs::path(app_));
    // The crash folder ends in a separator, and its full length, separator included, appears in
    // the expected AttachProcess line.
    crash_dir_ = (fs::path(folder_.path()) / "crash").u16string() + os::kPathSeparator;
    log_ = (fs::path(folder_.path()) / "agent.log").u16string();
    program_ = (fs::path(app_) / fs::path(os::ModulePath()).filename()).u16string();
    // The copy, not the original, is spawned, so the folder beside it holds only what each case
    // puts there.
    fs::copy_file(fs::path(os::ModulePath()), fs::path(program_));
  }

  void TearDown() override {
    test_support::DeleteRegistryTree(kHkeyLocalMachine, u"SOFTWARE\\Quorlen\\" + product_);
  }

  void PutAgent(const char16_t* build_folder, const std::u16string& into) {
    fs::create_directories(fs::path(into));
    fs::copy_file(fs::path(AgentBuild(build_folder)),
                  fs::path(into) / os::SharedLibraryFileName("client_extension"));
  }

  // Runs the child from the copy; the exit code, and the agent's log in lines_.
  std::uint32_t Run(os::ChildProcess::Environment environment = {}) {
    // The log, crash-folder and product variables are added to whatever the case passed. A failed
    // spawn returns 0, so the exit-code expectation fails as well.
    environment.emplace_back(u"VELMORA_TEST_AGENT_LOG", log_);
    environment.emplace_back(u"VELMORA_TEST_CRASH_DIR", crash_dir_);
    environment.emplace_back(u"VELMORA_TEST_PRODUCT", product_);
    auto child =
        os::ChildProcess::Spawn(program_, {u"--velmora-child=install_crash_reporter"}, environment);
    EXPECT_TRUE(child);
    if (!child) return 0;
    child_id_ = child->Id();
    const auto code = child->Wait(os::ChildProcess::kInfinite);
    lines_ = Lines(test_support::ReadFileBytes(log_));
    return code.value_or(0);
  }

  // The full sequence logged by one successful install. The second call adds nothing. The figures
  // after the key and the crash folder are their lengths, and 15 is the length of the process
  // name. For example, pid 4242 gives a 23-character key. ConfigBytesHex(1, 0) matches the
  // record's first_flag true and second_flag false.
  std::vector<std::string> ExpectedConversation(bool with_channel) const {
    const std::string pid = std::to_string(child_id_);
    const std::string crash = WideToUtf8(crash_dir_);
    const std::string handler =
        WideToUtf8(os::PathJoin(app_, os::HelperProgramFileName(u"crashpad_handler")));
    std::vector<std::string> lines = {
        "Create",
        "Start bytes=" + ConfigBytesHex(1, 0),
        "Start check=ok",
        "Start @8=" + handler,
        "Start @16=" + crash,
        "Start @24=" + crash,
        "Start @32=e3f05b64d2",
        "Start @40=9b4e2f71-6c0d-4a58-b3e9-0d7c5f12a6b4",
        std::string("Start @48=5.10.0.7"),
        "Start @56=com.quorlen.tamrisk",
        "Start @64=VelmoraLauncher",
        "Start @72=VelmoraLauncher",
        "Start @80=7.7.0.3",
        std::string("Start @88=") + kMachineIdentity,
        std::string("Start @96=") + kPipe,
        "SetKeyValue ui_language en",
    };
    // The channel value is logged only when Start returned 0; the non-zero-start case passes
    // false.
    if (with_channel) {
      const std::string key = "procname_by_procid_" + pid;
      lines.push_back(std::string("SetChannelValue ") + kPipe + " " + key + " " +
                      std::to_string(key.size()) + " VelmoraLauncher 15");
    }
    lines.push_back("EnableWithLimit 1 10485760");
    lines.push_back("AttachProcess " + pid + " VelmoraLauncher 15 " + crash + " " +
                    std::to_string(crash_dir_.size()));
    lines.push_back("SetCrashCallback callback <null> VelmoraLauncher");
    return lines;
  }

  test_support::TempFolder folder_;
  std::u16string product_, app_, crash_dir_, log_, program_;
  std::uint32_t child_id_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(CrashReporterTest, StartsTheAgentBesideTheProgramWithTheFullConfiguration) {
  PutAgent(u"crash_agent", app_);
  // 0 for the install, 0 for the second call, which loads nothing and creates no second agent.
  EXPECT_EQ(Run(), 100u);
  EXPECT_EQ(lines_, ExpectedConversation(true));
}

TEST_F(CrashReporterTest, NonZeroStartSkipsOnlyTheChannelValue) {
  PutAgent(u"crash_agent", app_);
  // Start returning 7 still leaves both install results at 0 (exit 100); only the channel value is
  // missing from the log.
  EXPECT_EQ(Run({{u"VELMORA_TEST_AGENT_START_RESULT", u"7"}}), 100u);
  EXPECT_EQ(lines_, ExpectedConversation(false));
}

TEST_F(CrashReporterTest, NoAgentFromTheFactoryIsNotAnError) {
  PutAgent(u"crash_agent", app_);
  // No agent was stored, so the second call asks the factory again.
  EXPECT_EQ(Run({{u"VELMORA_TEST_AGENT_NULL", u"1"}}), 100u);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Create <null>", "Create <null>"}));
}

TEST_F(CrashReporterTest, MissingLibraryOrFactoryLeavesTheProcessRunning) {
  // With no library beside the program, both installs return 1 (exit 111) and the agent logs
  // nothing.
  EXPECT_EQ(Run(), 111u);
  EXPECT_TRUE(lines_.empty());

  // A library without the factory behaves the same as no library at all.
  PutAgent(u"crash_agent_without_factory", app_);
  EXPECT_EQ(Run(), 111u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(CrashReporterTest, NeverLoadsTheAgentFromTheCurrentFolderOrTheSearchPath) {
  // Only in the current folder, which is also on the search path (PATH on Windows,
  // LD_LIBRARY_PATH on Linux, where an empty entry means the current folder too): neither load
  // finds it.
  const std::u16string elsewhere = (fs::path(folder_.path()) / "downloads").u16string();
  PutAgent(u"crash_agent", elsewhere);
  // Detects the platform from its library file naming.
  const bool windows = os::SharedLibraryFileName("x") == "x.dll";
  const std::u16string variable = windows ? u"PATH" : u"LD_LIBRARY_PATH";
  const std::u16string old_value = os::GetEnv(variable).value_or(u"");
  // Keeps the old search path after the added entries, so the child still finds everything else it
  // needs.
  const std::u16string value = elsewhere + (windows ? u";.;" : u"::") + old_value;
  EXPECT_EQ(Run({{variable, value}, {u"VELMORA_TEST_CURRENT_FOLDER", elsewhere}}), 111u);
  EXPECT_TRUE(lines_.empty());

  // Beside the program it is found, with the current folder elsewhere.
  PutAgent(u"crash_agent", app_);
  EXPECT_EQ(Run({{variable, value}, {u"VELMORA_TEST_CURRENT_FOLDER", elsewhere}}), 100u);
  EXPECT_EQ(lines_, ExpectedConversation(true));
}

TEST(CrashPipeName, GuidByExecutableType) {
  // Launcher and diagnosis tool share one pipe suffix, and the emulator and an unknown type share
  // the other. The version always comes first in the name.
  EXPECT_EQ(WideToUtf8(CrashPipeName(ExeType::kLauncher, u"5.2.0.1")), kPipe);
  EXPECT_EQ(WideToUtf8(CrashPipeName(ExeType::kDiagnosisTool, u"5.2.0.1")), kPipe);
  EXPECT_EQ(WideToUtf8(CrashPipeName(ExeType::kEmulator, u"5.2.0.1")),
            "\\\\.\\pipe\\5.2.0.1-598FEC22-BD78-BD1B-74C6-307659AD9988");
  EXPECT_EQ(WideToUtf8(CrashPipeName(static_cast<ExeType>(0), u"1.0.0.0")),
            "\\\\.\\pipe\\1.0.0.0-598FEC22-BD78-BD1B-74C6-307659AD9988");
}

TEST(CrashEventParameters, QuotesTheNameLikeForwardedOptions) {
  EXPECT_EQ(WideToUtf8(CrashEventParameters(u"VelmoraLauncher")),
            "--report-process-crash-event \"VelmoraLauncher\" ");
  // The name is quoted, with backslashes and quotes escaped, and the text ends with a trailing
  // space. For example, a\b "c" becomes "a\\b \"c\"".
  EXPECT_EQ(WideToUtf8(CrashEventParameters(u"a\\b \"c\"")),
            "--report-process-crash-event \"a\\\\b \\\"c\\\"\" ");
  EXPECT_EQ(WideToUtf8(CrashEventParameters(u"")), "--report-process-crash-event \"\" ");
}

// An installation of a product of its own: install path in the test folder, client version
// 5.2.0.1, product version 5.10.0.7.
class LauncherCrashTest : public ::testing::Test {
 protected:
  // Registers an install path, a product version and a client version. The assistant is looked for
  // under Application/<client version> of the install path. The named event lets the test wait
  // until the assistant has run.
  void SetUp() override {
    product_ = os::Utf8ToUtf16(test_support::UniqueName("VelmoraTest"));
    install_ = (fs::path(folder_.path()) / "install").u16string();
    const std::u16string key = u"SOFTWARE\\Quorlen\\" + product_;
    ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, key, u"InstallPath", install_));
    ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, key, u"Version", u"5.10.0.7"));
    ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, key + u"\\Velmora", u"Version", u"5.2.0.1"));
    assistant_folder_ = (fs::path(install_) / "Application" / "5.2.0.1").u16string();
    done_name_ = test_support::UniqueName("velmora-assistant-done");
    done_ = os::NamedEvent::Create(os::Utf8ToUtf16(done_name_), true, false,
                                   os::ObjectSecurity::kDefault);
    ASSERT_TRUE(done_.ok());
  }
  void TearDown() override {
    // Both registry roots are cleared, whichever of them a run wrote to.
    for (const auto root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
      test_support::DeleteRegistryTree(root, u"SOFTWARE\\Quorlen\\" + product_);
    }
  }

  void PutAssistant() {
    fs::create_directories(fs::path(assistant_folder_));
    const auto built =
        fs::path(os::ModulePath()).parent_path() / "fake_assistant" / "VelmoraAssistant.exe";
    fs::copy_file(built, fs::path(assistant_folder_) / "VelmoraAssistant.exe");
  }

  // Passes the product, the app data folder, where the assistant writes its arguments, and the
  // name of the event it signals.
  os::ChildProcess::Environment Environment() const {
    auto environment = test_support::ScopedTempEnvironment::For(folder_.path());
    environment.emplace_back(u"VELMORA_TEST_PRODUCT", product_);
    environment.emplace_back(u"VELMORA_TEST_APPDATA", folder_.path());
    environment.emplace_back(u"VELMORA_TEST_ASSISTANT_OUT", AssistantOut());
    environment.emplace_back(u"VELMORA_TEST_ASSISTANT_DONE", os::Utf8ToUtf16(done_name_));
    return environment;
  }
  std::u16string AssistantOut() const {
    return (fs::path(folder_.path()) / "assistant.txt").u16string();
  }

  // The assistant's arguments, once it has run.
  std::vector<std::string> AssistantArguments() {
    // Waits up to 30 s, then reads the assistant's arguments, one per line.
    EXPECT_TRUE(done_.object.Wait(30'000).signaled()) << "the assistant did not run";
    return Lines(test_support::ReadFileBytes(AssistantOut()));
  }

  test_support::TempFolder folder_;
  std::u16string product_, install_, assistant_folder_;
  std::string done_name_;
  os::OpenResult<os::NamedEvent> done_;
};

TEST_F(LauncherCrashTest, CallbackStartsTheAssistantOfTheClientVersion) {
  // Without the assistant nothing is started and nothing fails.
  auto child = test_support::SpawnChild("crash_callback", {}, Environment());
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  // Wait(0) only polls: with no assistant present the event must still be unsignalled.
  EXPECT_FALSE(done_.object.Wait(0).signaled());

  PutAssistant();
  child = test_support::SpawnChild("crash_callback", {}, Environment());
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
  EXPECT_EQ(AssistantArguments(),
            (std::vector<std::string>{"--report-process-crash-event", "VelmoraLauncher"}));
}

// Runs the real start-up record with the default services against the stubbed identity, and the
// agent runs the callback itself. Only the presence of the listed lines is checked, not their
// order. The block is ConfigBytesHex(0, 0), and @80 holds the client version instead of a report
// version.
TEST_F(LauncherCrashTest, StartUpRecordReachesTheAgentAndItsCallbackReportsTheCrash) {
  PutAssistant();
  // The program and the agent in a folder of their own.
  const auto app = fs::path(folder_.path()) / "app";
  fs::create_directories(app);
  const auto program = app / fs::path(os::ModulePath()).filename();
  fs::copy_file(fs::path(os::ModulePath()), program);
  fs::copy_file(fs::path(AgentBuild(u"crash_agent")),
                app / os::SharedLibraryFileName("client_extension"));
  const std::u16string log = (fs::path(folder_.path()) / "agent.log").u16string();
  auto environment = Environment();
  environment.emplace_back(u"VELMORA_TEST_AGENT_LOG", log);
  environment.emplace_back(u"VELMORA_TEST_AGENT_RUN_CALLBACK", u"1");

  auto child = os::ChildProcess::Spawn(program.u16string(),
                                       {u"--velmora-child=install_launcher_reporter"}, environment);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(os::ChildProcess::kInfinite), 100u);
  EXPECT_EQ(AssistantArguments(),
            (std::vector<std::string>{"--report-process-crash-event", "VelmoraLauncher"}));

  const auto lines = Lines(test_support::ReadFileBytes(log));
  const std::string crash_dir = WideToUtf8(folder_.path()) + static_cast<char>(os::kPathSeparator) +
                                "Quorlen" + static_cast<char>(os::kPathSeparator) + "Velmora" +
                                static_cast<char>(os::kPathSeparator);
  // The identity comes from the stubbed MAC's hex text, since the disk and brand stubs provide
  // nothing.
  const std::string identity = base::tolq_guid::Md5HexLower("a1b2c3d4e5f6");
  for (const std::string& expected : std::vector<std::string>{
           "Start bytes=" + ConfigBytesHex(0, 0), "Start @16=" + crash_dir,
           std::string("Start @48=5.10.0.7"), std::string("Start @64=VelmoraLauncher"),
           std::string("Start @80=5.2.0.1"), "Start @88=" + identity,
           std::string("Start @96=") + kPipe,
           std::string("SetCrashCallback callback <null> VelmoraLauncher"),
           std::string("CallbackReturned")}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

// The built launcher with the agent beside it: start-up hands the agent the launcher's record, the
// machine identity of the registry (the machine-wide value over the user's) and the pipe of the
// installed client's version, in the order of the calls.
TEST(LauncherStartUp, InstallsTheCrashAgentBesideTheLauncher) {
  // This test writes fixed, not unique, keys, so it runs only inside the registry sandbox.
  ASSERT_TRUE(kSandbox);
  const std::u16string product_key = u"SOFTWARE\\Quorlen\\Velmora";
  const std::u16string client_key = product_key + u"\\Velmora";
  // The destructor also runs on an ASSERT early return, so the keys are removed on failure too.
  struct Cleanup {
    std::u16string key;
    ~Cleanup() {
      for (const auto root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
        test_support::DeleteRegistryTree(root, key);
      }
    }
  } cleanup{product_key};
  ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, product_key, u"Version", u"5.10.0.7"));
  ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, client_key, u"Version", u"5.2.0.1"));
  ASSERT_TRUE(RegistryWriteString(kHkeyLocalMachine, client_key, u"TolqGuid",
                                  u"0123456789abcdef0123456789abcdef"));
  // The user-level identity differs from the machine-wide one, so the @88 line shows which one was
  // chosen.
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, client_key, u"TolqGuid",
                                  u"fedcba9876543210fedcba9876543210"));

  test_support::TempFolder folder;
  const fs::path app = fs::path(folder.path()) / "app";
  fs::create_directories(app);
  const fs::path launcher = app / fs::path(test_support::LauncherExecutable()).filename();
  fs::copy_file(fs::path(test_support::LauncherExecutable()), launcher);
  fs::copy_file(fs::path(AgentBuild(u"crash_agent")),
                app / os::SharedLibraryFileName("client_extension"));
  const std::u16string log = (fs::path(folder.path()) / "agent.log").u16string();
  auto environment = test_support::ScopedTempEnvironment::For(folder.path());
  environment.emplace_back(u"VELMORA_TEST_AGENT_LOG", log);
  // The built launcher runs with no arguments and has 60 s to exit with 0.
  auto child = os::ChildProcess::Spawn(launcher.u16string(), {}, environment);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(60'000), 0u);

  const std::string pid = std::to_string(child->Id());
  const char separator = static_cast<char>(os::kPathSeparator);
  const std::string crash_dir =
      WideToUtf8(folder.path()) + separator + "Quorlen" + separator + "Velmora" + separator;
  const std::string handler =
      WideToUtf8((app / os::HelperProgramFileName(u"crashpad_handler")).u16string());
  const std::string key = "procname_by_procid_" + pid;
  // The whole log must match exactly and in this order, from Create to SetCrashCallback.
  const std::vector<std::string> expected{
      "Create",
      "Start bytes=" + ConfigBytesHex(0, 0),
      "Start check=ok",
      "Start @8=" + handler,
      "Start @16=" + crash_dir,
      "Start @24=" + crash_dir,
      "Start @32=e3f05b64d2",
      "Start @40=9b4e2f71-6c0d-4a58-b3e9-0d7c5f12a6b4",
      "Start @48=5.10.0.7",
      "Start @56=com.quorlen.tamrisk",
      "Start @64=VelmoraLauncher",
      "Start @72=VelmoraLauncher",
      "Start @80=5.2.0.1",
      "Start @88=0123456789abcdef0123456789abcdef",
      std::string("Start @96=") + kPipe,
      "SetKeyValue ui_language en",
      std::string("SetChannelValue ") + kPipe + " " + key + " " + std::to_string(key.size()) +
          " VelmoraLauncher 15",
      "EnableWithLimit 1 10485760",
      "AttachProcess " + pid + " VelmoraLauncher 15 " + crash_dir + " " +
          std::to_string(crash_dir.size()),
      "SetCrashCallback callback <null> VelmoraLauncher",
  };
  EXPECT_EQ(Lines(test_support::ReadFileBytes(log)), expected);
}

}  // namespace
