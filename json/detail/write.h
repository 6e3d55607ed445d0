#pragma once
// The writer behind json::Write: a token writer that knows the layout, and the templates that
// walk a value onto it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::json::detail {

class Writer {
 public:
  explicit Writer(Layout layout);

  void Null();
  void Int(int32_t value);
  void String(std::string_view text);
  // Throws WriteError for a year outside 0 to 9999.
  void Time(const datetime::DateTime& value);

  void BeginObject();
  // A key as QuoteKey wrote it.
  void Key(std::string_view quoted);
  void EndObject();
  void BeginArray();
  void Element();
  void EndArray();

  std::string Take() && { return std::move(out_); }
  std::size_t Size() const { return out_.size(); }
  // Room for `items` more items of about `item_bytes` each.
  void ReserveFor(std::size_t items, std::size_t item_bytes);

 private:
  void NextItem();
  void NewLine(std::size_t depth);

  std::string out_;
  Layout layout_;
  std::size_t depth_ = 0;
  // True right after an opening bracket: the container has no member or element yet.
  bool container_empty_ = false;
};

// Appends `text` as the inside of a JSON string, escapes applied.
void AppendEscaped(std::string& out, std::string_view text);
// `name` as a JSON string: quoted, escapes applied.
std::string QuoteKey(std::string_view name);

// R's keys, quoted once for the life of the process: every element of a long list has them.
template <record::Record R>
const auto& QuotedKeys() {
  static const auto keys = [] {
    constexpr auto fields = record::Fields<R>();
    std::array<std::string, fields.size()> quoted;
    for (std::size_t i = 0; i < fields.size(); ++i) quoted[i] = QuoteKey(fields[i].name);
    return quoted;
  }();
  return keys;
}

inline void WriteValue(Writer& out, std::nullptr_t) { out.Null(); }
inline void WriteValue(Writer& out, int32_t value) { out.Int(value); }
inline void WriteValue(Writer& out, std::string_view text) { out.String(text); }
inline void WriteValue(Writer& out, const datetime::DateTime& value) { out.Time(value); }

template <record::Record R>
void WriteValue(Writer& out, const R& record);

template <class T>
void WriteValue(Writer& out, const std::vector<T>& values) {
  out.BeginArray();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t before = out.Size();
    out.Element();
    WriteValue(out, values[i]);
    // The elements of a list are alike: once the first has shown its size, room is made for
    // the rest, so a long list is not copied over and over while it grows.
    if (i == 0) out.ReserveFor(values.size() - 1, out.Size() - before);
  }
  out.EndArray();
}

template <class T>
void WriteValue(Writer& out, const std::optional<std::vector<T>>& values) {
  if (values) {
    WriteValue(out, *values);
  } else {
    out.Null();
  }
}

template <record::Record R>
void WriteValue(Writer& out, const R& record) {
  const auto& keys = QuotedKeys<R>();
  std::size_t field = 0;
  out.BeginObject();
  record::ForEachField(record, [&](const record::FieldInfo&, const auto& value) {
    out.Key(keys[field++]);
    WriteValue(out, value);
  });
  out.EndObject();
}

}  // namespace tamarind::json::detail

namespace tamarind::json {

template <class T>
std::string Write(const T& value, Layout layout) {
  detail::Writer out(layout);
  detail::WriteValue(out, value);
  return std::move(out).Take();
}

}  // namespace tamarind::json
