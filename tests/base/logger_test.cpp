/*
 * Checks the Logger's output against exact text: the timestamp, the bare function name of the call
 * site, the start and end banners framed by rule lines, and lines of the form "[time]
 * [tid.pid][function]: message". Each fixture test points the environment at its own temporary
 * folder and reads the log file back whole. Batching is checked two ways: with a short real batch
 * wait, polling the file, and with ManualBatchWait, which replaces the writer's wait so that the
 * test decides when a time-out happens. A child-process test checks that two processes appending
 * to one file each keep their lines whole and in order.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "os/clock.h"
#include "os/paths.h"
#include "os/process_info.h"
#include "os/text.h"
#include "test_support.h"

namespace {

using test_support::ReadFileBytes;
using test_support::ScopedTempEnvironment;
using test_support::TempFolder;

// The rule that frames the banners: two empty lines, the rule and "log start" open a session,
// while "log end" and the rule close it.
constexpr std::string_view kRule =
    "=================================================================";

// 7 March (local time) 14:02:09.045 of the year the test runs in, as wall-clock ticks.
std::int64_t FixedTicks() {
  // Ticks are 100 ns each: seconds times 10,000,000, plus 45 ms (450,000 ticks), plus 1234 ticks
  // that are under a millisecond and must not show in the text.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 2;
  local.tm_sec = 9;
  // -1 lets mktime decide whether daylight saving applies, so the local hour stays 14.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 10'000'000 + 45 * 10'000 + 1234;
}

std::u16string LogPath(const TempFolder& temp, const char16_t* name) {
  return os::PathJoin(os::PathJoin(os::PathJoin(temp.path(), u"Quorlen"), u"Velmora"), name);
}

// The logger writes into <temp>/Quorlen/Velmora; each test gets its own temporary folder.
class LoggerTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  ScopedTempEnvironment environment_{temp_.path()};
};

TEST(LoggerFormat, TimestampHasNoYearAndThreeDigitMilliseconds) {
  // The format is month-day and time, with no year, and ends in one space.
  EXPECT_EQ(Logger::TimestampText(FixedTicks()), "[03-07 14:02:09.045] ");
}

TEST(LoggerFormat, CallSiteCarriesTheBareFunctionName) {
  EXPECT_STREQ(LogLocation::Current().function, "TestBody");
  // Inside a lambda the call site is its call operator, which is given without a class name.
  EXPECT_STREQ([] { return LogLocation::Current().function; }(), "operator()");
}

TEST_F(LoggerTest, WritesBannersAndLinesInTheDocumentedFormat) {
  {
    // The clock always returns FixedTicks, so every line in the file, banners included, carries
    // the same timestamp.
    Logger logger(Logger::Environment{[] { return FixedTicks(); }});
    // Lines logged before Open or after Close never reach the file: the expected text has neither
    // of them.
    logger.Log("before open", LogLocation::Current(), 1);
    logger.Open("unit", std::ios_base::app);
    // 5132 is the thread id shown in the line, while the banners show the real one; the four {}
    // take 42, true, a string whose braces stay as written, and "c".
    logger.Log("value {} {} {} {}", LogLocation::Current(), 5132, 42, true, std::string("{braces}"),
               "c");
    logger.Close();
    logger.Log("after close", LogLocation::Current(), 1);
  }
  const std::string pid = std::to_string(os::CurrentProcessId());
  const std::string tid = std::to_string(os::CurrentThreadId());
  const std::string expected = std::string("\n\n") + std::string(kRule) +
                               "\n[03-07 14:02:09.045] [" + tid + "." + pid + "] log start\n" +
                               "[03-07 14:02:09.045] [5132." + pid + "][TestBody]: value 42 true " +
                               "{braces} c\n" + "[03-07 14:02:09.045] [" + tid + "." + pid +
                               "] log end\n" + std::string(kRule) + "\n";
  EXPECT_EQ(ReadFileBytes(LogPath(temp_, u"unit.log")), expected);
}

TEST_F(LoggerTest, SecondOpenChangesNothingAndRunsAppend) {
  const std::u16string path = LogPath(temp_, u"twice.log");
  for (int run = 0; run < 2; ++run) {
    Logger logger;
    logger.Open("twice", std::ios_base::app);
    // A second Open on a logger that is already open is ignored: other.log is never created.
    logger.Open("other", std::ios_base::app);
    logger.Log("run {}", LogLocation::Current(), 1, run);
    logger.Close();
  }
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(os::StatusOf(LogPath(temp_, u"other.log")), os::PathKind::kMissing);
  // Each run writes its own start banner, so two banners in one file show that the second run
  // appended rather than truncated.
  std::size_t starts = 0;
  for (auto at = text.find("log start"); at != std::string::npos;
       at = text.find("log start", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 2u);
  EXPECT_NE(text.find("run 0\n"), std::string::npos);
  EXPECT_NE(text.find("run 1\n"), std::string::npos);
  EXPECT_LT(text.find("run 0"), text.find("run 1"));
}

TEST_F(LoggerTest, ShortBatchReachesTheFileAfterTheBatchWait) {
  Logger logger(Logger::Environment{nullptr, std::chrono::milliseconds(20)});
  logger.Open("batch", std::ios_base::app);
  logger.Log("only line", LogLocation::Current(), 1);
  // Fewer than ten lines wait at most the batch wait; poll for them rather than sleep a fixed time.
  const std::u16string path = LogPath(temp_, u"batch.log");
  std::string text;
  // The deadline only bounds a broken run; a working logger ends the loop after about the 20 ms
  // batch wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find("only line") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    text = ReadFileBytes(path);
  }
  EXPECT_NE(text.find("only line\n"), std::string::npos);
  logger.Close();
}

// The writer's batch wait with the time-out in the test's hands: the wait ends when the batch is
// ready or when the test says the time is up, never by the clock.
class ManualBatchWait {
 public:
  Logger::Environment::BatchWaitFunction Function() {
    // The writer calls this with its own condition variable, its held lock, the time-out and its
    // ready test; the wait is recorded so that WaitForEntry and TimeUp can reach it, then it
    // sleeps on the writer's variable until the batch is ready or the test calls time.
    return [this](std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                  std::chrono::milliseconds timeout, const std::function<bool()>& ready) {
      {
        std::lock_guard<std::mutex> state(mutex_);
        wake_ = &wake;
        logger_mutex_ = lock.mutex();
        ++entered_;
      }
      changed_.notify_all();
      wake.wait(lock, [&] { return ready() || time_up_; });
      const std::string how = ready() ? "batch" : "time-out";
      // time_up_ is cleared while the logger's lock is still held, so the next wait does not end
      // at once.
      time_up_ = false;
      std::lock_guard<std::mutex> state(mutex_);
      // Records, for example, "10000 ms, batch" or "10000 ms, time-out".
      ended_.push_back(std::to_string(timeout.count()) + " ms, " + how);
    };
  }
  // Waits until the writer has begun its `count`th wait.
  bool WaitForEntry(int count) {
    std::unique_lock<std::mutex> state(mutex_);
    return changed_.wait_for(state, std::chrono::seconds(20), [&] { return entered_ >= count; });
  }
  // Ends the current wait as its time-out would.
  void TimeUp() {
    std::mutex* logger_mutex = nullptr;
    std::condition_variable* wake = nullptr;
    {
      std::lock_guard<std::mutex> state(mutex_);
      logger_mutex = logger_mutex_;
      wake = wake_;
    }
    {
      // Setting the flag under the logger's mutex means the writer cannot miss it between checking
      // its predicate and going to sleep.
      std::lock_guard<std::mutex> lock(*logger_mutex);
      time_up_ = true;
    }
    wake->notify_all();
  }
  std::vector<std::string> Ended() {
    std::lock_guard<std::mutex> state(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable* wake_ = nullptr;
  std::mutex* logger_mutex_ = nullptr;
  int entered_ = 0;
  bool time_up_ = false;  // guarded by the logger's mutex
  std::vector<std::string> ended_;
};

TEST_F(LoggerTest, FewerThanTenLinesWaitForTheBatchWaitAndTenGoAtOnce) {
  struct Case {
    const char* name;
    // With the banner, 8 lines make nine queued lines and 9 make ten.
    int lines;  // besides the start banner, which is queued as one line
    bool time_up;
    const char* first_wait;
  };
  const Case cases[] = {
      {"nine queued lines", 8, true, "10000 ms, time-out"},
      {"ten queued lines", 9, false, "10000 ms, batch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualBatchWait wait;
    Logger logger(Logger::Environment{nullptr, std::chrono::milliseconds(10'000), wait.Function()});
    // Both cases share the fixture's folder; a unique name keeps their files apart.
    const std::string name = test_support::UniqueName("batch");
    logger.Open(name, std::ios_base::app);
    for (int i = 1; i <= c.lines; ++i) logger.Log("line {}", LogLocation::Current(), 1, i);
    // Once the first wait has begun, the writer holds its batch: with nine lines nothing is
    // written until TimeUp.
    ASSERT_TRUE(wait.WaitForEntry(1));
    const std::u16string path = LogPath(temp_, os::Utf8ToUtf16(name + ".log").c_str());
    if (c.time_up) {
      // Still waiting: nothing of the batch is in the file.
      EXPECT_EQ(ReadFileBytes(path).find("log start"), std::string::npos);
      wait.TimeUp();
    }
    // The writer writes the whole batch before it waits again.
    ASSERT_TRUE(wait.WaitForEntry(2));
    const std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find("log start\n"), std::string::npos);
    for (int i = 1; i <= c.lines; ++i) {
      EXPECT_NE(text.find("line " + std::to_string(i) + "\n"), std::string::npos) << i;
    }
    ASSERT_FALSE(wait.Ended().empty());
    // Only the first wait shows whether ten lines ended it by themselves or nine needed the
    // time-out.
    EXPECT_EQ(wait.Ended()[0], c.first_wait);
    logger.Close();
  }
}

TEST_F(LoggerTest, PlainFileWhereTheFolderShouldBeIsReplaced) {
  const std::u16string quorlen = os::PathJoin(temp_.path(), u"Quorlen");
  ASSERT_TRUE(os::CreateDirectories(quorlen));
  {
    // The inner scope closes the blocking file before the logger has to replace it.
    os::AppendFile blocker;
    ASSERT_TRUE(blocker.Open(os::PathJoin(quorlen, u"Velmora"), os::AppendFile::Mode::kAppend));
    ASSERT_TRUE(blocker.Write("not a folder"));
  }
  Logger logger;
  logger.Open("replaced", std::ios_base::app);
  logger.Log("written", LogLocation::Current(), 1);
  logger.Close();
  EXPECT_NE(ReadFileBytes(LogPath(temp_, u"replaced.log")).find("written\n"), std::string::npos);
}

VELMORA_TEST_CHILD(AppendManyLines) {
  Logger& logger = Logger::Instance();
  logger.Open("shared", std::ios_base::app);
  // arguments.at(0) is "A" or "B" and tells the two children's lines apart.
  for (int i = 0; i < 500; ++i) LOG("child {} line {}", arguments.at(0), i);
  logger.Close();
  return 0;
}

TEST_F(LoggerTest, TwoProcessesAppendToOneFile) {
  // The children get the same environment, so both write to the one shared.log in this test's
  // folder.
  auto environment = ScopedTempEnvironment::For(temp_.path());
  auto first = test_support::SpawnChild("AppendManyLines", {"A"}, environment);
  auto second = test_support::SpawnChild("AppendManyLines", {"B"}, environment);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Wait(60'000), 0u);
  EXPECT_EQ(second->Wait(60'000), 0u);
  const std::string text = ReadFileBytes(LogPath(temp_, u"shared.log"));
  const std::regex line(
      R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d+\.\d+\]\[AppendManyLines_ChildMain\]: child ([AB]) line (\d+))");
  int seen[2] = {0, 0};
  int next[2] = {0, 0};
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // Each line, including the last one, must end in a newline; a torn line would fail here.
    ASSERT_NE(end, std::string::npos);
    const std::string one = text.substr(start, end - start);
    start = end + 1;
    std::smatch match;
    // Banners, rules and empty lines do not match and are skipped.
    if (!std::regex_match(one, match, line)) continue;
    const int who = match[1] == "A" ? 0 : 1;
    // Numbers of one process must run 0, 1, 2 and so on, whatever the other process wrote between
    // them.
    EXPECT_EQ(std::stoi(match[2]), next[who]) << "lines of one process stay in order";
    next[who] = std::stoi(match[2]) + 1;
    ++seen[who];
  }
  // Exactly 500 matches each means no line was lost or merged with another.
  EXPECT_EQ(seen[0], 500);
  EXPECT_EQ(seen[1], 500);
}

}  // namespace
