/*
 * Turns a table record's fields into columns and derives from them every SQL text the mapper runs:
 * column names, CREATE TABLE, index, ADD COLUMN and DROP statements, and the insert, update and
 * select texts kept in Model. AddColumn is called once per field in field order, and
 * BuildStatements must follow the last AddColumn, because each statement lists model.columns in
 * that order and finds the key among them. Texts with parameters are first written with "?" and
 * then renumbered to "$1", "$2" and so on by RewritePlaceholders.
 */
#include "orm/detail/model.h"

#include <fmt/format.h>

#include <iterator>

#include "text/text.h"

namespace tamarind::orm::detail {

namespace {

constexpr std::string_view kNotNull = " NOT NULL";

// An auto key is plain integer here; Definition turns it into serial instead. The trailing return
// covers a value outside the enumerators.
std::string_view TypeText(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kAutoKey:
    case ColumnKind::kInteger:
      return "integer";
    case ColumnKind::kText:
      return "text";
    case ColumnKind::kDate:
      return "date";
    case ColumnKind::kDatetime:
      return "timestamp with time zone";
  }
  return "text";
}

// The clause carries its own surrounding spaces, " DEFAULT 0 " or " DEFAULT '' ", so created
// columns end with a space; date and date-time columns get no default.
std::string DefaultClause(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kAutoKey:
    case ColumnKind::kInteger:
      return fmt::format(" DEFAULT {} ", 0);
    case ColumnKind::kText:
      return fmt::format(" DEFAULT '{}' ", "");
    case ColumnKind::kDate:
    case ColumnKind::kDatetime:
      return {};
  }
  return {};
}

std::string Definition(const Column& column) {
  if (column.kind == ColumnKind::kAutoKey) return "serial NOT NULL PRIMARY KEY";
  return fmt::format("{}{}{}", TypeText(column.kind), kNotNull, DefaultClause(column.kind));
}

// The first auto-key column is the key; a model without one uses its first column.
const Column& Key(const Model& model) {
  for (const Column& column : model.columns) {
    if (column.kind == ColumnKind::kAutoKey) return column;
  }
  return model.columns.front();
}

}  // namespace

// "Id_Transaksi": the underscore is kept and "T" follows a non-underscore, so another "_" goes in,
// giving "Id__Transaksi" and then "id__transaksi". Leading underscores don't count: "_Foo" becomes
// "_foo". Each capital after the first splits, so "ID" becomes "i_d".
std::string ColumnName(std::string_view field_name) {
  std::string result;
  result.reserve(field_name.size() + 4);
  bool seen_non_underscore = false;
  for (std::size_t i = 0; i < field_name.size(); ++i) {
    const char c = field_name[i];
    if (i > 0 && c >= 'A' && c <= 'Z' && seen_non_underscore) result += '_';
    result += c;
    if (c != '_') seen_non_underscore = true;
  }
  return text::ToAsciiLower(result);
}

void AddColumn(Model& model, std::string_view field, std::string_view part, ColumnKind kind,
               const record::Marks& marks) {
  // Full names read "tamarind/models.<record>.<field>", with the embedded part between them when
  // the field comes from one.
  Column column{ColumnName(field),
                part.empty() ? fmt::format("{}.{}", model.full_name, field)
                             : fmt::format("{}.{}.{}", model.full_name, part, field),
                kind, marks.is_index, marks.auto_now};
  model.columns.push_back(std::move(column));
}

