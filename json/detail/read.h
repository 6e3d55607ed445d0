#pragma once
// The reader behind json::Read: a syntax check over the whole text, then one pass that walks
// the checked text and applies each member to the field its key finds.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::json::detail {

// Containers nested deeper than this make the text malformed.
inline constexpr std::size_t kMaxDepth = 1000;

// True when `text` is exactly one JSON value, optionally surrounded by white space, nested at
// most kMaxDepth deep. Strings may hold any bytes from 0x20 up, valid UTF-8 or not.
bool IsValid(std::string_view text);

// Walks text that IsValid accepted; it does not check the syntax again.
class Cursor {
 public:
  enum class Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

  explicit Cursor(std::string_view text) : text_(text) {}

  // The kind of the value that comes next.
  Kind Peek();
  void SkipValue();

  // Objects: Enter, then NextMember until it returns false (the closing brace is consumed).
  // The key of the current member stays readable through key() until the next call.
  void EnterObject();
  bool NextMember();
  std::string_view key() const { return key_; }

  // Arrays: Enter, then NextElement until it returns false; each true is followed by a value.
  void EnterArray();
  bool NextElement();

  // Decodes a string value: escapes resolved, surrogate pairs joined, an unpaired surrogate
  // escape and each invalid UTF-8 byte replaced by U+FFFD.
  void ReadString(std::string& out);
  // Decodes a string value into a buffer that the next call of this kind reuses.
  std::string_view ReadTransientString();
  // The text of a number value, as written.
  std::string_view ReadNumber();

 private:
  void SkipSpace();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_;
  std::string scratch_;
};

// The flattened position of the field `key` finds: an exact name first, else the first name
// equal under simple case folding (ASCII letters either case, U+212A for k, U+017F for s).
std::optional<std::size_t> FindField(std::span<const record::FieldInfo> fields,
                                     std::string_view key);

enum class Flow { kGoOn, kStop };

struct ReadState {
  bool error = false;
};

template <record::Record R>
Flow ApplyObject(Cursor& in, R& record, ReadState& state);

// A value of another kind than the field takes: skipped, and an error unless it is null.
inline Flow SkipOther(Cursor& in, Cursor::Kind kind, ReadState& state) {
  in.SkipValue();
  if (kind != Cursor::Kind::kNull) state.error = true;
  return Flow::kGoOn;
}

inline Flow ApplyValue(Cursor& in, int32_t& field, ReadState& state) {
  const Cursor::Kind kind = in.Peek();
  if (kind != Cursor::Kind::kNumber) return SkipOther(in, kind, state);
  // Only an integer as written counts: 5000.0 and 1e3 are refused although whole.
  const std::string_view number = in.ReadNumber();
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) {
    state.error = true;
    return Flow::kGoOn;
  }
  field = value;
  return Flow::kGoOn;
}

inline Flow ApplyValue(Cursor& in, std::string& field, ReadState& state) {
  const Cursor::Kind kind = in.Peek();
  if (kind != Cursor::Kind::kString) return SkipOther(in, kind, state);
  field.clear();
  in.ReadString(field);
  return Flow::kGoOn;
}

// A date-time that does not read ends the whole reading: callers rely on the members after it
// staying unapplied.
Flow ApplyValue(Cursor& in, datetime::DateTime& field, ReadState& state);

template <record::Record R>
Flow ApplyValue(Cursor& in, R& field, ReadState& state) {
  const Cursor::Kind kind = in.Peek();
  if (kind != Cursor::Kind::kObject) return SkipOther(in, kind, state);
  return ApplyObject(in, field, state);
}

template <record::Record R>
Flow ApplyValue(Cursor& in, record::List<R>& field, ReadState& state) {
  const Cursor::Kind kind = in.Peek();
  if (kind == Cursor::Kind::kNull) {
    in.SkipValue();
    field.reset();
    return Flow::kGoOn;
  }
  if (kind != Cursor::Kind::kArray) return SkipOther(in, kind, state);
  // Filled in place, so a reading that stops inside an element keeps what it got so far.
  std::vector<R>& elements = field.emplace();
  in.EnterArray();
  while (in.NextElement()) {
    if (ApplyValue(in, elements.emplace_back(), state) == Flow::kStop) return Flow::kStop;
  }
  return Flow::kGoOn;
}

template <record::Record R>
Flow ApplyObject(Cursor& in, R& record, ReadState& state) {
  static constexpr auto kFields = record::Fields<R>();
  in.EnterObject();
  while (in.NextMember()) {
    const std::optional<std::size_t> index = FindField(kFields, in.key());
    if (!index) {
      in.SkipValue();
      continue;
    }
    Flow flow = Flow::kGoOn;
    record::VisitField(record, *index, [&](const record::FieldInfo&, auto& field) {
      flow = ApplyValue(in, field, state);
    });
    if (flow == Flow::kStop) return Flow::kStop;
  }
  return Flow::kGoOn;
}

}  // namespace tamarind::json::detail

namespace tamarind::json {

template <record::Record R>
bool Read(std::string_view text, R& record) {
  if (!detail::IsValid(text)) return false;
  detail::Cursor in(text);
  const detail::Cursor::Kind kind = in.Peek();
  if (kind == detail::Cursor::Kind::kNull) return true;
  if (kind != detail::Cursor::Kind::kObject) return false;
  detail::ReadState state;
  detail::ApplyObject(in, record, state);
  return !state.error;
}

}  // namespace tamarind::json
