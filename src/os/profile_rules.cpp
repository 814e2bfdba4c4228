/*
 * Applies profile-file rules to text already in memory: FindProfileValue scans it line by line for
 * the first matching section and key, and ProfileIntFromValue turns a found value into a signed
 * 32-bit number.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/profile.h"
#include "os/text.h"

namespace os {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  bool in_section = false;
  bool section_seen = false;
  std::size_t start = 0;
  // start passes text.size() only after the final line, since end is at most text.size() and start
  // becomes end + 1.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      const std::string_view name = Trim(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      // Only the first section of a name counts.
      if (in_section) return std::nullopt;
      // section_seen keeps a repeated header of the wanted section from being entered again, so
      // keys below it are never searched.
      in_section = !section_seen && EqualsIgnoringAsciiCase(name, section);
      section_seen = section_seen || in_section;
      continue;
    }
    if (!in_section) continue;
    const auto equals = line.find('=');
    const std::string_view name = Trim(line.substr(0, equals));
    if (!EqualsIgnoringAsciiCase(name, key)) continue;
    // A line naming the key without '=' yields an empty string rather than nothing, so
    // ReadProfileInt falls back on it.
    if (equals == std::string_view::npos) return std::string();
    std::string_view value = Trim(line.substr(equals + 1));
    // Example: "abc" in double quotes becomes abc, but a value with a quote at only one end keeps
    // it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::int32_t ProfileIntFromValue(std::string_view value) {
  value = Trim(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::uint32_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Unsigned arithmetic makes too many digits wrap modulo 2^32; "-12" gives 0u - 12, which
  // converts back to -12, and "12abc" gives 12.
  return static_cast<std::int32_t>(negative ? 0u - number : number);
}

}  // namespace os
