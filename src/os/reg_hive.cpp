// The hive model and its .reg text form. Pure logic: the Linux registry backend stores hives with
// it, and both builds test it.
#include "os/reg_hive.h"

#include <algorithm>
#include <utility>

#include "os/registry.h"
#include "os/text.h"

namespace os {
namespace {

// The first non-blank line of any hive text must equal this exactly; FormatRegText writes it
// first.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// No lone surrogates: such text does not survive the trip through UTF-8.
bool IsWellFormed(std::u16string_view text) {
  // A high surrogate consumes the low one after it: D83D DE00 passes, while D83D at the end or
  // DE00 on its own fails.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

// Drops only spaces and tabs; a trailing CR is left for Trim.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  // CR is dropped too, so lines ending in CR LF read the same as lines ending in LF.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// "xx,xx,..." with blanks around the bytes; a trailing comma is tolerated.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s) {
  std::vector<std::uint8_t> bytes;
  // Each byte takes about three characters ("xx,"), so this is a rough upper bound on the count.
  bytes.reserve(s.size() / 3 + 1);
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  };
  skip_blanks();
  // The loop test also ends parsing right after a final comma, which is how "01,02," yields two
  // bytes.
  while (i < s.size()) {
    const int high = HexDigit(s[i]);
    if (high < 0) return std::nullopt;
    int value = high;
    ++i;
    // A byte may have one or two digits, so "a" and "0a" both give 10; a third digit then fails
    // the comma check below.
    if (i < s.size() && HexDigit(s[i]) >= 0) value = value * 16 + HexDigit(s[i++]);
    bytes.push_back(static_cast<std::uint8_t>(value));
    skip_blanks();
    if (i >= s.size()) break;
    if (s[i] != ',') return std::nullopt;
    ++i;
    skip_blanks();
  }
  return bytes;
}

// A quoted text at the start of `s` (the opening quote included), with the escapes \\ and \"
// and, for the names that Windows stores but a line of UTF-8 cannot hold, \r, \n and \uXXXX (one
// UTF-16 unit, for a lone surrogate). Returns the text and leaves `s` after the closing quote.
std::optional<std::u16string> ParseQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::u16string text;
  std::string run;  // UTF-8 since the last escape
  // Plain characters are gathered as UTF-8 and converted in one piece, so multi-byte sequences are
  // decoded whole before an escaped unit is appended.
  const auto flush = [&] {
    text += PortableUtf8ToUtf16(run);
    run.clear();
  };
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      flush();
      // Leaves s just past the closing quote, so the caller can parse what follows it.
      s.remove_prefix(i + 1);
      return text;
    }
    if (c != '\\') {
      run.push_back(c);
      continue;
    }
    // A backslash as the last character has nothing to escape, so the text is rejected.
    if (i + 1 >= s.size()) return std::nullopt;
    const char escape = s[++i];
    if (escape == '\\' || escape == '"') {
      run.push_back(escape);
    } else if (escape == 'r' || escape == 'n') {
      flush();
      text.push_back(escape == 'r' ? u'\r' : u'\n');
    } else if (escape == 'u') {
      const auto unit = i + 4 < s.size() ? ParseHexNumber(s.substr(i + 1, 4), 4) : std::nullopt;
      if (!unit) return std::nullopt;
      flush();
      text.push_back(static_cast<char16_t>(*unit));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  // Reached only when no closing quote was found.
  return std::nullopt;
}

// A high surrogate is lone without a low one after it; a low surrogate is lone without a high one
// before it.
bool IsLoneSurrogateAt(std::u16string_view text, std::size_t i) {
  if (IsHighSurrogate(text[i])) return i + 1 >= text.size() || !IsLowSurrogate(text[i + 1]);
  if (IsLowSurrogate(text[i])) return i == 0 || !IsHighSurrogate(text[i - 1]);
  return false;
}

// Whether a name needs the escapes beyond \\ and \" to be written.
bool NeedsEscapes(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n' || IsLoneSurrogateAt(text, i)) return true;
  }
  return false;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Lower-case hexadecimal with at least `width` digits.
void AppendHex(std::string& out, std::uint32_t value, int width) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < width; ++i) out.push_back('0');
  while (count > 0) out.push_back(digits[--count]);
}

