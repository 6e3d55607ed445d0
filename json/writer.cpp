/*
 * Serialises values into one growing JSON string. AppendEscaped turns arbitrary bytes into a JSON
 * string body, and QuoteKey wraps that body so a key can be escaped once and handed to Key many
 * times. Writer appends tokens in call order, and Key or Element must come before each member or
 * element. container_empty_ is the one flag Begin, End and NextItem share to decide whether a
 * comma or a closing newline is due.
 */
#include <fmt/format.h>

#include "json/json.h"
#include "text/text.h"

namespace tamarind::json::detail {
namespace {

// Enough for a small record in one go; larger texts grow geometrically from here.
constexpr std::size_t kInitialCapacity = 512;
// How large a text a list's first element may make room for; past it the text grows as it goes.
// Room not yet written costs address space, not memory.
constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;
// Indexed by a nibble: byte 0x3C ('<') gives '3' and 'c'.
constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are.
constexpr bool IsPlain(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\' && byte != '<' && byte != '>' &&
         byte != '&';
}

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
  const char escape[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  out.append(escape, sizeof escape);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && IsPlain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + pos, run - pos);
    pos = run;
    if (pos == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          AppendUnicodeEscape(out, byte);
          break;
      }
      ++pos;
      continue;
    }
    const text::Utf8Char decoded = text::DecodeUtf8(text.substr(pos));
    if (!decoded.valid) {
      out.append("\\ufffd");
      ++pos;
      continue;
    }
    const std::string_view sequence = text.substr(pos, decoded.length);
    // U+2028 and U+2029 end lines in JavaScript source, so they never travel raw.
    if (sequence == "\xE2\x80\xA8") {
      out.append("\\u2028");
    } else if (sequence == "\xE2\x80\xA9") {
      out.append("\\u2029");
    } else {
      out.append(sequence);
    }
    pos += decoded.length;
  }
}

// Returns the key with its quotes, ready for Key, which appends it unchanged.
std::string QuoteKey(std::string_view name) {
  std::string quoted = "\"";
  AppendEscaped(quoted, name);
  quoted.push_back('"');
  return quoted;
}

Writer::Writer(Layout layout) : layout_(layout) { out_.reserve(kInitialCapacity); }

// Reserves about item_bytes for each of items, capped so the text never reserves past kMaxReserve.
// For example, 1000 items of 80 bytes want 90 each, so 90000 bytes more. Comparing items with room
// / wanted keeps items * wanted from overflowing.
void Writer::ReserveFor(std::size_t items, std::size_t item_bytes) {
  // The extra eighth covers elements somewhat longer than the first.
  const std::size_t wanted = item_bytes + item_bytes / 8;
  if (wanted == 0 || out_.size() >= kMaxReserve) return;
  const std::size_t room = kMaxReserve - out_.size();
  out_.reserve(out_.size() + (items > room / wanted ? room : items * wanted));
}

void Writer::Null() { out_.append("null"); }

void Writer::Int(int32_t value) {
  const fmt::format_int digits(value);
  out_.append(digits.data(), digits.size());
}

void Writer::String(std::string_view text) {
  out_.push_back('"');
  AppendEscaped(out_, text);
  out_.push_back('"');
}

void Writer::Time(const datetime::DateTime& value) {
  out_.push_back('"');
  if (!datetime::AppendRfc3339(out_, value)) {
    throw WriteError(fmt::format("json: cannot write date-time: year {} outside of range [0,9999]",
                                 value.ToCivil().year));
  }
  out_.push_back('"');
}

void Writer::BeginObject() {
  out_.push_back('{');
  ++depth_;
  container_empty_ = true;
}

void Writer::Key(std::string_view quoted) {
  NextItem();
  out_.append(quoted);
  out_.append(layout_ == Layout::kIndented ? ": " : ":");
}

// An empty container closes as {} on one line. Afterwards the flag describes the parent, which now
// holds this container, so its next item gets a comma.
void Writer::EndObject() {
  --depth_;
  if (!container_empty_) NewLine(depth_);
  out_.push_back('}');
  container_empty_ = false;
}

void Writer::BeginArray() {
  out_.push_back('[');
  ++depth_;
  container_empty_ = true;
}

void Writer::Element() { NextItem(); }

void Writer::EndArray() {
  --depth_;
  if (!container_empty_) NewLine(depth_);
  out_.push_back(']');
  container_empty_ = false;
}

// In the indented layout, {"a":1} comes out as {, a newline, two spaces, "a": 1, a newline, }.
void Writer::NextItem() {
  if (!container_empty_) out_.push_back(',');
  container_empty_ = false;
  NewLine(depth_);
}

void Writer::NewLine(std::size_t depth) {
  if (layout_ != Layout::kIndented) return;
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

}  // namespace tamarind::json::detail
