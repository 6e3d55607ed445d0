/*
 * Reads JSON text in place by moving an index through it. It assumes the syntax has already been
 * checked, so most steps advance without testing what they pass over. Peek classifies the next
 * value by its first byte. EnterObject with NextMember, and EnterArray with NextElement, walk
 * containers by consuming separators and leaving pos_ at each value. ReadString decodes escapes
 * and replaces bad UTF-8, while SkipValue and ReadNumber step over a whole value. Each entry point
 * starts with SkipSpace, so callers never skip whitespace themselves.
 */
#include "json/json.h"
#include "text/text.h"

namespace tamarind::json::detail {
namespace {

// The four whitespace bytes JSON allows between tokens.
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A digit that the validation has already checked.
constexpr uint32_t HexValue(char c) { return static_cast<uint32_t>(text::HexDigitValue(c)); }

// UTF-16 surrogate halves: high is D800 to DBFF, low is DC00 to DFFF.
constexpr bool IsHighSurrogate(uint32_t code) { return code >= 0xD800 && code < 0xDC00; }
constexpr bool IsLowSurrogate(uint32_t code) { return code >= 0xDC00 && code < 0xE000; }

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 is below 0x800, so it gives
// 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (code >> 6)),
                          static_cast<char>(0x80 | (code & 0x3F))};
    out.append(bytes, sizeof bytes);
  } else if (code < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (code >> 12)),
                          static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code & 0x3F))};
    out.append(bytes, sizeof bytes);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    out.append(bytes, sizeof bytes);
  }
}

}  // namespace

Cursor::Kind Cursor::Peek() {
  SkipSpace();
  // Any other first byte, such as '-' or a digit, is reported as a number.
  switch (text_[pos_]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
      return Kind::kTrue;
    case 'f':
      return Kind::kFalse;
    case 'n':
      return Kind::kNull;
    default:
      return Kind::kNumber;
  }
}

void Cursor::SkipValue() {
  SkipSpace();
  const char first = text_[pos_];
  // Numbers, true, false and null end at whitespace or at the next comma or closer.
  if (first != '{' && first != '[' && first != '"') {
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != ',' &&
           text_[pos_] != '}' && text_[pos_] != ']') {
      ++pos_;
    }
    return;
  }
  // Count brackets outside strings; the checked syntax guarantees they balance.
  std::size_t depth = 0;
  do {
    const char c = text_[pos_++];
    // Inside a string, a backslash skips two bytes, so an escaped quote does not end it. A string
    // on its own leaves depth at 0, so the loop stops right after its closing quote.
    if (c == '"') {
      while (text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
      ++pos_;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  } while (depth > 0);
}

void Cursor::EnterObject() {
  SkipSpace();
  ++pos_;
}

// On the closing brace, consumes it and returns false. Otherwise it consumes a comma if one is
// present, reads the key into key_ and steps over the colon, leaving pos_ at the member's value.
bool Cursor::NextMember() {
  SkipSpace();
  if (text_[pos_] == '}') {
    ++pos_;
    return false;
  }
  if (text_[pos_] == ',') {
    ++pos_;
    SkipSpace();
  }
  key_.clear();
  ReadString(key_);
  SkipSpace();
  ++pos_;  // the colon
  return true;
}

void Cursor::EnterArray() {
  SkipSpace();
  ++pos_;
}

bool Cursor::NextElement() {
  SkipSpace();
  if (text_[pos_] == ']') {
    ++pos_;
    return false;
  }
  // The first element has no comma before it; each later one has its comma consumed here.
  if (text_[pos_] == ',') ++pos_;
  return true;
}

void Cursor::ReadString(std::string& out) {
  SkipSpace();
  ++pos_;  // the opening quote
  while (true) {
    // Copies runs of plain ASCII in one append, stopping at a quote, a backslash or any byte of
    // 0x80 and above.
    std::size_t run = pos_;
    while (text_[run] != '"' && text_[run] != '\\' &&
           static_cast<unsigned char>(text_[run]) < 0x80) {
      ++run;
    }
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c != '\\') {
      // A byte that does not begin a valid sequence is replaced alone.
      const text::Utf8Char decoded = text::DecodeUtf8(text_.substr(pos_));
      // A valid multi-byte sequence is copied unchanged.
      out.append(decoded.valid ? text_.substr(pos_, decoded.length) : text::kReplacementUtf8);
      pos_ += decoded.length;
      continue;
    }
    const char escape = text_[pos_ + 1];
    pos_ += 2;
    switch (escape) {
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'u':
        break;
      default:
        // The remaining escapes, such as \" and \\, stand for the byte after the backslash.
        out.push_back(escape);
        continue;
    }
    const auto hex4 = [this](std::size_t at) {
      return HexValue(text_[at]) << 12 | HexValue(text_[at + 1]) << 8 |
             HexValue(text_[at + 2]) << 4 | HexValue(text_[at + 3]);
    };
    uint32_t code = hex4(pos_);
    pos_ += 4;
    if (IsHighSurrogate(code)) {
      // Only an immediately following low-surrogate escape completes the pair; anything else
      // leaves the high half unpaired and is read on its own.
      const bool paired = text_.substr(pos_, 2) == "\\u" && IsLowSurrogate(hex4(pos_ + 2));
      if (paired) {
        code = 0x10000 + ((code - 0xD800) << 10) + (hex4(pos_ + 2) - 0xDC00);
        pos_ += 6;
      } else {
        // A high half without its partner becomes U+FFFD, and whatever follows is read normally.
        code = 0xFFFD;
      }
    } else if (IsLowSurrogate(code)) {
      // A low half with no high half before it also becomes U+FFFD.
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
}

// The view points into scratch_, so the next call overwrites it.
std::string_view Cursor::ReadTransientString() {
  scratch_.clear();
  ReadString(scratch_);
  return scratch_;
}

// The number is returned as the raw bytes SkipValue passes over, ending at the next separator,
// closer or whitespace.
std::string_view Cursor::ReadNumber() {
  SkipSpace();
  const std::size_t start = pos_;
  SkipValue();
  return text_.substr(start, pos_ - start);
}

void Cursor::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

}  // namespace tamarind::json::detail