void AppendQuoted(std::string& out, std::u16string_view text) {
  out.push_back('"');
  std::size_t run_start = 0;
  const auto flush = [&](std::size_t end) {
    for (const char c : PortableUtf16ToUtf8(text.substr(run_start, end - run_start))) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Ordinary units, and surrogates in a valid pair, stay in the current run; only the special
    // units split it.
    if (c != u'\r' && c != u'\n' && !IsLoneSurrogateAt(text, i)) continue;
    flush(i);
    run_start = i + 1;
    if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else {
      out += "\\u";
      AppendHex(out, c, 4);
    }
  }
  flush(text.size());
  out.push_back('"');
}

// Each unit is written low byte first; with terminate, a NUL unit follows, the form a kRegSz value
// stores. Example: "A" gives 41 00 00 00.
std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text, bool terminate) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminate) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A REG_SZ whose bytes are exactly some plain text and its one terminating NUL can be written as
// "text"; anything else keeps its bytes through hex(1):.
std::optional<std::u16string> PlainText(const RegValue& value) {
  const auto& data = value.data;
  // An odd size, or a size below one unit, cannot be text followed by its terminator.
  if (value.type != kRegSz || data.size() < 2 || data.size() % 2 != 0) {
    return std::nullopt;
  }
  std::u16string text;
  // Every unit but the last is text; an embedded NUL, CR or LF sends the value to the hex(1):
  // form.
  for (std::size_t i = 0; i + 2 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0 || c == u'\r' || c == u'\n') return std::nullopt;
    text.push_back(c);
  }
  // The last unit must be the terminating NUL; text stored without it stays in hex.
  if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return std::nullopt;
  // Lone surrogates would not survive conversion to UTF-8, so such text keeps its raw bytes.
  if (!IsWellFormed(text)) return std::nullopt;
  return text;
}

}  // namespace

// Registry names compare by upper-casing each UTF-16 unit on its own, so a name keeps its length
// when folded.
char16_t FoldRegistryChar(char16_t c) {
  return UpperCaseUnit(c);
}

// The folded form is the map key for both sub-keys and values; the original spelling is kept in
// the name field.
std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldRegistryChar(c);
  return folded;
}

// Deep trees are torn down with an explicit list instead of recursion, so deep nesting cannot
// exhaust the stack; each key's children are moved out and cleared before the key itself is
// destroyed.
RegHive::Key::~Key() {
  std::vector<std::unique_ptr<Key>> pending;
  for (auto& [folded, child] : children) pending.push_back(std::move(child));
  children.clear();
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& [folded, child] : key->children) pending.push_back(std::move(child));
    key->children.clear();
  }
}

RegHive::Key& RegHive::Key::operator=(Key&& other) noexcept {
  // A self-move returns at once; otherwise moving *this into old would also empty other.
  if (this == &other) return *this;
  // The old tree goes through the destructor, never through the map's recursive clear.
  Key old(std::move(*this));
  name = std::move(other.name);
  values = std::move(other.values);
  children = std::move(other.children);
  return *this;
}

std::vector<std::u16string_view> RegHive::SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find(u'\\');
    const std::u16string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::u16string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A NUL would cut the name short through the C-string interface, so names holding one are refused.
bool RegHive::IsStorableName(std::u16string_view name) {
  return name.find(u'\0') == std::u16string_view::npos;
}

// Walks down one folded part at a time; an empty path returns the root itself.
const RegHive::Key* RegHive::Find(std::u16string_view path) const {
  const Key* key = &root_;
  for (const auto part : SplitPath(path)) {
    const auto found = key->children.find(FoldRegistryName(part));
    if (found == key->children.end()) return nullptr;
    key = found->second.get();
  }
  return key;
}

RegHive::Key* RegHive::Find(std::u16string_view path) {
  // Reuses the const lookup and casts the result back, because this overload is called on a
  // non-const hive.
  return const_cast<Key*>(std::as_const(*this).Find(path));
}

