#pragma once

// Launches of one kind that come too close after each other (a double click, a shortcut started
// twice) are let through once.

#include <cstdint>
#include <string_view>

// Whether a launch with this key at `now` (milliseconds) came less than 1,000 ms after the last
// one let through, kept per key in HKCU under <product_key>\LaunchDebounce. A launch let through
// stores its time; a dropped one does not move the window. An empty key is never dropped, and a
// key without a stored time is never dropped either.
bool ShouldSuppressLaunch(std::u16string_view product_key, std::u16string_view launch_key,
                          std::uint64_t now);
