// Arbitrary object names, as any process may pass them to the named-object functions: the file
// name they map to is short, made of safe characters only, never a path, and the same name
// always maps to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "os/object_names.h"

namespace {

using fuzz::Check;

bool Safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '{' || c == '}' || c == '%' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    name.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const std::string encoded = os::EncodeObjectName(name);
  Check(encoded.size() <= 200);
  for (const char c : encoded) Check(Safe(c));
  Check(encoded == os::EncodeObjectName(name));

  const auto kind = static_cast<os::ObjectKind>(size % 4);
  const os::ObjectLocation location = os::LocateObject(kind, name);
  Check(location.file_name.find('/') == std::string::npos);
  Check(location.file_name.find('\\') == std::string::npos);
  Check(location.file_name != "." && location.file_name != "..");
  Check(location.file_name.size() <= 220);
  return 0;
}
