#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/seam.h"
#include "transport/utility/log.h"

namespace test_support {

// One report of the transport's diagnostic hook, through which the IPC core reports too.
struct Report {
  int level = 0;
  std::string module;
  int line = 0;
  std::string text;
};

// Takes the diagnostic hook while in scope and keeps what is reported through it. One at a time.
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // What was reported so far.
  std::vector<Report> All() const;
  std::vector<Report> Containing(const std::string& part) const;
  // The same, emptying the capture: what a later call returns was reported after this one.
  std::vector<Report> Take();
  std::vector<std::string> Texts();
  // Waits until `count` reports contain `part`; false when `timeout` ran out first.
  bool WaitFor(const std::string& part, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  static void Hook(int level, const char* module, int line, const char* text);
  std::size_t CountLocked(const std::string& part) const;

  std::optional<os::Seam<transport::log::hook_t>::Override> hooked_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Report> reports_;
};

}  // namespace test_support
