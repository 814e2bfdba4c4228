/*
 * Turns the process's own command line into a command word, valued options and switches,
 * collecting problems instead of stopping at the first one. It also writes each output line to
 * standard output, an appended file and a named event under one lock, routes transport log reports
 * into that output as JSON lines through a log hook seam, and resolves client ids. The output's
 * Open(options) reads the "out", "notify" and "quiet" entries, so the Options must be built first;
 * PrintReports sets a file-level pointer that the hook reads on every report.
 */
#include "tools/common/tool_support.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/text_encoding.h"
#include "common/ipc/core/base/ipc_client.h"
#include "os/command_line.h"
#include "transport/utility/log.h"

namespace tools {

// The program path is skipped, and only the first remaining argument can be the command, and only
// when it lacks a leading "--". With switches {"json"}, "send --to 5 --json" gives command "send",
// to = "5" and json = "".
Options::Options(const std::vector<std::string>& switches) {
  const auto wide = os::CommandLineToArgv(os::ProcessCommandLine());
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < wide.size(); ++i) arguments.push_back(WideToUtf8(wide[i]));
  std::size_t i = 0;
  if (!arguments.empty() && !arguments[0].starts_with("--")) command_ = arguments[i++];
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A bare "--" or any plain word after the command is recorded as an error, and parsing goes on
    // with the next argument.
    if (!argument.starts_with("--") || argument.size() == 2) {
      errors_.push_back("unexpected argument: " + argument);
      continue;
    }
    const std::string name = argument.substr(2);
    // Switches are stored with an empty value so that has() finds them; a repeated name overwrites
    // its earlier value.
    if (std::find(switches.begin(), switches.end(), name) != switches.end()) {
      values_[name] = "";
    } else if (i + 1 < arguments.size()) {
      values_[name] = arguments[++i];
    } else {
      errors_.push_back("missing value for --" + name);
    }
  }
}

std::optional<std::string> Options::get(const std::string& name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string Options::get_or(const std::string& name, const std::string& fallback) const {
  return get(name).value_or(fallback);
}

// Returns 2 even when no errors were collected, which is how "--help" ends up reporting the usage
// text.
int Options::UsageError(const char* usage) const {
  for (const auto& error : errors_) std::fprintf(stderr, "%s\n", error.c_str());
  std::fputs(usage, stderr);
  return 2;
}

bool LineOutput::Open(const std::optional<std::string>& file,
                      const std::optional<std::string>& notify_event, bool to_stdout) {
  to_stdout_ = to_stdout;
  // No file requested is not a failure; a file that cannot be opened fails Open before the event
  // is tried.
  if (file && !file_.Open(Utf8ToWide(*file), os::AppendFile::Mode::kAppend)) return false;
  if (notify_event) {
    auto created = os::NamedEvent::Create(Utf8ToWide(*notify_event), false, false,
                                          os::ObjectSecurity::kDefault);
    if (!created.ok()) return false;
    notify_ = std::move(created.object);
  }
  return true;
}

bool LineOutput::Open(const Options& options) {
  if (Open(options.get("out"), options.get("notify"), !options.has("quiet"))) return true;
  std::fputs("cannot open the output file or the notify event\n", stderr);
  return false;
}

void LineOutput::Line(const std::string& text) {
  // One lock keeps the standard output text, the file append and the event signal of a line
  // together when several callers write lines.
  std::lock_guard<std::mutex> lock(mutex_);
  if (to_stdout_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (file_.IsOpen()) file_.Write(text + "\n");
  // The event is set after the file write, so a caller woken by it finds the line already in the
  // file.
  if (notify_.valid()) notify_.Set();
}

void LineOutput::Json(const nlohmann::json& value) {
  // An indent of -1 keeps the value on one line; the replace handler substitutes invalid UTF-8
  // instead of throwing.
  Line(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

LineOutput* report_output = nullptr;

void PrintReport(int level, const char* module, int line, const char* text) {
  // Without an output set, reports are dropped.
  if (report_output == nullptr) return;
  report_output->Json(
      {{"event", "report"}, {"level", level}, {"module", module}, {"line", line}, {"text", text}});
}

}  // namespace

void PrintReports(LineOutput& out) {
  report_output = &out;
  // For the rest of the tool's life.
  static const os::Seam<transport::log::hook_t>::Override printing{transport::log::hook(),
                                                                   &PrintReport};
}

std::optional<std::int32_t> ParseClient(const std::string& text) {
  std::int32_t id = 0;
  // A whole decimal text is the id ("12" gives 12); anything else, "12x" included, is looked up as
  // a client name.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error == std::errc() && end == text.data() + text.size()) return id;
  return ipc::FindClientId(text);
}

}  // namespace tools
