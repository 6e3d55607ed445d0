#pragma once
// Our own small JSON reader and writer: no library gives exactly the rules our records need
// (field-name keys with case-folded matching, per-field error handling, the date-time stop).
//
// Writing turns a record, a list of records or a scalar into JSON text, compact or indented.
// Reading applies JSON text to a record field by field and reports whether everything applied.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::json {

enum class Layout { kCompact, kIndented };

// Thrown when a value cannot be written; no partial text is produced.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a record (record::Record), record::List<R>, std::vector<R>, std::string /
// std::string_view (a JSON string), std::nullptr_t (null), int32_t or datetime::DateTime.
// Keys are the field names as declared, in flattened order; every field is written.
// Compact text has no white space; indented text puts each member and element on its own line,
// two spaces per level, with no line feed after the last line.
template <class T>
std::string Write(const T& value, Layout layout = Layout::kCompact);

// Applies `text` to `record` by the reading rules; returns false when the error indication
// is set (something was not applied), true otherwise.
// Malformed text applies nothing. A date-time member that does not hold an RFC 3339 string
// zeroes its field and ends the reading; members before it stay applied.
template <record::Record R>
bool Read(std::string_view text, R& record);

}  // namespace tamarind::json

#include "json/detail/read.h"
#include "json/detail/write.h"
