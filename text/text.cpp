/*
 * Implements the text helpers that are not constexpr: ASCII case conversion of whole strings,
 * Go-style quoting and the log-line stamp. Quote walks its input one ASCII byte or one decoded
 * UTF-8 character at a time. StampedLine's constructor writes the lead and the local time into
 * line_, and callers then append to it. WriteTo hands the finished line to a descriptor through
 * WriteAll, or to a stdio stream in a single fwrite.
 */
#include "text/text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>

namespace tamarind::text {

std::string ToAsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string ToAsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up begin a multibyte character or are stray, so they are decoded as UTF-8
    // instead of escaped one by one, and the loop resumes after the decoded length.
    if (byte >= 0x80) {
      const Utf8Char decoded = DecodeUtf8(text);
      if (!decoded.valid) {
        // An invalid decode has length 1, so only this byte is escaped and the next byte is tried
        // afresh: ED A0 80, an encoded surrogate, gives \xed\xa0\x80.
        out += fmt::format("\\x{:02x}", byte);
      } else {
        const char32_t rune = decoded.code;
        // Line and paragraph separators and the like are not printable as they stand.
        const bool printable =
            rune >= 0xA0 && rune != 0xAD && rune != 0x2028 && rune != 0x2029 && rune != 0xFEFF;
        if (printable) {
          out.append(text.substr(0, decoded.length));
        } else {
          out += rune > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<uint32_t>(rune))
                               : fmt::format("\\u{:04x}", static_cast<uint32_t>(rune));
        }
      }
      text.remove_prefix(decoded.length);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // DEL and control bytes without a named escape become \xNN, so 0x01 gives \x01; every
        // other ASCII byte is copied as it is.
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
    text.remove_prefix(1);
  }
  out += '"';
  return out;
}

namespace {

// `value` in decimal, zero-padded to `width` digits.
void AppendPadded(std::string& out, long long value, std::size_t width) {
  // Twenty-four bytes hold any long long in decimal, sign included, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < width) out.append(width - length, '0');
  out.append(digits, length);
}

}  // namespace

StampedLine::StampedLine(TimePrecision precision, std::string_view lead)
    : StampedLine(std::chrono::system_clock::now(), precision, lead) {}

StampedLine::StampedLine(std::chrono::system_clock::time_point when, TimePrecision precision,
                         std::string_view lead) {
  using namespace std::chrono;
  // tm_year counts from 1900 and tm_mon from zero, hence the additions below; the zone is whatever
  // the process's TZ gives.
  const std::time_t seconds = system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  line_.append(lead);
  AppendPadded(line_, local.tm_year + 1900, 4);
  line_.push_back('/');
  AppendPadded(line_, local.tm_mon + 1, 2);
  line_.push_back('/');
  AppendPadded(line_, local.tm_mday, 2);
  line_.push_back(' ');
  AppendPadded(line_, local.tm_hour, 2);
  line_.push_back(':');
  AppendPadded(line_, local.tm_min, 2);
  line_.push_back(':');
  AppendPadded(line_, local.tm_sec, 2);
  if (precision == TimePrecision::kMilliseconds) {
    line_.push_back('.');
    // The tm carries whole seconds only, so the fraction is taken from when itself: 10:04:05.007
    // gives 7, which is padded to 007.
    AppendPadded(line_, duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000, 3);
  }
  line_.push_back(' ');
}

void StampedLine::WriteTo(int fd) const { WriteAll(fd, Text()); }

void StampedLine::WriteTo(std::FILE* out) const {
  std::fwrite(line_.data(), 1, line_.size(), out);
  std::fflush(out);
}

// A partial write skips past the bytes already written and writes the rest. EINTR retries the same
// bytes, and any other error returns with the remainder unwritten.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tamarind::text