ErrorCode RegHive::Create(std::u16string_view path, Key** key) {
  const auto parts = SplitPath(path);
  // All limits are checked before anything is created, so a refused path leaves no partial keys
  // behind.
  if (parts.size() > kMaxKeyDepth) return kErrorInvalidParameter;
  for (const auto part : parts) {
    if (part.size() > kMaxKeyNameLength || !IsStorableName(part)) return kErrorInvalidParameter;
  }
  Key* current = &root_;
  for (const auto part : parts) {
    // operator[] inserts an empty slot for a missing part, which is then filled; an existing key
    // keeps its first spelling.
    auto& child = current->children[FoldRegistryName(part)];
    if (!child) {
      child = std::make_unique<Key>();
      child->name = std::u16string(part);
    }
    current = child.get();
  }
  if (key != nullptr) *key = current;
  return kErrorSuccess;
}

ErrorCode RegHive::Delete(std::u16string_view path) {
  const auto parts = SplitPath(path);
  // The root itself cannot be deleted.
  if (parts.empty()) return kErrorAccessDenied;
  Key* parent = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto found = parent->children.find(FoldRegistryName(parts[i]));
    if (found == parent->children.end()) return kErrorFileNotFound;
    parent = found->second.get();
  }
  const auto found = parent->children.find(FoldRegistryName(parts.back()));
  if (found == parent->children.end()) return kErrorFileNotFound;
  // Only childless keys are removed; a key with sub-keys is refused with access denied, unlike in
  // DeleteTree.
  if (!found->second->children.empty()) return kErrorAccessDenied;
  parent->children.erase(found);
  return kErrorSuccess;
}

// Removes a key with all of its sub-keys, as [-path] lines ask; a missing key or parent is
// ignored, and an empty path clears the whole hive.
void RegHive::DeleteTree(std::u16string_view path) {
  const auto parts = SplitPath(path);
  if (parts.empty()) {
    // The assignment goes through the move operator above, so the old tree is freed without
    // recursion.
    root_ = Key{};
    return;
  }
  Key* parent = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto found = parent->children.find(FoldRegistryName(parts[i]));
    if (found == parent->children.end()) return;
    parent = found->second.get();
  }
  parent->children.erase(FoldRegistryName(parts.back()));
}

// Value names fold like key names; the empty name is the default value.
const RegValue* RegHive::FindValue(const Key& key, std::u16string_view name) {
  const auto found = key.values.find(FoldRegistryName(name));
  return found == key.values.end() ? nullptr : &found->second;
}

ErrorCode RegHive::SetValue(Key& key, std::u16string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> data) {
  // Length and NUL checks come first, so a refused name leaves the key unchanged.
  if (name.size() > kMaxValueNameLength || !IsStorableName(name)) return kErrorInvalidParameter;
  auto& value = key.values[FoldRegistryName(name)];
  // A value that already exists keeps its first spelling; only its type and data are replaced.
  if (value.name.empty()) value.name = std::u16string(name);
  value.type = type;
  value.data.assign(data.begin(), data.end());
  return kErrorSuccess;
}

ErrorCode RegHive::DeleteValue(Key& key, std::u16string_view name) {
  // erase returns how many entries it removed, 1 or 0, so a missing value reports file not found.
  return key.values.erase(FoldRegistryName(name)) == 1 ? kErrorSuccess : kErrorFileNotFound;
}