void BuildStatements(Model& model) {
  const Column& key = Key(model);
  auto insert = [&](bool with_key) {
    std::string names;
    std::string marks;
    for (const Column& column : model.columns) {
      // The key is matched by address, so `key` must refer into model.columns itself.
      if (&column == &key && !with_key) continue;
      if (!names.empty()) {
        names += ", ";
        marks += ", ";
      }
      fmt::format_to(std::back_inserter(names), "\"{}\"", column.name);
      marks += '?';
    }
    // RETURNING is added after renumbering and holds no "?"; with columns id, name, amount and no
    // key: INSERT INTO "t" ("name", "amount") VALUES ($1, $2) RETURNING "id".
    return RewritePlaceholders(
               fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", model.table, names, marks)) +
           fmt::format(" RETURNING \"{}\"", key.name);
  };
  model.insert_with_key = insert(true);
  model.insert_without_key = insert(false);
  // Moves the key's sequence up to the largest key in the table, so later inserts without a key
  // continue after keys given explicitly; it takes no parameters.
  model.setval = fmt::format(
      "SELECT setval(pg_get_serial_sequence('{0}', '{1}'), (SELECT MAX(\"{1}\") FROM \"{0}\"));",
      model.table, key.name);

  std::string sets;
  for (const Column& column : model.columns) {
    // The key is left out and bound last for WHERE, and created_date keeps its first value:
    // columns id, name, created_date, updated give SET "name" = $1, "updated" = $2 WHERE "id" =
    // $3.
    if (&column == &key || column.name == kCreatedColumn) continue;
    if (!sets.empty()) sets += ", ";
    fmt::format_to(std::back_inserter(sets), "\"{}\" = ?", column.name);
  }
  model.update = RewritePlaceholders(
      fmt::format("UPDATE \"{}\" SET {} WHERE \"{}\" = ?", model.table, sets, key.name));

  std::string list;
  for (const Column& column : model.columns) {
    if (!list.empty()) list += ", ";
    fmt::format_to(std::back_inserter(list), "T0.\"{}\"", column.name);
  }
  // The trailing space lets select_by_id append its WHERE clause directly.
  model.select_all = fmt::format("SELECT {} FROM \"{}\" T0 ", list, model.table);
  model.select_by_id =
      RewritePlaceholders(fmt::format("{}WHERE T0.\"{}\" = ? ", model.select_all, key.name));
}

std::string CreateStatement(const Model& model) {
  // A rule of 50 dashes frames the comment header above each table.
  const std::string rule(50, '-');
  std::string sql =
      fmt::format("-- {0}\n--  Table Structure for `{1}`\n-- {0}\n", rule, model.full_name);
  fmt::format_to(std::back_inserter(sql), "CREATE TABLE IF NOT EXISTS \"{}\" (\n", model.table);
  for (std::size_t i = 0; i < model.columns.size(); ++i) {
    const Column& column = model.columns[i];
    // Every column line but the last ends with a comma.
    fmt::format_to(std::back_inserter(sql), "    \"{}\" {}{}\n", column.name, Definition(column),
                   i + 1 < model.columns.size() ? "," : "");
  }
  sql += ");";
  return sql;
}

bool HasIndex(const Column& column) {
  // A key column gets no named index even when marked, as its primary key already has one.
  return column.is_index && column.kind != ColumnKind::kAutoKey;
}

std::string IndexName(const Model& model, const Column& column) {
  return fmt::format("{}_{}", model.table, column.name);
}

std::string CreateIndexStatement(const Model& model, const Column& column) {
  return fmt::format("CREATE INDEX \"{}\" ON \"{}\" (\"{}\");", IndexName(model, column),
                     model.table, column.name);
}

std::vector<std::string> IndexStatements(const Model& model) {
  std::vector<std::string> statements;
  for (const Column& column : model.columns) {
    if (HasIndex(column)) statements.push_back(CreateIndexStatement(model, column));
  }
  return statements;
}

std::string AddColumnStatement(const Model& model, const Column& column) {
  // Unlike Definition, an auto-key column is added as plain integer here, not serial.
  return fmt::format("ALTER TABLE \"{}\" ADD COLUMN \"{}\" {}{} {}", model.table, column.name,
                     TypeText(column.kind), kNotNull, DefaultClause(column.kind));
}

std::string DropStatement(const Model& model) {
  return fmt::format("DROP TABLE IF EXISTS \"{}\"", model.table);
}

// Each "?" is replaced in order of appearance: "a = ? AND b = ?" becomes "a = $1 AND b = $2".
std::string RewritePlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int ordinal = 0;
  for (const char c : sql) {
    if (c == '?') {
      fmt::format_to(std::back_inserter(out), "${}", ++ordinal);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tamarind::orm::detail
