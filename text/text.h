#pragma once
// Small text jobs every layer shares: ASCII letter case, trimming, splitting, UTF-8 decoding,
// double-quoted escaping and the local-time stamp that begins each log line. The byte-level
// parts are constexpr so that compile-time parsers (the record's storage marks) use them too.

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

namespace tamarind::text {

// ASCII letter case; every other byte, UTF-8 included, is left as it is.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ToAsciiLower(std::string_view text);
std::string ToAsciiUpper(std::string_view text);

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit of either letter case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The six ASCII white-space characters.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the characters of `set` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view set = kAsciiSpace) {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// The pieces of a text between occurrences of a separator, empty ones included: "a,,b" gives
// "a", "", "b"; "a," gives "a", ""; the empty text gives one empty piece. Iterated in place,
// without copies: for (std::string_view piece : Split(text, ',')).
class Split {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    constexpr Iterator() = default;
    constexpr Iterator(std::string_view text, char separator) : rest_(text), separator_(separator) {
      ++*this;
    }

    constexpr std::string_view operator*() const { return piece_; }
    constexpr Iterator& operator++() {
      if (last_) {
        done_ = true;
        return *this;
      }
      const auto at = rest_.find(separator_);
      piece_ = rest_.substr(0, at);
      if (at == std::string_view::npos) {
        last_ = true;
      } else {
        rest_.remove_prefix(at + 1);
      }
      return *this;
    }
    constexpr Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    constexpr bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    std::string_view rest_;
    std::string_view piece_;
    char separator_ = '\0';
    bool last_ = false;
    bool done_ = false;
  };

  constexpr Split(std::string_view text, char separator) : text_(text), separator_(separator) {}
  constexpr Iterator begin() const { return Iterator(text_, separator_); }
  constexpr std::default_sentinel_t end() const { return std::default_sentinel; }

 private:
  std::string_view text_;
  char separator_;
};

// A text cut at the first occurrence of a separator: "name,config" gives "name" and "config".
// Without the separator, `before` is the whole text, `after` is empty and `found` false.
struct Cut {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
constexpr Cut CutAt(std::string_view text, char separator) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return Cut{text, {}, false};
  return Cut{text.substr(0, at), text.substr(at + 1), true};
}

// U+FFFD, which stands in for bytes that are not UTF-8, and its encoding.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct Utf8Char {
  char32_t code = kReplacementCharacter;
  std::size_t length = 1;  // bytes taken from the text
  bool valid = false;
};

// Decodes the character at the front of `text`, which must not be empty. A byte that does not
// begin a valid sequence (a stray continuation byte, an overlong form, an encoded surrogate, a
// code point above U+10FFFF, a truncated sequence) decodes alone, as an invalid U+FFFD.
constexpr Utf8Char DecodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Char{lead, 1, true};
  // The second byte's range is narrowed for the leads that could otherwise start an overlong
  // form (E0, F0), a surrogate (ED) or a code point above U+10FFFF (F4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return Utf8Char{};
  }
  if (text.size() < length) return Utf8Char{};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    const bool in_range = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!in_range) return Utf8Char{};
    code = (code << 6) | (next & 0x3Fu);
  }
  return Utf8Char{code, length, true};
}

// A double-quoted form of `text` with Go-style escapes, as "%q" writes it: quotation mark,
// backslash and the C control escapes by name, other control bytes and bytes that are not
// UTF-8 as \xNN, unprintable characters beyond ASCII as \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view text);

enum class TimePrecision { kSeconds, kMilliseconds };

// A log line that begins with `lead`, the local time ("2026/12/15 17:04:05", or
// "2026/12/15 17:04:05.123") and one blank; the caller appends the rest, line feed included.
class StampedLine {
 public:
  StampedLine(TimePrecision precision, std::string_view lead = {});
  StampedLine(std::chrono::system_clock::time_point when, TimePrecision precision,
              std::string_view lead = {});

  auto Inserter() { return std::back_inserter(line_); }
  void Append(std::string_view piece) { line_.append(piece); }
  void Append(char c) { line_.push_back(c); }
  std::string_view Text() const { return line_; }

  // One write(2) for the whole line, continued after a partial write and retried after an
  // interruption, so that lines of several threads never interleave.
  void WriteTo(int fd) const;
  // One fwrite, then fflush: stdio locks the stream for the call.
  void WriteTo(std::FILE* out) const;

 private:
  // A plain string: the stamp is written without fmt's buffers, whose virtual calls the
  // sanitizer build checks in ways that need a free descriptor, which a process logging that
  // it has none lacks.
  std::string line_;
};

// Writes all of `bytes` to `fd` with as few write(2) calls as it takes; an error drops the rest.
void WriteAll(int fd, std::string_view bytes);

}  // namespace tamarind::text
