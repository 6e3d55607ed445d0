#pragma once
// Values on their way to and from PostgreSQL: parameters as text, result columns from their
// binary form into record fields, and the walk that reaches every field of a read record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "datetime/datetime.h"
#include "orm/detail/model.h"
#include "pg/pg.h"
#include "record/record.h"

namespace tamarind::orm::detail {

// The text as libpq takes it, NUL-terminated. A text holding U+0000 would reach the server cut
// short at it, so it is refused as the server refuses that character: pg::Error with SQLSTATE
// 22021 (character_not_in_repertoire), a data error.
const char* TextParam(const std::string& text);

// Parameter texts of one statement; record texts are pointed at, not copied.
template <std::size_t N>
class ParamList {
 public:
  ParamList() = default;
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;

  // The text must outlive the statement: a record's own field.
  void Refer(const std::string& text) { values_[size_++] = TextParam(text); }
  void Refer(const std::string&&) = delete;
  void Own(std::optional<std::string> text) {
    if (!text) {
      values_[size_++] = nullptr;
      return;
    }
    owned_[size_] = std::move(*text);
    values_[size_] = TextParam(owned_[size_]);
    ++size_;
  }
  pg::Params View() const { return {values_.data(), size_}; }

 private:
  std::array<std::string, N> owned_;
  std::array<const char*, N> values_{};
  std::size_t size_ = 0;
};

std::string IntegerText(int64_t value);
// The text a date or date-time column receives; nullopt (NULL) for the zero time.
std::optional<std::string> TimeText(const datetime::DateTime& value, ColumnKind kind,
                                    const datetime::Zone& alias_zone);
// The process's local zone, looked up once.
const datetime::Zone& LocalZone();

// The result column a field is read from, and the kind of its type, looked up once per result.
struct Source {
  int column = -1;
  pg::ValueKind kind = pg::ValueKind::kOther;
};

// Puts the bytes of one non-NULL value of `source` into a field. Throws pg::Error for a value
// that cannot go into that field.
void Put(int32_t& field, std::string_view bytes, const Source& source, const pg::Result& result,
         const datetime::Zone&);
void Put(std::string& field, std::string_view bytes, const Source& source, const pg::Result& result,
         const datetime::Zone&);
void Put(datetime::DateTime& field, std::string_view bytes, const Source& source,
         const pg::Result& result, const datetime::Zone& alias_zone);

// Every field that can take a column, in declaration order, walking record-valued fields (named
// or embedded) in place at any depth.
template <record::Record R, class Fn>
void ForEachLeaf(R& record, Fn& fn) {
  record::ForEachField(record, [&](const record::FieldInfo& info, auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (record::Record<T>) {
      ForEachLeaf(value, fn);
    } else if constexpr (!record::IsList<T>::value) {
      fn(info, value);
    }
  });
}

template <record::Record R>
const std::vector<std::string>& LeafColumns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names;
    R sample{};
    auto collect = [&](const record::FieldInfo& info, auto&) {
      names.push_back(ColumnName(info.name));
    };
    ForEachLeaf(sample, collect);
    return names;
  }();
  return columns;
}

// One record per row; each field takes the last result column of its column name, and NULL
// leaves its zero value.
template <record::Record R>
std::vector<R> ReadRows(const pg::Result& result, const datetime::Zone& alias_zone) {
  const std::vector<std::string>& leaves = LeafColumns<R>();
  std::vector<Source> plan(leaves.size());
  for (int column = 0; column < result.Columns(); ++column) {
    const std::string_view name = result.ColumnName(column);
    for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
      if (leaves[leaf] == name) plan[leaf] = {column, pg::KindOf(result.ColumnType(column))};
    }
  }
  const int rows = result.Rows();
  std::vector<R> records(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    std::size_t leaf = 0;
    auto fill = [&](const record::FieldInfo&, auto& value) {
      const Source& source = plan[leaf++];
      if (source.column < 0) return;
      if (const auto bytes = result.Value(row, source.column)) {
        Put(value, *bytes, source, result, alias_zone);
      }
    };
    ForEachLeaf(records[static_cast<std::size_t>(row)], fill);
  }
  return records;
}

}  // namespace tamarind::orm::detail
