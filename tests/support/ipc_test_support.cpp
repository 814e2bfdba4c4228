/*
 * Holds the IPC tests' helpers. PacketSink registers with the process's IPC message handler for
 * one message id, keeps each packet under a mutex and wakes waiters. SendRaw pushes one
 * NUL-terminated text to a named channel. ToolProcess starts a peer, either a child mode of this
 * program or a separate tool, and hands it a JSON-lines output file and a named notify event; the
 * peer appends lines and sets the event, and the Wait methods reread the whole file. Stop signals
 * a stoppable tool through its stop event before waiting and killing.
 */
#include "ipc_test_support.h"

#include <sstream>

#include "base/text_encoding.h"
#include "common/ipc/core/base/handler.h"
#include "common/ipc/core/base/ipc_channel.h"
#include "common/ipc/core/base/ipc_context.h"
#include "object_test_support.h"
#include "registry_sandbox.h"
#include "test_support.h"

namespace ipc_test {
namespace {

// Every run of this program gets its own named-object folder and registry (on Linux; the
// Windows build uses the prefix's), inherited by the peers and children it starts.
[[maybe_unused]] auto* const kObjects =
    ::testing::AddGlobalTestEnvironment(new test_support::FreshObjectFolder);
[[maybe_unused]] const bool kSandbox = test_support::UseRegistrySandbox();

}  // namespace

// The handler captures this, so the destructor must unregister before the sink goes away. The lock
// is dropped before notify_all. Every packet gets the same result back, and its task runs inline
// on the dispatching thread.
PacketSink::PacketSink(std::int32_t msg_id, bool result) : msg_id_(msg_id) {
  ipc::IpcContext::Instance().msg_handler()->Register(
      msg_id,
      [this, result](const ipc::IpcPacketPtr& packet) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          packets_.push_back(packet);
        }
        changed_.notify_all();
        return result;
      },
      [](const ipc::IpcPacketPtr&, ipc::IpcTask task) { task(); });
}

PacketSink::~PacketSink() {
  ipc::IpcContext::Instance().msg_handler()->Unregister(msg_id_);
}

// The predicate form counts packets that came before the wait and ignores spurious wakeups. The
// count is cumulative over the sink's life, and the result is false on timeout.
bool PacketSink::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return packets_.size() >= count; });
}

// Returns a copy so that callers iterate without holding the lock.
std::vector<ipc::IpcPacketPtr> PacketSink::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

bool SendRaw(const std::string& channel, bool global, std::string text) {
  ipc::IpcChannel sender(channel, global);
  sender.ConnectSender();
  // The trailing NUL is sent as part of the text, so the receiver gets a terminated string.
  text.push_back('\0');
  return sender.Send(text, 200);
}

// The static folder is shared by every ToolProcess in the run. The unique tag names both this
// process's output file and its notify event, so concurrent peers never share either.
std::string ToolProcess::PrepareOutput() {
  static test_support::TempFolder folder;
  const std::string tag = test_support::UniqueName("tool");
  out_path_ = folder.narrow() + "/" + tag + ".jsonl";
  notify_ = std::move(os::NamedEvent::Create(Utf8ToWide(tag + "-notify"), false, false,
                                             os::ObjectSecurity::kDefault)
                          .object);
  return tag;
}

ToolProcess::ToolProcess(const ChildMode& mode, const std::vector<std::string>& arguments,
                         const os::ChildProcess::Environment& environment) {
  const std::string tag = PrepareOutput();
  // A child mode takes the output path and the notify event's name as its first two arguments,
  // ahead of the caller's.
  std::vector<std::string> all{out_path_, tag + "-notify"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  child_ = test_support::SpawnChild(mode.name, all, environment);
}

ToolProcess::ToolProcess(const std::u16string& tool, const std::vector<std::string>& arguments,
                         bool stoppable, const os::ChildProcess::Environment& environment) {
  const std::string tag = PrepareOutput();
  stop_name_ = tag + "-stop";
  std::vector<std::u16string> wide;
  for (const auto& argument : arguments) wide.push_back(Utf8ToWide(argument));
  wide.insert(wide.end(), {u"--out", Utf8ToWide(out_path_), u"--notify",
                           Utf8ToWide(tag + "-notify"), u"--quiet"});
  // The stop event is created open to all, and its name is passed to the tool, which Stop later
  // sets.
  if (stoppable) {
    stop_ = std::move(
        os::NamedEvent::Create(Utf8ToWide(stop_name_), true, false, os::ObjectSecurity::kOpenToAll)
            .object);
    wide.push_back(u"--stop-event");
    wide.push_back(Utf8ToWide(stop_name_));
  }
  child_ = os::ChildProcess::Spawn(test_support::ToolPath(tool), wide, environment);
}

ToolProcess::~ToolProcess() {
  if (child_) Stop();
}

// Rereads the whole file on each call. parse without exceptions turns a bad or half-written line
// into a discarded value, which fails is_object in the Packet and Event matchers.
std::vector<nlohmann::json> ToolProcess::Lines() const {
  std::vector<nlohmann::json> lines;
  std::istringstream in(test_support::ReadFileBytes(Utf8ToWide(out_path_)));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

std::optional<nlohmann::json> ToolProcess::WaitForLine(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout) {
  auto found = WaitForLines(match, 1, timeout);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Returns every matching line, which may be more than count, or fewer on timeout. For example,
// with count 3, two matches and 500 ms left, it waits up to 500 ms on notify and then rescans.
std::vector<nlohmann::json> ToolProcess::WaitForLines(
    const std::function<bool(const nlohmann::json&)>& match, std::size_t count,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto matching = [&] {
    std::vector<nlohmann::json> found;
    for (const auto& line : Lines()) {
      if (match(line)) found.push_back(line);
    }
    return found;
  };
  for (;;) {
    auto found = matching();
    if (found.size() >= count) return found;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !child_) return found;
    // Set after every line the peer writes; a line written since the read above keeps it set.
    notify_.Wait(static_cast<std::uint32_t>(left.count()));
    // A peer that ended has written all it will.
    if (child_->Wait(0)) return matching();
  }
}

// child_ is reset even after a kill, so later calls and the destructor do nothing. A killed child
// yields nullopt.
std::optional<std::uint32_t> ToolProcess::Stop() {
  if (!child_) return std::nullopt;
  if (stop_.valid()) stop_.Set();
  auto code = child_->Wait(20'000);
  if (!code) child_->Kill();
  child_.reset();
  return code;
}

// On timeout the child is kept, so Stop can still end it later.
std::optional<std::uint32_t> ToolProcess::WaitExit(std::uint32_t timeout_ms) {
  if (!child_) return std::nullopt;
  auto code = child_->Wait(timeout_ms);
  if (code) child_.reset();
  return code;
}

// value with a default keeps a line without msg_id from throwing, and it fails the match instead.
std::function<bool(const nlohmann::json&)> ToolProcess::Packet(std::int32_t msg_id) {
  return [msg_id](const nlohmann::json& line) {
    return line.is_object() && line.value("event", "") == "packet" &&
           line["packet"].value("msg_id", 0) == msg_id;
  };
}

std::function<bool(const nlohmann::json&)> ToolProcess::Event(const std::string& name) {
  return [name](const nlohmann::json& line) {
    return line.is_object() && line.value("event", "") == name;
  };
}

}  // namespace ipc_test
