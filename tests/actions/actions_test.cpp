// The launcher's actions with their sends, waits and token facts replaced: what goes to which
// peer for which command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/core/base/ipc_packet.h"
#include "common/launcher/action_hooks.h"
#include "common/launcher/emulator_requests.h"
#include "launcher/src/activation_reports.h"
#include "launcher/src/cmdline/option_sets.h"
#include "launcher/src/pseudo_protocol.h"
#include "launcher/src/start_target.h"
#include "os/append_file.h"
#include "os/named_objects.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/seam.h"
#include "os/text.h"
#include "seams.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using Args = std::vector<std::u16string>;

// One recorded send: the addressee, the message id and the payload, kept apart so each can be
// compared on its own.
struct Sent {
  std::int32_t to = 0;
  std::int32_t msg_id = 0;
  json data;
};

// Records every send, answers `send_result`, and records the pauses instead of taking them.
// Tests may replace the token facts too, until the end of the test.
class Hooked : public ::testing::Test {
 protected:
  // What both the send hook and the launch hook answer; tests set it to false to drive the failure
  // paths.
  bool send_result_ = true;
  std::vector<Sent> sent_;
  // Each launch info the launch hook got, turned into JSON so that whole records compare against
  // expected JSON.
  std::vector<json> launches_;
  // The requested pause lengths in milliseconds, in call order; nothing sleeps, so a poll loop's
  // count and step show up here.
  std::vector<std::uint32_t> pauses_;
  // Runs after each recorded pause, so a test can create or close a named object at a chosen poll;
  // pauses_ already holds the current pause when it runs.
  std::function<void()> on_pause_;

  // The token facts the launcher reads until the end of the test.
  void UseTokenFacts(std::function<TokenFacts()> facts) {
    facts_.reset();
    // The override lives as long as the fixture, so the facts hold until the test ends.
    facts_.emplace(TokenFactsSource(), std::move(facts));
  }

 private:
  // Lives as long as the fixture; the three lambdas fill ActionHooks in order: a packet send, a
  // launch send that waits for its answer, and a pause.
  os::Seam<ActionHooks>::Override hooks_{
      TestHooks(), ActionHooks{
                       [this](const ipc::IpcPacketPtr& packet, bool global) {
                         // Every send in these tests must be global and come from 110009; a
                         // mismatch fails the test, but the send is still recorded.
                         EXPECT_TRUE(global);
                         EXPECT_EQ(packet->from, 110009);
                         sent_.push_back({packet->to, packet->msg_id, packet->data});
                         return send_result_;
                       },
                       [this](const ipc::AppLaunchInfo& info) {
                         // Only the launch record is kept, and the launch hook answers
                         // send_result_ too, so setting it to false also makes launches fail.
                         launches_.push_back(json(info));
                         return send_result_;
                       },
                       [this](std::uint32_t ms) {
                         pauses_.push_back(ms);
                         if (on_pause_) on_pause_();
                       },
                   }};
  // Empty until UseTokenFacts is called, so a test that never calls it leaves the real token facts
  // in use.
  std::optional<os::Seam<std::function<TokenFacts()>>::Override> facts_;
};

// Puts the launcher's executable name in front of the options, where argv[0] would be.
Args Command(Args options) {
  options.insert(options.begin(), u"VelmoraLauncher.exe");
  return options;
}

using ActivationReportTest = Hooked;

TEST_F(ActivationReportTest, EachReportIsOnePacketToTheServiceWithoutTheErrorCode) {
  ReportSuccessfulActivateLauncherExe(u"com.example.a", 0);
  ReportSuccessfulActiveMarketProcessExe(u"", 4);
  ReportkFailPullMarketProcessExe(u"com.example.\u00e9", -1, 1223);
  ASSERT_EQ(sent_.size(), 3u);
  // The second argument becomes "from" unchanged, negative values included, and the UTF-16 package
  // name arrives as UTF-8, so é becomes the two bytes C3 A9.
  const std::vector<json> expected{
      {{"event", "successful_activate_launcher_exe"}, {"pkgname", "com.example.a"}, {"from", 0}},
      {{"event", "successful_activate_market_process_exe"}, {"pkgname", ""}, {"from", 4}},
      {{"event", "fail_pull_market_process_exe"},
       {"pkgname", "com.example.\xc3\xa9"},
       {"from", -1}}};
  for (std::size_t i = 0; i < sent_.size(); ++i) {
    EXPECT_EQ(sent_[i].to, 110003);
    EXPECT_EQ(sent_[i].msg_id, 40106);
    EXPECT_EQ(sent_[i].data, expected[i]);
  }
  send_result_ = false;  // a failed report is logged, never retried
  ReportSuccessfulActivateLauncherExe(u"x", 0);
  EXPECT_EQ(sent_.size(), 4u);
}

