// The launcher's side of the shell's handler form, without processes: the URL taken from the raw
// rest of the command line, and a dispatch that hands it on and does nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/src/launcher.h"

namespace {

// Shared by all of Recording's captureless lambdas; it is cleared before each case so that every
// case sees only its own calls.
std::vector<std::u16string> calls;

// Every action appends a label and then returns false or an empty outcome, so calls lists in order
// each action LaunchTarget reached. The three report actions share one label, and only
// launch_schema records its argument.
LaunchActions Recording() {
  LaunchActions actions{};
  actions.launch_schema = [](const std::u16string& url) { calls.push_back(u"schema " + url); };
  actions.forward_to_running_client = [] {
    calls.push_back(u"forward");
    return false;
  };
  actions.ipc_to_emulator_if_env_ready = [] {
    calls.push_back(u"emulator");
    return false;
  };
  actions.is_stop_vm_requested = [] {
    calls.push_back(u"stop-vm");
    return false;
  };
  actions.should_suppress_launch = [](const std::u16string&) {
    calls.push_back(u"suppress");
    return false;
  };
  actions.start_target = [](LaunchRequest&) {
    calls.push_back(u"start");
    return StartOutcome{};
  };
  actions.report_successful_activate_launcher_exe = [](const std::u16string&, std::int32_t) {
    calls.push_back(u"report");
  };
  actions.report_successful_active_market_process_exe = [](const std::u16string&, std::int32_t) {
    calls.push_back(u"report");
  };
  actions.report_fail_pull_market_process_exe = [](const std::u16string&, std::int32_t,
                                                   std::int32_t) { calls.push_back(u"report"); };
  return actions;
}

// One pair of outer quotes comes off only when the tail both starts and ends with a quote and has
// at least two characters. A lone quote stays as it is, two quotes give the empty string, and a
// backslash before the closing quote is kept as a plain character rather than an escape.
TEST(ShellUrlFromTail, TakesOffOnlyTheQuotesAroundPercentOne) {
  const struct {
    std::u16string tail, url;
  } cases[] = {
      {u"\"velmora://a b\"", u"velmora://a b"},
      {u"\"velmora://x\" --launch-proc-name \"..\"", u"velmora://x\" --launch-proc-name \".."},
      {u"\"velmora://a\\\"", u"velmora://a\\"},
      {u"velmora://unquoted", u"velmora://unquoted"},
      {u"velmora://ends-with\"", u"velmora://ends-with\""},
      {u"\"\"velmora://q\"\"", u"\"velmora://q\""},
      {u"\"", u"\""},
      {u"\"\"", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    // The tail is narrowed one char at a time, which prints the ASCII cases readably.
    EXPECT_EQ(ShellUrlFromTail(c.tail), c.url) << std::string(c.tail.begin(), c.tail.end());
  }
}

// The single argument after --shell-url goes to launch_schema verbatim, even when it looks like an
// option. An empty or absent URL, or any argument after it, leads to no action at all.
TEST(LaunchTarget, TheHandlerFormHandsItsUrlOnAndNothingElse) {
  const struct {
    std::vector<const char16_t*> argv;
    std::vector<std::u16string> calls;
  } cases[] = {
      {{u"l.exe", u"--shell-url", u"velmora://x\" --launch-proc-name \"Velmora.exe"},
       {u"schema velmora://x\" --launch-proc-name \"Velmora.exe"}},
      // The scheme's letter case is the shell's business: the client judges the link.
      {{u"l.exe", u"--shell-url", u"VELMORA://Up"}, {u"schema VELMORA://Up"}},
      {{u"l.exe", u"--shell-url", u"--launch-proc-name"}, {u"schema --launch-proc-name"}},
      {{u"l.exe", u"--shell-url", u""}, {}},
      {{u"l.exe", u"--shell-url"}, {}},
      {{u"l.exe", u"--shell-url", u"velmora://a", u"--launch-proc-name", u"Velmora.exe"}, {}},
  };
  for (const auto& c : cases) {
    calls.clear();
    LaunchTarget(static_cast<int>(c.argv.size()), c.argv.data(), Recording());
    EXPECT_EQ(calls, c.calls) << c.argv.size();
  }
}

}  // namespace
