// What every fuzz target needs of its input: a check that stops the run where the fuzzer sees
// it, and wide text made from the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os/text.h"

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// The first byte chooses how the rest becomes UTF-16: as UTF-8 (so the dictionary's words show
// up) or as raw code units (so lone surrogates do).
inline std::u16string WideText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if ((data[0] & 1) == 0) {
    return os::PortableUtf8ToUtf16(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

}  // namespace fuzz