using NotifyTest = Hooked;

TEST_F(NotifyTest, TheFirstRuleThatAppliesMakesTheOneRequest) {
  // A default launch info turned into JSON is the base of every expected record, so each record
  // lists only the fields that the command line changes.
  const ipc::AppLaunchInfo defaults;
  json by_name = json(defaults);
  // What --launch-pkg-name with --from 5 yields: both launch steps become 1, and the trace id is
  // the "T" passed to NotifyCurrentTamrisk.
  by_name.update({{"pkg_name", "com.b"},
                  {"source", 5},
                  {"deep_link", ""},
                  {"from_source", ""},
                  {"launch_step", 1},
                  {"launch_second_step", 1},
                  {"client_trace_id", "T"}});
  // Without --from the source stays 0, and valid extra data is parsed into a JSON object rather
  // than kept as text.
  json with_extras = by_name;
  with_extras.update(
      {{"source", 0}, {"extra_data", {{"k", json::array({1, "x"})}}}, {"launch_tv_series", "S1"}});
  json empty_series = by_name;
  // An empty --launch-tv-series is still written, as an empty string.
  empty_series.update({{"source", 0}, {"launch_tv_series", ""}});
  json from_record = json(defaults);
  // A --app-launch-info record wins over --launch-pkg-name: its fields are kept, its trace id
  // "old" is replaced by "T", and the launch steps keep their defaults.
  from_record.update({{"pkg_name", "com.a"}, {"engine_type", 3}, {"client_trace_id", "T"}});
  // An install record given whole; the expected packet adds state 0, engine_type 2 and the --oem
  // value to it.
  const std::string install =
      R"({"pkg_name":"p","icon":"i","name":"n","engine_name":"e","file_path":"f"})";
  struct Case {
    Args options;
    bool result;
    std::vector<json> launches;
    std::vector<Sent> sent;
  };
  // Unparsable extra data is dropped without failing the launch. An unparsable launch record, a
  // non-string oem name, a pseudo protocol whose content is not a string, an install name without
  // a file path, --quit 0 and an empty --oem-stop-vm each return false and send nothing. Extra
  // fields of a start-vm request are dropped, and the pseudo protocol travels as the original
  // text, a JSON string, not as a parsed object.
  const std::vector<Case> cases{
      {{u"--app-launch-info", uR"({"pkg_name":"com.a","engine_type":3,"client_trace_id":"old"})",
        u"--launch-pkg-name", u"com.b"},
       true,
       {from_record},
       {}},
      {{u"--launch-pkg-name", u"com.b", u"--from", u"5"}, true, {by_name}, {}},
      {{u"--launch-pkg-name", u"com.b", u"--from", u"5", u"--launch-extra-data", u"{bad"},
       true,
       {by_name},
       {}},
      {{u"--launch-pkg-name", u"com.b", u"--launch-extra-data", uR"({"k":[1,"x"]})",
        u"--launch-tv-series", u"S1"},
       true,
       {with_extras},
       {}},
      {{u"--launch-pkg-name", u"com.b", u"--launch-tv-series", u""}, true, {empty_series}, {}},
      {{u"--app-launch-info", u"not json", u"--launch-pkg-name", u"com.b"}, false, {}, {}},
      {{u"--install-app-info", os::Utf8ToUtf16(install), u"--oem", u"acme"},
       true,
       {},
       {{110002, 20002,
         [&] {
           json j = json::parse(install);
           j.update({{"state", 0}, {"engine_type", 2}, {"oem", "acme"}});
           return j;
         }()}}},
      {{u"--oem-start-vm", uR"({"oem_name":3})"}, false, {}, {}},
      {{u"--oem-start-vm", uR"({"oem_name":"acme","x":1})"},
       true,
       {},
       {{110002, 20009, {{"oem_name", "acme"}}}}},
      {{u"--oem-stop-vm", uR"({"oem_name":"acme"})"},
       true,
       {},
       {{110002, 20010, {{"oem_name", "acme"}}}}},
      {{u"--install-pkg-name", u"p", u"--install-file-path", u"C:\\a b\\p.apk"},
       true,
       {},
       {{110002,
         20002,
         {{"pkg_name", "p"},
          {"file_path", "C:\\a b\\p.apk"},
          {"from_source", ""},
          {"icon", ""},
          {"name", ""},
          {"engine_name", ""},
          {"state", 0},
          {"engine_type", 2}}}}},
      {{u"--install-pkg-name", u"p"}, false, {}, {}},
      {{u"--pseudo-protocol", uR"({"content":"velmora://x"})"},
       true,
       {},
       {{110002, 20011, R"({"content":"velmora://x"})"}}},
      {{u"--pseudo-protocol", uR"({"content":1})"}, false, {}, {}},
      {{u"--quit", u"0"}, false, {}, {}},
      {{u"--quit", u"1"}, true, {}, {{110002, 20007, ""}}},
      {{u"--oem-stop-vm", u""}, false, {}, {}},
  };
  // The recorders are cleared for each case, so its expectations cover only its own run; the first
  // option names the case in failure messages.
  for (const Case& c : cases) {
    sent_.clear();
    launches_.clear();
    const std::string label = os::Utf16ToUtf8(c.options.front());
    EXPECT_EQ(NotifyCurrentTamrisk("T", Command(c.options)), c.result) << label;
    EXPECT_EQ(launches_, c.launches) << label;
    // Asserted first, so the indexing below stays within both vectors.
    ASSERT_EQ(sent_.size(), c.sent.size()) << label;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
      EXPECT_EQ(sent_[i].to, c.sent[i].to) << label;
      EXPECT_EQ(sent_[i].msg_id, c.sent[i].msg_id) << label;
      EXPECT_EQ(sent_[i].data, c.sent[i].data) << label;
    }
  }
}

using QuittingTest = Hooked;

TEST_F(QuittingTest, WaitsInHalfSecondStepsForTheQuittingEventToGo) {
  const std::u16string name = u"EmulatorQuitting_{7B2F8A3C-E1D4-4F6A-9C5B-3D8E2A1F7B4C}";
  // With no quitting event the wait returns 0 at once and takes no pause.
  EXPECT_EQ(WaitEmulatorQuitting(), 0);
  EXPECT_TRUE(pauses_.empty());

  // The event exists while this handle holds it, so closing the handle at the third pause ends the
  // wait.
  auto event = os::NamedEvent::Create(name, true, false, os::ObjectSecurity::kDefault);
  ASSERT_TRUE(event.ok());
  on_pause_ = [&] {
    if (pauses_.size() == 3) event.object.Close();
  };
  // Three 500 ms pauses pass before the event is gone; the result of 1500 is the total of the
  // requested pauses, since none is taken.
  EXPECT_EQ(WaitEmulatorQuitting(), 1500);
  EXPECT_EQ(pauses_, std::vector<std::uint32_t>(3, 500));

  pauses_.clear();
  // A new event under the same name stays open, so the wait gives up after 60 half-second steps
  // (30 s) and returns -1.
  auto stays = os::NamedEvent::Create(name, true, false, os::ObjectSecurity::kDefault);
  ASSERT_TRUE(stays.ok());
  on_pause_ = nullptr;
  EXPECT_EQ(WaitEmulatorQuitting(), -1);
  EXPECT_EQ(pauses_.size(), 60u);
}

TEST(QuoteTest, ValuesAreQuotedWithBackslashesAndQuotesEscaped) {
  // Each value is quoted and followed by one blank; a backslash is doubled and a quote gets a
  // backslash, so end\" becomes end\\\" inside the quotes.
  const std::vector<std::pair<std::u16string, std::u16string>> cases{
      {u"com.example.app", u"\"com.example.app\" "},
      {u"", u"\"\" "},
      {u"C:\\a b\\c.apk", u"\"C:\\\\a b\\\\c.apk\" "},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\" "},
      {u"end\\\"", u"\"end\\\\\\\"\" "},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(Quote(text), quoted) << os::Utf16ToUtf8(text);
    // The narrow overload must quote the UTF-8 form the same way and still return UTF-16.
    EXPECT_EQ(Quote(std::string_view(os::Utf16ToUtf8(text))), quoted) << os::Utf16ToUtf8(text);
  }
  // Options writes each pair as --key "value" in the map's key order, so a comes before b whatever
  // the order of insertion.
  EXPECT_EQ(Options(std::map<std::u16string, std::u16string>{{u"b", u"2"}, {u"a", u"x y"}}),
            u"--a \"x y\" --b \"2\" ");
  EXPECT_EQ(Options(std::map<std::string, std::string>{{"pseudo-protocol", "velmora://a\\b"}}),
            u"--pseudo-protocol \"velmora://a\\\\b\" ");
}

TEST(SafeTargetTest, OnlyPlainFileNamesOfTheApplicationFolder) {
  // A double dot inside a plain name is accepted.
  for (const std::u16string name : {u"Velmora.exe", u"VelmoraEmulator.exe", u"a..b.exe"}) {
    EXPECT_TRUE(IsSafeTargetName(name)) << os::Utf16ToUtf8(name);
  }
  // Refused: the empty name, the dot names, separators of either kind, drive-qualified names with
  // or without a backslash, UNC paths, and a colon that would name an alternate data stream.
  for (const std::u16string name :
       {u"", u".", u"..", u"..\\..\\Windows\\notepad.exe", u"C:\\x.exe", u"C:x.exe", u"/bin/sh",
        u"sub/x.exe", u"\\\\server\\share\\x.exe", u"x.exe:stream"}) {
    EXPECT_FALSE(IsSafeTargetName(name)) << os::Utf16ToUtf8(name);
  }
}

TEST(FixUpTest, OldVersionFolderMovesBesideTheLauncher) {
  test_support::TempFolder temp;
  const std::u16string launcher = os::PathJoin(temp.path(), u"VelmoraLauncher.exe");
  const std::u16string candidate = os::PathJoin(temp.path(), u"5.10.2100.5");
  // Joining an empty part leaves app ending with a separator, so version names are appended
  // directly.
  const std::u16string app = os::PathJoin(os::PathJoin(temp.path(), u"Application"), u"");
  const std::u16string old_folder = app + u"5.10.2000.1";
  ASSERT_TRUE(os::CreateDirectories(candidate));
  // Without the emulator in the candidate folder nothing moves.
  EXPECT_EQ(FixUpAppFolder(old_folder, launcher, u"5.10.2100.5"), old_folder);
  os::AppendFile file;
  ASSERT_TRUE(
      file.Open(os::PathJoin(candidate, u"VelmoraEmulator.exe"), os::AppendFile::Mode::kTruncate));
  ASSERT_TRUE(file.Write("x"));
  // With the emulator present in the candidate folder, the 5.10.2000.1 folder gives way to the
  // candidate beside the launcher.
  EXPECT_EQ(FixUpAppFolder(old_folder, launcher, u"5.10.2100.5"), candidate);
  // Returned unchanged: 5.10.2100.0 against 5.10.2100.5, a 5.11 folder with launcher version 5.12,
  // a three-part folder name, and an empty launcher version.
  EXPECT_EQ(FixUpAppFolder(app + u"5.10.2100.0", launcher, u"5.10.2100.5"), app + u"5.10.2100.0");
  EXPECT_EQ(FixUpAppFolder(app + u"5.11.1.0", launcher, u"5.12.0.0"), app + u"5.11.1.0");
  EXPECT_EQ(FixUpAppFolder(app + u"5.10.2000", launcher, u"5.10.2100.5"), app + u"5.10.2000");
  EXPECT_EQ(FixUpAppFolder(old_folder, launcher, u""), old_folder);
}

TEST(TokenGateTest, OnlyAFilteredAdministratorOrAnUnreadableTokenAsksTheService) {
  struct Case {
    TokenFacts facts;
    bool allowed;
  };
  // By these cases: no facts at all, or a first fact of 3 with the second true or unknown, allow
  // the service; a first fact of 3 with the second false, or a first fact of 1 or 2, refuse it,
  // whatever the third fact is.
  const std::vector<Case> cases{
      {{std::nullopt, std::nullopt, std::nullopt}, true},
      {{3u, true, std::nullopt}, true},
      {{3u, false, std::nullopt}, false},
      {{3u, std::nullopt, std::nullopt}, true},
      {{1u, std::nullopt, false}, false},
      {{1u, std::nullopt, true}, false},
      {{2u, std::nullopt, true}, false},
      {{1u, std::nullopt, std::nullopt}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ServiceWayAllowed(cases[i].facts), cases[i].allowed) << "case " << i;
  }
}

using ServiceStartTest = Hooked;

TEST_F(ServiceStartTest, AStandardUserSendsNothing) {
  // The gate refuses these facts, so the start reports failure and nothing is sent.
  UseTokenFacts([] { return TokenFacts{1u, std::nullopt, false}; });
  EXPECT_FALSE(RequestServiceStart(u"VelmoraEmulator.exe", u"--x \"1\" "));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ServiceStartTest, AFilteredAdministratorAsksTheServiceThenTheAppStore) {
  UseTokenFacts([] { return TokenFacts{3u, true, std::nullopt}; });
  // The service gets the bare target name and the parameter string, already quoted, unchanged.
  const json payload{{"name", "Other.exe"}, {"param", "--x \"1\" "}};
  // A target that is neither the client nor the emulator returns as soon as the service accepts
  // it: the pause check below starts from an empty list.
  EXPECT_TRUE(RequestServiceStart(u"Other.exe", u"--x \"1\" "));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, 110003);
  EXPECT_EQ(sent_[0].msg_id, 40007);
  EXPECT_EQ(sent_[0].data, payload);

  // The service took it, but no emulator announced itself within the 15 polls.
  sent_.clear();
  // For the emulator, 15 polls of 200 ms pass without its mutex, then a second request goes to
  // 200001.
  EXPECT_TRUE(RequestServiceStart(u"VelmoraEmulator.exe", u""));
  EXPECT_EQ(pauses_, std::vector<std::uint32_t>(15, 200));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].to, 200001);

  // The client is never handed to the app store.
  sent_.clear();
  send_result_ = false;
  // With sends failing, the start returns false after one attempt to the first addressee.
  EXPECT_FALSE(RequestServiceStart(u"Velmora.exe", u""));
  EXPECT_EQ(sent_.size(), 1u);
}