// Returns nothing on any malformed line, a wrong header or root, or oversized text, so a caller
// never gets a partly read hive.
std::optional<RegHive> ParseRegText(std::string_view text, std::u16string_view root_name) {
  if (text.size() > RegHive::kMaxHiveFileBytes) return std::nullopt;
  std::string converted;
  // A UTF-16 LE byte order mark makes the whole file UTF-16, which is converted to UTF-8 before
  // parsing, and an odd byte count rejects it; a UTF-8 mark is only skipped.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
      static_cast<unsigned char>(text[1]) == 0xFE) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    // Starts after the two mark bytes and pairs each low byte with the high byte after it; 41 00
    // gives 'A'.
    for (std::size_t i = 2; i < text.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                            (static_cast<unsigned char>(text[i + 1]) << 8)));
    }
    converted = PortableUtf16ToUtf8(units);
    text = converted;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }

  const std::u16string folded_root = FoldRegistryName(root_name);
  RegHive hive;
  RegHive::Key* key = nullptr;
  bool header_seen = false;

  std::size_t pos = 0;
  // Hands out each line without its LF, leaving any CR for Trim, and returns false once pos has
  // passed the text.
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };

  std::string_view raw;
  while (next_line(raw)) {
    std::string_view line = Trim(raw);
    if (line.empty()) continue;
    // Blank lines may come before the header, but the first other line must be the header exactly.
    if (!header_seen) {
      if (line != kHeader) return std::nullopt;
      header_seen = true;
      continue;
    }
    if (line.front() == ';') continue;

    if (line.front() == '[') {
      // After trimming, a header must end with ']'.
      if (line.back() != ']') return std::nullopt;
      std::string_view inner = line.substr(1, line.size() - 2);
      // [-path] removes the key and its subtree; value lines after it need a new key header.
      const bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      std::u16string path;
      if (!inner.empty() && inner.front() == '"') {
        // A path with names that need escapes is written whole as one quoted text.
        auto quoted = ParseQuoted(inner);
        if (!quoted || !inner.empty()) return std::nullopt;
        path = std::move(*quoted);
      } else {
        path = PortableUtf8ToUtf16(inner);
      }
      const std::size_t slash = path.find(u'\\');
      // The first path part must name this hive's root, compared folded: for root
      // HKEY_CURRENT_USER, [hkey_current_user\Software] gives sub-path Software, and a bare
      // [HKEY_CURRENT_USER] selects the root key.
      if (FoldRegistryName(std::u16string_view(path).substr(0, slash)) != folded_root) {
        return std::nullopt;
      }
      const std::u16string_view sub_path = slash == std::u16string::npos
                                               ? std::u16string_view()
                                               : std::u16string_view(path).substr(slash + 1);
      if (remove) {
        hive.DeleteTree(sub_path);
        // Clearing key makes any value line before the next key header an error.
        key = nullptr;
        continue;
      }
      // Create also returns a key that already exists, so a header repeated later adds values to
      // the same key.
      if (hive.Create(sub_path, &key) != kErrorSuccess) return std::nullopt;
      continue;
    }

    // Value lines are valid only after a key header.
    if (key == nullptr) return std::nullopt;
    std::u16string name;
    // @ names the default value, which is stored under the empty name.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      const auto quoted = ParseQuoted(line);
      if (!quoted) return std::nullopt;
      name = std::move(*quoted);
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=') return std::nullopt;
    line = TrimLeft(line.substr(1));

    if (line.empty()) return std::nullopt;
    if (line.front() == '"') {
      const auto quoted = ParseQuoted(line);
      // Anything but blanks after the closing quote makes the file unparsable; the text is stored
      // as kRegSz with its NUL terminator.
      if (!quoted || !Trim(line).empty()) return std::nullopt;
      const auto bytes = Utf16LeBytes(*quoted, true);
      if (RegHive::SetValue(*key, name, kRegSz, bytes) != kErrorSuccess) {
        return std::nullopt;
      }
      continue;
    }
    // Deleting a value that is not there is not an error.
    if (line == "-") {
      RegHive::DeleteValue(*key, name);
      continue;
    }
    if (line.substr(0, 6) == "dword:") {
      // dword:0000002a stores the bytes 2a 00 00 00, little-endian; more than 8 digits are
      // refused.
      const auto number = ParseHexNumber(line.substr(6), 8);
      if (!number) return std::nullopt;
      const std::uint8_t bytes[4] = {
          static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
          static_cast<std::uint8_t>(*number >> 16), static_cast<std::uint8_t>(*number >> 24)};
      if (RegHive::SetValue(*key, name, kRegDword, bytes) != kErrorSuccess) return std::nullopt;
      continue;
    }
    if (line.substr(0, 3) != "hex") return std::nullopt;
    line.remove_prefix(3);
    std::uint32_t type = kRegBinary;
    // hex(n): gives type n written in hex, so hex(7): is type 7, while plain hex: is kRegBinary.
    if (!line.empty() && line.front() == '(') {
      const std::size_t close = line.find(')');
      if (close == std::string_view::npos) return std::nullopt;
      const auto number = ParseHexNumber(line.substr(1, close - 1), 8);
      if (!number) return std::nullopt;
      type = *number;
      line.remove_prefix(close + 1);
    }
    if (line.empty() || line.front() != ':') return std::nullopt;
    line.remove_prefix(1);
    // A trailing backslash continues the byte list on the next line.
    std::string list;
    for (;;) {
      line = Trim(line);
      // Each continued line is trimmed and its backslash dropped before joining, so the list reads
      // as one line; a backslash on the text's last line makes the file unparsable.
      if (!line.empty() && line.back() == '\\') {
        list.append(line.substr(0, line.size() - 1));
        if (!next_line(raw)) return std::nullopt;
        line = raw;
        continue;
      }
      list.append(line);
      break;
    }
    const auto bytes = ParseHexBytes(list);
    if (!bytes) return std::nullopt;
    if (RegHive::SetValue(*key, name, type, *bytes) != kErrorSuccess) return std::nullopt;
  }
  return hive;
}

