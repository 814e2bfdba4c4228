/*
 * Routes the transport's diagnostic hook into whichever ReportCapture is alive. The constructor
 * installs the static Hook through a seam override and publishes the instance in a file-level
 * pointer. Hook appends each report under the capture's own lock and wakes waiters. The destructor
 * drops the override and clears the pointer under the same global lock, so a report racing the
 * destructor either lands before it or is dropped.
 */
#include "report_capture.h"

#include <utility>

namespace test_support {
namespace {

// The hook is a plain function: it finds the capture through this, under this lock, which the
// capture also takes to go away.
std::mutex capture_mutex;
// Null between captures; a second capture alive at once would replace this pointer.
ReportCapture* capture = nullptr;

}  // namespace

ReportCapture::ReportCapture() {
  std::lock_guard<std::mutex> lock(capture_mutex);
  capture = this;
  // Held in an optional so the destructor can drop the override while it still holds
  // capture_mutex.
  hooked_.emplace(transport::log::hook(), &ReportCapture::Hook);
}

ReportCapture::~ReportCapture() {
  std::lock_guard<std::mutex> lock(capture_mutex);
  hooked_.reset();
  capture = nullptr;
}

void ReportCapture::Hook(int level, const char* module, int line, const char* text) {
  std::lock_guard<std::mutex> lock(capture_mutex);
  // A report that arrives after the destructor took the lock finds null and is discarded.
  if (capture == nullptr) return;
  {
    std::lock_guard<std::mutex> own(capture->mutex_);
    capture->reports_.push_back(Report{level, module, line, text});
  }
  // capture_mutex is still held here, which keeps the capture alive while waiters are woken.
  capture->changed_.notify_all();
}

std::vector<Report> ReportCapture::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::vector<Report> ReportCapture::Containing(const std::string& part) const {
  std::vector<Report> found;
  for (const auto& report : All()) {
    if (report.text.find(part) != std::string::npos) found.push_back(report);
  }
  return found;
}

std::vector<Report> ReportCapture::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(reports_, {});
}

std::vector<std::string> ReportCapture::Texts() {
  std::vector<std::string> texts;
  for (auto& report : Take()) texts.push_back(std::move(report.text));
  return texts;
}

// The caller must hold mutex_, as WaitFor's predicate does.
std::size_t ReportCapture::CountLocked(const std::string& part) const {
  std::size_t count = 0;
  for (const auto& report : reports_) {
    if (report.text.find(part) != std::string::npos) ++count;
  }
  return count;
}

bool ReportCapture::WaitFor(const std::string& part, std::size_t count,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked on each wake-up: with count 2 and one matching report, it keeps
  // waiting.
  return changed_.wait_for(lock, timeout, [&] { return CountLocked(part) >= count; });
}

}  // namespace test_support