// After the service took a start, the started program's announcing mutex is polled: the client's
// for the client, the emulator's for the emulator. A client that never announces itself is a
// failure (the app store is never asked to start the client); an emulator that never does makes
// the app store the second addressee.
TEST_F(ServiceStartTest, PollsTheStartedProgramsMutex) {
  UseTokenFacts([] { return TokenFacts{3u, true, std::nullopt}; });
  struct Case {
    std::u16string target;
    std::u16string mutex;  // appears at the third poll; empty: never
    bool result;
    std::size_t polls;
    std::vector<std::int32_t> addressees;
  };
  // Each target polls its own mutex: the emulator's mutex does not satisfy a client start, nor the
  // client's mutex an emulator start; a mutex that appears at the third poll ends polling there.
  const std::vector<Case> cases{
      {u"Velmora.exe", u"Global\\Velmora.exe", true, 3, {110003}},
      {u"Velmora.exe", u"", false, 15, {110003}},
      {u"Velmora.exe", u"Global\\F083FC96-54BA-42C2-B64E-D06896C1A58B", false, 15, {110003}},
      {u"VelmoraEmulator.exe", u"Global\\F083FC96-54BA-42C2-B64E-D06896C1A58B", true, 3, {110003}},
      {u"VelmoraEmulator.exe", u"Global\\Velmora.exe", true, 15, {110003, 200001}},
  };
  for (const Case& c : cases) {
    const std::string label = os::Utf16ToUtf8(c.target + u" " + c.mutex);
    sent_.clear();
    pauses_.clear();
    // Declared for each case, so the mutex goes away when the case ends and cannot satisfy the
    // next case.
    os::NamedMutex announced;
    on_pause_ = [&] {
      if (pauses_.size() == 3 && !c.mutex.empty()) {
        // Created inside the hook, so it appears during the third poll; the object is moved out of
        // the result to keep it open.
        announced = std::move(
            os::NamedMutex::Create(c.mutex, false, os::ObjectSecurity::kOpenToAll).object);
      }
    };
    EXPECT_EQ(RequestServiceStart(c.target, u"--x \"1\" "), c.result) << label;
    EXPECT_EQ(pauses_, std::vector<std::uint32_t>(c.polls, 200)) << label;
    std::vector<std::int32_t> addressees;
    for (const Sent& sent : sent_) addressees.push_back(sent.to);
    EXPECT_EQ(addressees, c.addressees) << label;
  }
  // Cleared so the hook, which holds references to this loop's locals, is not called after they
  // are gone.
  on_pause_ = nullptr;
}

