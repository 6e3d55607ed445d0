#pragma once
// UTF-8 checks shared by the writer (which escapes bad bytes) and the reader (which replaces
// them): both treat each byte that does not begin a valid sequence as one bad byte.

#include <cstddef>
#include <string_view>

namespace tamarind::json::detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence that starts at text[pos] (a byte of 0x80 or more),
// or 0 when that byte does not begin one: overlong forms, encoded surrogates, code points
// above U+10FFFF and truncated sequences are all refused.
std::size_t ValidSequenceLength(std::string_view text, std::size_t pos);

}  // namespace tamarind::json::detail