// Produces text that ParseRegText reads back into an equal hive: the header, then each key with
// its values, with keys in depth-first, folded-name order.
std::string FormatRegText(const RegHive& hive, std::u16string_view root_name) {
  std::string out(kHeader);
  out += "\n";
  const std::u16string root(root_name);

  auto write_key = [&](const std::u16string& path, const RegHive::Key& key) {
    out += "\n[";
    // A path holding CR, LF or lone surrogates is written as one quoted text, which the parser's
    // quoted-path branch accepts.
    if (NeedsEscapes(path)) {
      AppendQuoted(out, path);
    } else {
      out += PortableUtf16ToUtf8(path);
    }
    out += "]\n";
    // Values in the order of their folded names, so that equal hives give equal files.
    std::vector<const std::pair<const std::u16string, RegValue>*> sorted;
    sorted.reserve(key.values.size());
    for (const auto& entry : key.values) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) {
      const RegValue& value = entry->second;
      const std::size_t line_start = out.size();
      if (value.name.empty()) {
        out.push_back('@');
      } else {
        AppendQuoted(out, value.name);
      }
      out.push_back('=');
      // Plain REG_SZ text is written quoted and a 4-byte DWORD as dword:; everything else,
      // including a DWORD of another size, is written as hex with its type.
      if (const auto text = PlainText(value)) {
        AppendQuoted(out, *text);
      } else if (value.type == kRegDword && value.data.size() == 4) {
        const auto& d = value.data;
        out += "dword:";
        AppendHex(out,
                  static_cast<std::uint32_t>(d[0]) | (d[1] << 8) | (d[2] << 16) |
                      (static_cast<std::uint32_t>(d[3]) << 24),
                  8);
      } else {
        if (value.type == kRegBinary) {
          out += "hex:";
        } else {
          out += "hex(";
          // Width 1 writes the type without padding, so type 7 appears as hex(7):.
          AppendHex(out, value.type, 1);
          out += "):";
        }
        // The column counts from the start of this value's line, so wrapping takes the name and
        // prefix into account.
        std::size_t column = out.size() - line_start;
        for (std::size_t i = 0; i < value.data.size(); ++i) {
          if (i > 0) {
            out.push_back(',');
            ++column;
            // After a comma past column 76, the list continues on a new line indented by two,
            // through a trailing backslash that the parser joins back.
            if (column > 76) {
              out += "\\\n  ";
              column = 2;
            }
          }
          out.push_back(kHexDigits[value.data[i] >> 4]);
          out.push_back(kHexDigits[value.data[i] & 0xF]);
          column += 2;
        }
      }
      out.push_back('\n');
    }
  };

  // The root key gets a header only when it holds values; keys below it always get their own.
  if (!hive.root().values.empty()) write_key(root, hive.root());
  // Depth first in name order, each key before its sub-keys, with a stack of our own.
  struct Level {
    const RegHive::Key* key;
    std::u16string path;
    // next is this level's place among its key's children, so after a subtree is done, writing
    // resumes with the following sibling.
    std::map<std::u16string, std::unique_ptr<RegHive::Key>>::const_iterator next;
  };
  std::vector<Level> levels;
  // The stack replaces recursion, so deep trees cannot exhaust the call stack; the root's own
  // header was handled above.
  levels.push_back({&hive.root(), root, hive.root().children.begin()});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.key->children.end()) {
      levels.pop_back();
      continue;
    }
    const RegHive::Key& child = *level.next->second;
    // The iterator is advanced before the child is pushed, because push_back may move the vector
    // and leave the level reference dangling.
    ++level.next;
    // Example: root HKEY_CURRENT_USER and child Software give HKEY_CURRENT_USER\Software.
    std::u16string child_path = level.path + u"\\" + child.name;
    write_key(child_path, child);
    levels.push_back({&child, std::move(child_path), child.children.begin()});
  }
  return out;
}

}  // namespace os
