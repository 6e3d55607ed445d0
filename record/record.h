#pragma once
// Records are declared once, as a static constexpr tuple of field descriptors. Everything that
// needs to know a record's fields (JSON reading and writing, column names, schema, statements,
// row filling) walks that one list through ForEachField / ForEachFieldType.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "text/text.h"

namespace tamarind::record {

// Storage marks, parsed from the mark text ("auto;pk;index", "type(date)"): words separated
// by ';', surrounding spaces ignored, letter case ignored, name(value) carries a value.
struct Marks {
  enum class Type { kDefault, kDate, kDatetime };
  bool is_auto = false;
  bool is_pk = false;
  bool is_index = false;
  bool auto_now = false;
  Type type = Type::kDefault;
};

constexpr Marks ParseMarks(std::string_view text) {
  Marks marks;
  for (const std::string_view piece : text::Split(text, ';')) {
    std::string_view word = text::Trim(piece, " ");
    std::string_view value;
    if (const auto open = word.find('('); open != std::string_view::npos && word.back() == ')') {
      value = text::Trim(word.substr(open + 1, word.size() - open - 2), " ");
      word = text::Trim(word.substr(0, open), " ");
    }
    if (text::EqualsIgnoringAsciiCase(word, "auto")) {
      marks.is_auto = marks.is_pk = true;
    } else if (text::EqualsIgnoringAsciiCase(word, "pk")) {
      marks.is_pk = true;
    } else if (text::EqualsIgnoringAsciiCase(word, "index")) {
      marks.is_index = true;
    } else if (text::EqualsIgnoringAsciiCase(word, "auto_now")) {
      marks.auto_now = true;
    } else if (text::EqualsIgnoringAsciiCase(word, "type")) {
      if (text::EqualsIgnoringAsciiCase(value, "date")) marks.type = Marks::Type::kDate;
      if (text::EqualsIgnoringAsciiCase(value, "datetime")) marks.type = Marks::Type::kDatetime;
    }
  }
  return marks;
}

// One field of a record: its name as written (JSON key, source of the column name), the member
// it lives in and its storage marks.
template <class Owner, class T>
struct Field {
  using ValueType = T;
  std::string_view name;
  T Owner::*member;
  Marks marks;
  constexpr Field(std::string_view field_name, T Owner::*field_member,
                  std::string_view mark_text = {})
      : name(field_name), member(field_member), marks(ParseMarks(mark_text)) {}
};

// An embedded data part: its fields belong to the embedding record, flattened at this place.
template <class Owner, class Part>
struct Embedded {
  using PartType = Part;
  std::string_view name;
  Part Owner::*member;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, used for fuzzing).
template <class Owner, class Part>
Embedded(std::string_view, Part Owner::*) -> Embedded<Owner, Part>;

template <class T>
concept Record = requires {
  T::kFields;
};

// A table record also names its table and its record name (for full names).
template <class T>
concept TableRecord = Record<T> && requires {
  { T::TableName() } -> std::convertible_to<std::string_view>;
  { T::kRecordName } -> std::convertible_to<std::string_view>;
};

// A list of records that may be absent; absent and empty differ only in their JSON form.
template <class R>
using List = std::optional<std::vector<R>>;

template <class T>
struct IsList : std::false_type {};
template <class R>
struct IsList<List<R>> : std::true_type {
  using Element = R;
};

// What a visitor learns about a flattened field besides its value.
struct FieldInfo {
  std::string_view name;
  std::string_view part;  // the embedded data part it belongs to, empty for the record's own
  Marks marks;
};

namespace detail {
template <class T>
struct IsEmbedded : std::false_type {};
template <class O, class P>
struct IsEmbedded<Embedded<O, P>> : std::true_type {};

template <class R, class Fn>
constexpr void Walk(R& record, std::string_view part, Fn& fn) {
  std::apply(
      [&](const auto&... descriptor) {
        (
            [&](const auto& d) {
              using D = std::remove_cvref_t<decltype(d)>;
              if constexpr (IsEmbedded<D>::value) {
                Walk(record.*(d.member), d.name, fn);
              } else {
                fn(FieldInfo{d.name, part, d.marks}, record.*(d.member));
              }
            }(descriptor),
            ...);
      },
      std::remove_cvref_t<R>::kFields);
}

template <class R, class Fn>
constexpr void WalkTypes(std::string_view part, Fn& fn) {
  std::apply(
      [&](const auto&... descriptor) {
        (
            [&](const auto& d) {
              using D = std::remove_cvref_t<decltype(d)>;
              if constexpr (IsEmbedded<D>::value) {
                WalkTypes<typename D::PartType>(d.name, fn);
              } else {
                fn(FieldInfo{d.name, part, d.marks}, std::type_identity<typename D::ValueType>{});
              }
            }(descriptor),
            ...);
      },
      R::kFields);
}
}  // namespace detail

// Calls fn(FieldInfo, value&) for every field in order, embedded parts flattened in place.
// A field whose type is itself a record is handed over whole.
template <Record R, class Fn>
constexpr void ForEachField(R& record, Fn&& fn) {
  detail::Walk(record, {}, fn);
}
template <Record R, class Fn>
constexpr void ForEachField(const R& record, Fn&& fn) {
  detail::Walk(record, {}, fn);
}

// Calls fn(FieldInfo, std::type_identity<T>) for every field in order, without an object.
template <Record R, class Fn>
constexpr void ForEachFieldType(Fn&& fn) {
  detail::WalkTypes<R>({}, fn);
}

template <Record R>
constexpr std::size_t FieldCount() {
  std::size_t count = 0;
  ForEachFieldType<R>([&](const FieldInfo&, auto) { ++count; });
  return count;
}

// The flattened fields of R, in order.
template <Record R>
constexpr auto Fields() {
  std::array<FieldInfo, FieldCount<R>()> fields{};
  std::size_t i = 0;
  ForEachFieldType<R>([&](const FieldInfo& info, auto) { fields[i++] = info; });
  return fields;
}

// Calls fn(FieldInfo, value&) for the field at flattened position `index` only.
template <Record R, class Fn>
constexpr void VisitField(R& record, std::size_t index, Fn&& fn) {
  std::size_t i = 0;
  ForEachField(record, [&](const FieldInfo& info, auto& value) {
    if (i++ == index) fn(info, value);
  });
}

// The name of the first text field, in order and embedded parts included, that holds U+0000.
// Such a text cannot be kept whole: a C string ends at the character and PostgreSQL's text
// type refuses it.
template <Record R>
std::optional<std::string_view> FirstTextHoldingNul(const R& record) {
  std::optional<std::string_view> found;
  ForEachField(record, [&](const FieldInfo& info, const auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
      if (!found && value.find('\0') != std::string::npos) found = info.name;
    }
  });
  return found;
}

template <Record R>
constexpr bool HasDistinctNames() {
  constexpr auto fields = Fields<R>();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = i + 1; j < fields.size(); ++j) {
      if (fields[i].name == fields[j].name) return false;
    }
  }
  return true;
}

template <Record R>
constexpr std::size_t KeyCount() {
  std::size_t keys = 0;
  for (const auto& field : Fields<R>()) keys += field.marks.is_pk ? 1 : 0;
  return keys;
}

// What every record declaration asserts about itself.
template <Record R>
constexpr bool IsWellFormed() {
  if constexpr (TableRecord<R>) {
    return HasDistinctNames<R>() && KeyCount<R>() == 1;
  } else {
    return HasDistinctNames<R>() && KeyCount<R>() == 0;
  }
}

}  // namespace tamarind::record
