/*
 * Thin read accessors over a libpq result, plus decoders for the binary forms of integers,
 * timestamps and dates; KindOf sorts a column's type Oid into the few kinds the readers handle.
 */
#include <libpq-fe.h>

#include <cstdlib>

#include "pg/pg.h"

namespace tamarind::pg {

int Result::Rows() const { return PQntuples(result_.get()); }
int Result::Columns() const { return PQnfields(result_.get()); }
std::string_view Result::ColumnName(int column) const { return PQfname(result_.get(), column); }
Oid Result::ColumnType(int column) const { return PQftype(result_.get(), column); }
std::optional<std::string_view> Result::Value(int row, int column) const {
  const std::string_view bytes = Bytes(row, column);
  // Only an empty value can be NULL: a long result is read field by field, and a third lookup
  // for every field shows.
  if (bytes.empty() && PQgetisnull(result_.get(), row, column) != 0) return std::nullopt;
  return bytes;
}
// The view spans exactly PQgetlength bytes, so a binary value holding zero bytes stays whole.
std::string_view Result::Bytes(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}
int64_t Result::AffectedRows() const {
  const char* count = PQcmdTuples(result_.get());
  // PQcmdTuples gives an empty string for commands that report no row count, which reads as 0
  // here.
  return count == nullptr || *count == '\0' ? 0 : std::strtoll(count, nullptr, 10);
}

ValueKind KindOf(Oid type) {
  switch (type) {
    case oid::kInt2:
    case oid::kInt4:
    case oid::kInt8:
    case oid::kOid:
    case oid::kBool:
      return ValueKind::kInteger;
    case oid::kText:
    case oid::kVarchar:
    case oid::kBpchar:
    case oid::kName:
      return ValueKind::kText;
    case oid::kTimestamp:
    case oid::kTimestamptz:
      return ValueKind::kInstant;
    case oid::kDate:
      return ValueKind::kDate;
    default:
      return ValueKind::kOther;
  }
}

int64_t ReadInteger(std::string_view bytes) {
  if (bytes.empty()) return 0;
  // Reads big-endian two's complement: the start is all ones when the first byte's top bit is set,
  // so short values sign-extend; e.g. FF FE gives ...FFFE, that is -2, and 00 2A gives 42. With
  // more than eight bytes only the last eight survive the shifts.
  uint64_t value = static_cast<unsigned char>(bytes[0]) & 0x80U ? ~uint64_t{0} : 0;
  for (const char byte : bytes) value = (value << 8U) | static_cast<unsigned char>(byte);
  return static_cast<int64_t>(value);
}

// PostgreSQL sends a binary timestamp as 64-bit microseconds since 2000-01-01, so the integer
// reader serves unchanged.
int64_t ReadMicrosSince2000(std::string_view bytes) { return ReadInteger(bytes); }

// A binary date is a 32-bit day count from 2000-01-01; the narrowing keeps the low 32 bits.
int32_t ReadDaysSince2000(std::string_view bytes) {
  return static_cast<int32_t>(ReadInteger(bytes));
}

}  // namespace tamarind::pg
