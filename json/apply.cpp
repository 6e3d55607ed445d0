#include "json/json.h"
#include "text/text.h"

namespace tamarind::json::detail {
namespace {

// Our field names are ASCII, so simple case folding reduces to ASCII letter case plus the two
// non-ASCII runes that fold onto ASCII letters: KELVIN SIGN onto k, LATIN SMALL LETTER LONG S
// onto s.
bool EqualsFolded(std::string_view key, std::string_view name) {
  constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  constexpr std::string_view kLongS = "\xC5\xBF";
  std::size_t pos = 0;
  for (const char expected : name) {
    if (pos == key.size()) return false;
    const char lower = text::AsciiLower(expected);
    if (text::AsciiLower(key[pos]) == lower) {
      ++pos;
    } else if (lower == 'k' && key.substr(pos, kKelvinSign.size()) == kKelvinSign) {
      pos += kKelvinSign.size();
    } else if (lower == 's' && key.substr(pos, kLongS.size()) == kLongS) {
      pos += kLongS.size();
    } else {
      return false;
    }
  }
  return pos == key.size();
}

}  // namespace

std::optional<std::size_t> FindField(std::span<const record::FieldInfo> fields,
                                     std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == key) return i;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (EqualsFolded(key, fields[i].name)) return i;
  }
  return std::nullopt;
}

Flow ApplyValue(Cursor& in, datetime::DateTime& field, ReadState& state) {
  const Cursor::Kind kind = in.Peek();
  if (kind == Cursor::Kind::kNull) {
    in.SkipValue();
    return Flow::kGoOn;
  }
  if (kind == Cursor::Kind::kString) {
    if (const auto value = datetime::ParseRfc3339(in.ReadTransientString())) {
      field = *value;
      return Flow::kGoOn;
    }
  }
  field = datetime::DateTime{};
  state.error = true;
  return Flow::kStop;
}

}  // namespace tamarind::json::detail
