// Feeds arbitrary bytes to the text helpers and checks what each promises: the pieces of a split
// join back to the input, decoding walks every byte once and yields only valid code points,
// trimming leaves no blank at either end, and quoting gives one printable ASCII-or-UTF-8 line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/text.h"

namespace {

using namespace tamarind::text;

void CheckSplit(std::string_view input, char separator) {
  std::string joined;
  bool first = true;
  for (const std::string_view piece : Split(input, separator)) {
    if (!first) joined.push_back(separator);
    first = false;
    if (piece.find(separator) != std::string_view::npos) std::abort();
    joined.append(piece);
  }
  if (joined != input) std::abort();
  const Cut cut = CutAt(input, separator);
  if (cut.found != (input.find(separator) != std::string_view::npos)) std::abort();
  if (cut.found && std::string(cut.before) + separator + std::string(cut.after) != input) {
    std::abort();
  }
}

void CheckDecode(std::string_view input) {
  std::size_t pos = 0;
  while (pos < input.size()) {
    const Utf8Char c = DecodeUtf8(input.substr(pos));
    if (c.length == 0 || c.length > 4 || pos + c.length > input.size()) std::abort();
    if (!c.valid && (c.length != 1 || c.code != kReplacementCharacter)) std::abort();
    if (c.valid) {
      const bool surrogate = c.code >= 0xD800 && c.code <= 0xDFFF;
      const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (surrogate || c.code > 0x10FFFF || c.code < least[c.length]) std::abort();
    }
    pos += c.length;
  }
}

void CheckTrimAndCase(std::string_view input) {
  const std::string_view trimmed = Trim(input);
  if (!trimmed.empty() && (kAsciiSpace.find(trimmed.front()) != std::string_view::npos ||
                           kAsciiSpace.find(trimmed.back()) != std::string_view::npos)) {
    std::abort();
  }
  if (input.find(trimmed) == std::string_view::npos) std::abort();
  const std::string lower = ToAsciiLower(input);
  if (!EqualsIgnoringAsciiCase(lower, ToAsciiUpper(input))) std::abort();
  if (ToAsciiLower(ToAsciiUpper(input)) != lower) std::abort();
}

void CheckQuote(std::string_view input) {
  const std::string quoted = Quote(input);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  std::string_view inside(quoted);
  inside = inside.substr(1, inside.size() - 2);
  while (!inside.empty()) {
    const Utf8Char c = DecodeUtf8(inside);
    if (!c.valid || c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0) || c.code == 0x2028 ||
        c.code == 0x2029) {
      std::abort();
    }
    if (c.code == '"') std::abort();
    // An escape: its backslash and the character after it.
    inside.remove_prefix(c.code == '\\' ? 2 : c.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSplit(input, ',');
  CheckSplit(input, input.empty() ? ';' : input.front());
  CheckDecode(input);
  CheckTrimAndCase(input);
  CheckQuote(input);
  return 0;
}
