#include "json/detail/utf8.h"

#include <cstdint>

namespace tamarind::json::detail {
namespace {

bool InRange(std::string_view text, std::size_t pos, uint8_t low, uint8_t high) {
  if (pos >= text.size()) return false;
  const auto byte = static_cast<uint8_t>(text[pos]);
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t ValidSequenceLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  // The second byte's range is narrowed for the leads that could otherwise start an overlong
  // form (E0, F0), a surrogate (ED) or a code point above U+10FFFF (F4).
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!InRange(text, pos + 1, low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!InRange(text, pos + i, 0x80, 0xBF)) return 0;
  }
  return length;
}

}  // namespace tamarind::json::detail
