// Arbitrary hive files, as the user (or any program of the user) can write them: reading never
// crashes, and whatever reads as a hive is written and read back to the very same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "os/reg_hive.h"

namespace {

using fuzz::Check;

constexpr std::u16string_view kRoot = u"HKEY_CURRENT_USER";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto hive = os::ParseRegText(text, kRoot);
  if (!hive) return 0;
  const std::string written = os::FormatRegText(*hive, kRoot);
  const auto again = os::ParseRegText(written, kRoot);
  Check(again.has_value());
  Check(os::FormatRegText(*again, kRoot) == written);
  return 0;
}
