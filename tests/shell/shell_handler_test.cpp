// The launcher registered as the system's handler and reached through the system's own shell:
// xdg-open and gio on Linux, ShellExecuteExW under Wine. What the running client receives must be
// exactly the link that was opened, whatever quotes, blanks or escapes it holds; and the
// registrations must leave the user's settings as they were once removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/ipc/core/base/ipc_client.h"
#include "desktop.h"
#include "ipc_test_support.h"
#include "launcher/src/launcher.h"
#include "log_lines.h"
#include "os/named_objects.h"
#include "os/paths.h"
#include "os/text.h"
#include "test_support.h"

namespace {

using shell_test::Desktop;

std::optional<std::uint32_t> Register(const Desktop& desktop,
                                      const std::vector<std::u16string>& arguments) {
  auto child = os::ChildProcess::Spawn(test_support::ToolPath(u"velmora-register.exe"), arguments,
                                       desktop.Environment());
  if (!child) return std::nullopt;
  const auto code = child->Wait(120'000);
  if (!code) child->Kill();
  return code;
}

// A launcher that got its request has announced itself and holds its ipc-inited mutex until it
// has shut down: taking that mutex waits for its end (and answers at once when it is gone).
void WaitForLauncherEnd() {
  auto mutex = os::NamedMutex::Open(
      os::Utf8ToUtf16(ipc::MakeIpcInitedMutexName(ipc::kClientLauncher, true)));
  if (!mutex.ok()) return;
  const auto waited = mutex.object.Wait(60'000);
  EXPECT_TRUE(waited.signaled() || waited.status == os::WaitStatus::kAbandoned);
  mutex.object.Release();
}

TEST(ShellRegistration, TwoInstallsAndAnUninstallLeaveTheUsersSettingsAsTheyWere) {
  struct Case {
    const char* name;
    bool foreign_defaults;  // another program is the default handler beforehand
  };
  for (const Case& c : {Case{"fresh", false}, Case{"displacing another handler", true}}) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    if (c.foreign_defaults) desktop.SeedForeignDefaults();
    const std::string before = desktop.Snapshot();

    EXPECT_EQ(Register(desktop, {u"install", u"--dry-run"}), 0u);
    EXPECT_EQ(desktop.Snapshot(), before) << "a dry run changed something";

    ASSERT_EQ(Register(desktop, {u"install"}), 0u);
    const std::string installed = desktop.Snapshot();
    EXPECT_NE(installed, before);
    EXPECT_EQ(Register(desktop, {u"install"}), 0u);
    EXPECT_EQ(desktop.Snapshot(), installed) << "the second install changed something";

    EXPECT_EQ(Register(desktop, {u"uninstall", u"--dry-run"}), 0u);
    EXPECT_EQ(desktop.Snapshot(), installed) << "a dry run changed something";
    EXPECT_EQ(Register(desktop, {u"uninstall"}), 0u);
    EXPECT_EQ(desktop.Snapshot(), before);
    // Nothing left to remove: a second uninstall is a no-op.
    EXPECT_EQ(Register(desktop, {u"uninstall"}), 0u);
    EXPECT_EQ(desktop.Snapshot(), before);
  }
}

TEST(ShellRegistration, ARefusedCommandLineChangesNothing) {
  Desktop desktop;
  const std::string before = desktop.Snapshot();
  EXPECT_EQ(Register(desktop, {}), 2u);
  EXPECT_EQ(Register(desktop, {u"register"}), 2u);
  EXPECT_EQ(Register(desktop, {u"install", u"stray"}), 2u);
  EXPECT_EQ(desktop.Snapshot(), before);
}

// One opened link or file and what the client and the launcher's log show of it.
struct Opened {
  std::string content;           // the client's msg_id 10003 payload
  std::vector<std::string> log;  // the launcher run's lines
};

class ThroughTheShell : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = desktop_.Snapshot();
    ASSERT_EQ(Register(desktop_, desktop_.ShellRegistration(u"install")), 0u);
    ASSERT_TRUE(client_.WaitReady());
  }
  void TearDown() override {
    EXPECT_EQ(Register(desktop_, desktop_.ShellRegistration(u"uninstall")), 0u);
    EXPECT_EQ(desktop_.Snapshot(), before_);
    // The client took nothing but the links: nothing else was sent to it, or started through it.
    std::size_t packets = 0;
    for (const auto& line : client_.Lines()) {
      if (line.value("event", "") != "packet") continue;
      ++packets;
      EXPECT_EQ(line["packet"]["msg_id"], 10003) << line.dump();
    }
    EXPECT_EQ(packets, opened_);
    EXPECT_EQ(client_.Stop(), 0u);
  }

