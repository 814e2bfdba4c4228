// A child's lifetime is the same on both systems; only starting, waiting and killing differ.
#include "os/child_process.h"

namespace os {

ChildProcess::~ChildProcess() {
  EndUnwaited();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::move(other.process_)),
      id_(std::exchange(other.id_, 0)),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    EndUnwaited();
    process_ = std::move(other.process_);
    id_ = std::exchange(other.id_, 0);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

void ChildProcess::EndUnwaited() {
  // A child nobody waited for is ended and reaped here so it never lingers (as a zombie on
  // Linux) after its owner.
  if (process_.valid() && !exit_code_) Kill();
}

}  // namespace os