// The real token reader, with the token unreadable: the service is asked, as for a filtered
// administrator, instead of the launcher starting the program itself.
TEST_F(ServiceStartTest, AnUnreadableTokenAsksTheService) {
  {
    // Makes the real token reader fail to open the token; the scope ends before the checks, so the
    // seam is restored even if they fail.
    const os::Seam<bool>::Override unreadable{os::OwnTokenUnreadable(), true};
    EXPECT_TRUE(RequestServiceStart(u"Other.exe", u"--x \"1\" "));
  }
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, 110003);
  EXPECT_EQ(sent_[0].msg_id, 40007);
  EXPECT_EQ(sent_[0].data, json({{"name", "Other.exe"}, {"param", "--x \"1\" "}}));
}

// A launch record holding text that is not valid UTF-8 fails the start, before anything is sent
// or started, rather than travelling with that text replaced.
TEST_F(ServiceStartTest, ALaunchRecordThatCannotBeWrittenFailsTheStart) {
  struct Case {
    Args arguments;
    TokenFacts facts;
  };
  const std::vector<Case> cases{
      // Completed for the emulator before the service is asked (a filtered administrator's).
      {Command({u"--launch-proc-name", u"VelmoraEmulator.exe", u"--launch-pkg-name", u"com.a"}),
       TokenFacts{3u, true, std::nullopt}},
      // Written only for the direct start (a standard user's).
      {Command({u"--launch-proc-name", u"Velmora.exe"}), TokenFacts{1u, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    // argv points into c.arguments, which lives through this whole iteration.
    std::vector<const char16_t*> argv;
    for (const auto& argument : c.arguments) argv.push_back(argument.c_str());
    LaunchRequest request;
    request.argc = static_cast<int>(argv.size());
    request.argv = argv.data();
    // Declared before parsing, so that launch-pkg-name can be read back from the parsed options.
    DeclareDispatchOptions(request.options);
    request.options.parse_arguments(request.argc, request.argv);
    request.package_name =
        request.options.value_of<std::u16string>(u"launch-pkg-name").value_or(u"");
    // A lone 0xFF byte is never valid UTF-8, so writing the launch record must fail.
    request.launch_record.deep_link = "\xff";
    UseTokenFacts([facts = c.facts] { return facts; });
    sent_.clear();
    const StartOutcome outcome = StartTarget(request);
    // Index 2 is the target name, after the executable name and --launch-proc-name.
    const std::string label = os::Utf16ToUtf8(c.arguments[2]);
    EXPECT_FALSE(outcome.success) << label;
    EXPECT_EQ(outcome.error_code, 13u) << label;
    EXPECT_TRUE(sent_.empty()) << label;
  }
}

using ForwardTest = Hooked;

TEST_F(ForwardTest, ShowsTheWindowOrHandsTheUrlOn) {
  struct Case {
    Args options;
    std::vector<Sent> sent;
  };
  // With no options the window is shown with cmd_show 0; a numeric --from adds a source, while a
  // non-numeric or empty one is left out. --silent alone sends nothing yet still succeeds, and a
  // URL goes out as content under another message id, its %c(26) text unchanged.
  const std::vector<Case> cases{
      {{}, {{200001, 1000, {{"cmd_show", 0}}}}},
      {{u"--from", u"7"}, {{200001, 1000, {{"cmd_show", 0}, {"source", 7}}}}},
      {{u"--from", u"abc"}, {{200001, 1000, {{"cmd_show", 0}}}}},
      {{u"--from", u""}, {{200001, 1000, {{"cmd_show", 0}}}}},
      {{u"--silent"}, {}},
      {{u"--silent", u"--pseudo-protocol", u"velmora://a?b=%c(26)"},
       {{200001, 10003, {{"content", "velmora://a?b=%c(26)"}}}}},
  };
  for (const Case& c : cases) {
    sent_.clear();
    EXPECT_TRUE(ForwardToRunningClient(Command(c.options)));
    ASSERT_EQ(sent_.size(), c.sent.size());
    for (std::size_t i = 0; i < sent_.size(); ++i) {
      EXPECT_EQ(sent_[i].to, c.sent[i].to);
      EXPECT_EQ(sent_[i].msg_id, c.sent[i].msg_id);
      EXPECT_EQ(sent_[i].data, c.sent[i].data);
    }
  }
  // A failed send makes the forward fail.
  send_result_ = false;
  EXPECT_FALSE(ForwardToRunningClient(Command({})));
}

}  // namespace