  // Opens `target` and returns what reached the client; each launcher run logs into a temporary
  // folder of its own.
  std::optional<Opened> Open(const std::string& opener, const std::u16string& target) {
    return Opening(opener, [&] { return desktop_.Open(opener, target); });
  }
  std::optional<Opened> Opening(const std::string& opener, const std::function<bool()>& open) {
    test_support::TempFolder temp;
    test_support::ScopedTempEnvironment scoped(temp.path());
    EXPECT_TRUE(open()) << opener;
    const auto packets = client_.WaitForLines(ipc_test::ToolProcess::Packet(10003), ++opened_);
    if (packets.size() != opened_) {
      ADD_FAILURE() << opener << ": nothing reached the client";
      opened_ = packets.size();
      return std::nullopt;
    }
    WaitForLauncherEnd();
    Opened result;
    result.content = packets.back()["packet"]["data"].value("content", "<no content>");
    const std::string raw = test_support::ReadFileBytes(LauncherLogPath(temp.path()));
    if (auto log = ParseLog(raw)) {
      result.log = log->lines;
    } else {
      ADD_FAILURE() << "the launcher's log has another shape:\n" << raw;
    }
    return result;
  }

  Desktop desktop_;
  std::string before_;
  ipc_test::PeerProcess client_{{"--role", "client"}};
  std::size_t opened_ = 0;
};

TEST_F(ThroughTheShell, LinksReachTheClientExactlyAndNeverAsOptions) {
  const std::vector<std::string> links{
      // Quotes that would close "%1" and open options of the launcher's own.
      R"(velmora://x" --launch-proc-name "..)",
      R"(velmora://x" --launch-proc-name "VelmoraEmulator.exe" --quit "1)",
      "velmora://app/detail?id=com.example.a b&from=shell",
      "velmora://q?a=1;b=2&c=%22%20%E4%BD%A0&d=%c(26)",
      "velmora://search?q=Grüße Ελλάδα 你好",
      R"(velmora://path\with\backslash\)",
      "velmora://say?text='single'  \"double\"",
  };
  for (const std::string& opener : desktop_.Openers()) {
    for (const std::string& link : links) {
      SCOPED_TRACE(opener + " " + link);
      const auto opened = Open(opener, os::Utf8ToUtf16(link));
      if (!opened) continue;
      EXPECT_EQ(opened->content, link);
      // The launcher saw one link and did nothing else with it.
      std::vector<std::string> dispatch;
      for (const std::string& line : opened->log) {
        if (line.rfind("LaunchSchema:", 0) == 0 || line.rfind("LaunchTarget:", 0) == 0) {
          dispatch.push_back(line);
        }
      }
      EXPECT_EQ(dispatch, std::vector<std::string>{"LaunchSchema: [info] pseudo protocol " + link});
    }
  }
}

TEST_F(ThroughTheShell, AnOpenedPackageAsksTheClientToInstallIt) {
  const std::u16string package = os::PathJoin(desktop_.Folder(), u"my app ü.apk");
  std::ofstream(std::filesystem::path(package), std::ios::binary) << "PK\x03\x04";
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(package)));
  const std::string expected =
      "Velmora://app/localInstall?path=" + UrlEncode(os::Utf16ToUtf8(package));
  for (const std::string& opener : desktop_.Openers()) {
    SCOPED_TRACE(opener);
    const auto opened = Open(opener, package);
    if (opened) {
      EXPECT_EQ(opened->content, expected);
    }
  }
}

TEST_F(ThroughTheShell, TheFileMenuSearchesTheStoreForTheFilesType) {
  if (!desktop_.HasFileMenuVerbs()) {
    GTEST_SKIP() << "Linux desktops share no file menu; the search verb is registered on Windows";
  }
  const std::u16string file = os::PathJoin(desktop_.Folder(), u"notes v2.tar.gz");
  std::ofstream(std::filesystem::path(file), std::ios::binary) << "x";
  const auto opened = Opening("VelmoraSearch verb",
                              [&] { return desktop_.RunFileMenuVerb(u"VelmoraSearch", file); });
  if (opened) {
    EXPECT_EQ(opened->content,
              "Velmora://client/gotoRoute?feature=context_menu&url=%2FsearchResult%3Fq%3D%2Egz%"
              "26from%3Dclient&file_source=-1&search_jump_from=0&file_suffix=.gz&need_splicing=1");
  }
}

}  // namespace
