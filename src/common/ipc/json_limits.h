#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace ipc {

// A JSON value converted to an arithmetic type as the library converts it (integers wrap into
// narrower or unsigned types, fractions are truncated, booleans as the library takes them), except
// where the library's conversion is undefined: a floating-point number that is not finite or lies
// outside the target's range raises the library's out-of-range error instead. Anything that is
// not a number or a boolean raises its type error, as before.
template <typename T>
T ReadNumber(const nlohmann::json& j) {
  static_assert(std::is_arithmetic_v<T>);
  if (!j.is_number_float()) return j.get<T>();
  const double value = j.get<double>();
  bool fits = std::isfinite(value);
  if constexpr (std::is_floating_point_v<T>) {
    fits = fits && std::fabs(value) <= static_cast<double>(std::numeric_limits<T>::max());
  } else {
    // Both bounds are powers of two (or 0), so they are exact as doubles; the truncated value
    // must lie at or above the lowest and below max + 1.
    const double truncated = std::trunc(value);
    const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
    fits = fits && truncated >= lowest && truncated < above;
  }
  if (!fits) {
    throw nlohmann::json::out_of_range::create(
        406, "number " + j.dump() + " does not fit the field", nullptr);
  }
  return static_cast<T>(value);
}

// JSON text parsed with at most `max_depth` nested arrays and objects and, when `max_events` is
// not 0, at most that many parser events (one for each value, key and end of an array or object).
// Parsing itself keeps no stack per level, but copying, writing and comparing a value recurse once
// per level: a deeper value from another process could overflow a thread's stack. The event bound
// bounds the memory of the parsed value, which can be tens of times the size of the text. Text
// beyond either bound raises the library's parse error, as text that is not JSON does.
template <typename Iterator>
nlohmann::json ParseBoundedJson(Iterator begin, Iterator end, int max_depth,
                                std::size_t max_events = 0) {
  std::size_t events = 0;
  const auto limit = [max_depth, max_events, &events](
                         int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= max_depth) {
      throw nlohmann::json::parse_error::create(
          101, 0, "nesting deeper than " + std::to_string(max_depth) + " levels", nullptr);
    }
    if (max_events != 0 && ++events > max_events) {
      throw nlohmann::json::parse_error::create(
          101, 0, "more than " + std::to_string(max_events) + " values", nullptr);
    }
    return true;
  };
  return nlohmann::json::parse(begin, end, limit);
}

}  // namespace ipc
