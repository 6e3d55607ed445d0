/*
 * Converts between field values and PostgreSQL values. TextParam, IntegerText and TimeText turn
 * fields into text parameters. The Put overloads write a result cell into an int32, string or
 * DateTime field, choosing a decoding by the kind of value the source column holds. Date-times
 * count from PostgreSQL's 2000-01-01 epoch and take the alias's zone. A kind an overload cannot
 * take throws a pg::Error naming the column and its type.
 */
#include "orm/detail/values.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

namespace tamarind::orm::detail {

namespace {

// PostgreSQL's binary dates and timestamps count from 2000-01-01, not from the Unix epoch.
constexpr std::chrono::sys_days kPgEpoch{std::chrono::year{2000} / 1 / 1};

// Returns the error rather than throwing it; each Put throws it itself.
pg::Error Unreadable(const pg::Result& result, int column, std::string_view into) {
  return pg::Error(fmt::format("column \"{}\" (type {}) cannot be read into {}",
                               result.ColumnName(column), result.ColumnType(column), into));
}

}  // namespace

const char* TextParam(const std::string& text) {
  // c_str() would end the text at the first NUL and silently cut it short, so such text is refused
  // with SQLSTATE 22021.
  if (text.find('\0') != std::string::npos) {
    throw pg::Error("a text value holds U+0000, which the database cannot store", "22021");
  }
  return text.c_str();
}

std::string IntegerText(int64_t value) { return fmt::format_int(value).str(); }

std::optional<std::string> TimeText(const datetime::DateTime& value, ColumnKind kind,
                                    const datetime::Zone& alias_zone) {
  // A zero DateTime yields no text at all.
  if (value.IsZero()) return std::nullopt;
  // West of UTC, midnight UTC of a date falls on the day before; the date column keeps the
  // calendar date of the text, so such a date is written at UTC.
  if (kind == ColumnKind::kDate && alias_zone.OffsetAt(value.seconds()).count() < 0) {
    return datetime::FormatPgTimestamp(value.In(datetime::Zone{}));
  }
  return datetime::FormatPgTimestamp(value.In(alias_zone));
}

// The local zone is read once, on the first call, so later changes to the system zone are not
// seen.
const datetime::Zone& LocalZone() {
  static const datetime::Zone zone = datetime::Zone::Local();
  return zone;
}

void Put(int32_t& field, std::string_view bytes, const Source& source, const pg::Result& result,
         const datetime::Zone&) {
  switch (source.kind) {
    case pg::ValueKind::kInteger:
      field = static_cast<int32_t>(pg::ReadInteger(bytes));
      return;
    case pg::ValueKind::kText: {
      int64_t value = 0;
      // The whole text must parse: "12" gives 12, while "12a" or "" gives 0 rather than an error.
      const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
      field = error == std::errc{} && end == bytes.data() + bytes.size()
                  ? static_cast<int32_t>(value)
                  : 0;
      return;
    }
    default:
      throw Unreadable(result, source.column, "an integer");
  }
}

void Put(std::string& field, std::string_view bytes, const Source& source, const pg::Result& result,
         const datetime::Zone&) {
  switch (source.kind) {
    case pg::ValueKind::kText:
      field.assign(bytes);
      return;
    case pg::ValueKind::kInteger:
      field = IntegerText(pg::ReadInteger(bytes));
      return;
    default:
      throw Unreadable(result, source.column, "a text");
  }
}

void Put(datetime::DateTime& field, std::string_view bytes, const Source& source,
         const pg::Result& result, const datetime::Zone& alias_zone) {
  switch (source.kind) {
    case pg::ValueKind::kInstant: {
      const int64_t micros = pg::ReadMicrosSince2000(bytes);
      // Makes the division round down: -1'500'000 µs first gives seconds -1 and rest -500'000,
      // which then becomes seconds -2 and rest 500'000.
      int64_t seconds = micros / 1'000'000;
      int64_t rest = micros % 1'000'000;
      if (rest < 0) {
        rest += 1'000'000;
        --seconds;
      }
      field = datetime::DateTime(kPgEpoch + std::chrono::seconds{seconds},
                                 static_cast<int32_t>(rest * 1000), alias_zone);
      return;
    }
    case pg::ValueKind::kDate:
      // A day count becomes midnight that many days past kPgEpoch, with zero nanoseconds.
      field = datetime::DateTime(kPgEpoch + std::chrono::days{pg::ReadDaysSince2000(bytes)}, 0,
                                 alias_zone);
      return;
    default:
      throw Unreadable(result, source.column, "a date-time");
  }
}

}  // namespace tamarind::orm::detail
