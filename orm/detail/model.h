#pragma once
// What the mapper knows about one table record: its table, its columns in field order and the
// statement texts derived from them, built once per record type.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "datetime/datetime.h"
#include "record/record.h"

namespace tamarind::orm::detail {

// Field name to column name: "Id_Transaksi" -> "id__transaksi".
std::string ColumnName(std::string_view field_name);

enum class ColumnKind { kAutoKey, kInteger, kText, kDate, kDatetime };

struct Column {
  std::string name;
  std::string full_name;
  ColumnKind kind;
  bool is_index = false;
  bool auto_now = false;
};

struct Model {
  std::string table;
  std::string full_name;
  std::vector<Column> columns;
  std::string insert_with_key;
  std::string insert_without_key;
  std::string setval;
  std::string update;
  std::string select_all;
  std::string select_by_id;
};

inline constexpr std::string_view kModelPath = "tamarind/models";
// Not rewritten by an update: the row keeps the time it was created.
inline constexpr std::string_view kCreatedColumn = "created_date";

void AddColumn(Model& model, std::string_view field, std::string_view part, ColumnKind kind,
               const record::Marks& marks);
void BuildStatements(Model& model);

std::string CreateStatement(const Model& model);
std::vector<std::string> IndexStatements(const Model& model);
// Columns marked for an index get one named "<table>_<column>"; the key has its own.
bool HasIndex(const Column& column);
std::string IndexName(const Model& model, const Column& column);
std::string CreateIndexStatement(const Model& model, const Column& column);
std::string AddColumnStatement(const Model& model, const Column& column);
std::string DropStatement(const Model& model);
// "?" -> "$1", "$2", ... in the statement text only.
std::string RewritePlaceholders(std::string_view sql);

template <class T>
constexpr ColumnKind KindOf(const record::Marks& marks) {
  if constexpr (std::is_same_v<T, datetime::DateTime>) {
    return marks.type == record::Marks::Type::kDate ? ColumnKind::kDate : ColumnKind::kDatetime;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ColumnKind::kText;
  } else {
    static_assert(std::is_integral_v<T>, "a table record holds integers, texts and date-times");
    return marks.is_auto ? ColumnKind::kAutoKey : ColumnKind::kInteger;
  }
}

template <record::TableRecord R>
const Model& ModelOf() {
  static const Model model = [] {
    Model built;
    built.table = std::string(R::TableName());
    built.full_name = std::string(kModelPath) + "." + std::string(R::kRecordName);
    record::ForEachFieldType<R>([&](const record::FieldInfo& info, auto type) {
      using T = typename decltype(type)::type;
      AddColumn(built, info.name, info.part, KindOf<T>(info.marks), info.marks);
    });
    BuildStatements(built);
    return built;
  }();
  return model;
}

}  // namespace tamarind::orm::detail
