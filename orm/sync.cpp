// Schema synchronisation and the create statements of every registered record.

#include <fmt/format.h>

#include <set>

#include "orm/detail/internal.h"

namespace tamarind::orm {

namespace {

// A table in any schema other than the two system ones counts, matched by table name alone.
constexpr std::string_view kTablesQuery =
    "SELECT table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' AND "
    "table_schema NOT IN ('pg_catalog', 'information_schema')";
constexpr std::string_view kColumnsQuery =
    "SELECT column_name, data_type, is_nullable FROM information_schema.columns where "
    "table_schema NOT IN ('pg_catalog', 'information_schema') and table_name = '{}'";
constexpr std::string_view kIndexQuery =
    "SELECT COUNT(*) FROM pg_indexes WHERE tablename = '{}' AND indexname = '{}'";

// Collects column 0 of every row into a set, so duplicates collapse. The index query's single
// COUNT row comes back as a one-element set.
std::set<std::string, std::less<>> FirstColumn(const pg::Result& result) {
  std::set<std::string, std::less<>> values;
  for (int row = 0; row < result.Rows(); ++row) values.emplace(result.Bytes(row, 0));
  return values;
}

// Puts four spaces before each line and keeps the line breaks. Trace with "A\nB": start 0, end 1
// gives "    A"; start 2, end 3 gives "\n    B"; start 4 ends the loop. A trailing line feed
// yields a last line of just four spaces.
std::string Indented(std::string_view statement) {
  std::string out;
  std::size_t start = 0;
  while (start <= statement.size()) {
    const std::size_t end = std::min(statement.find('\n', start), statement.size());
    fmt::format_to(std::back_inserter(out), "{}    {}", start == 0 ? "" : "\n",
                   statement.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class Sync {
 public:
  Sync(pg::Pool& pool, SyncOptions options) : pool_(pool), options_(options) {}

  // With force, every model's table is dropped first. The existing tables are then listed once,
  // and each model is updated or created. UpdateTable and CreateTable return an error only after
  // Stops has decided to stop, so any error returned ends the run.
  std::optional<Error> Run() {
    const auto& models = detail::Models();
    if (options_.force) {
      for (const detail::Model* model : models) {
        Report(fmt::format("drop table `{}`\n", model->table));
        const std::string drop = detail::DropStatement(*model);
        const auto error = Execute(drop);
        // The statement is printed after it has run, so an error message from Stops comes before
        // it.
        if (options_.verbose) fmt::print("    {}\n\n", drop);
        if (Stops(error)) return error;
      }
    }
    std::set<std::string, std::less<>> tables;
    if (const auto error = Query(kTablesQuery, tables); Stops(error)) return error;
    for (const detail::Model* model : models) {
      const auto error = tables.contains(model->table) ? UpdateTable(*model) : CreateTable(*model);
      if (error) return error;
    }
    std::fflush(stdout);
    return std::nullopt;
  }

 private:
  // Only adds missing columns; existing ones are never changed or dropped. Then, for each indexed
  // column, it creates the index when pg_indexes counts none of that name or the query returns no
  // row.
  std::optional<Error> UpdateTable(const detail::Model& model) {
    Report(fmt::format("table `{}` already exists, skip\n", model.table));
    std::set<std::string, std::less<>> columns;
    if (const auto error = Query(fmt::format(kColumnsQuery, model.table), columns); Stops(error)) {
      return error;
    }
    for (const detail::Column& column : model.columns) {
      if (columns.contains(column.name)) continue;
      Report(fmt::format("add column `{}` for table `{}`\n", column.full_name, model.table));
      const std::string add = detail::AddColumnStatement(model, column);
      const auto error = Execute(add);
      if (options_.verbose) fmt::print("    {}\n", add);
      if (Stops(error)) return error;
    }
    for (const detail::Column& column : model.columns) {
      if (!detail::HasIndex(column)) continue;
      const std::string index = detail::IndexName(model, column);
      std::set<std::string, std::less<>> count;
      if (const auto error = Query(fmt::format(kIndexQuery, model.table, index), count);
          Stops(error)) {
        return error;
      }
      if (!count.empty() && *count.begin() != "0") continue;
      Report(fmt::format("create index `{}` for table `{}`\n", index, model.table));
      const std::string create = detail::CreateIndexStatement(model, column);
      const auto error = Execute(create);
      if (options_.verbose) fmt::print("    {}\n", create);
      if (Stops(error)) return error;
    }
    return std::nullopt;
  }

  // The create statement runs first, then each index statement. Each is printed indented after it
  // runs, and a blank line closes the block; this is the layout kCreateBlocks expects.
  std::optional<Error> CreateTable(const detail::Model& model) {
    Report(fmt::format("create table `{}` \n", model.table));
    std::vector<std::string> statements{detail::CreateStatement(model)};
    for (std::string& index : detail::IndexStatements(model))
      statements.push_back(std::move(index));
    for (const std::string& statement : statements) {
      const auto error = Execute(statement);
      if (options_.verbose) fmt::print("{}\n", Indented(statement));
      if (Stops(error)) return error;
    }
    if (options_.verbose) fmt::print("\n");
    return std::nullopt;
  }

  void Report(const std::string& line) const {
    if (options_.report) fmt::print("{}", line);
  }

  // Turns a thrown Error into a return value so the caller can decide, through Stops, whether to
  // go on.
  std::optional<Error> Execute(std::string_view statement) {
    try {
      pool_.ExecuteText(statement);
      return std::nullopt;
    } catch (const Error& error) {
      return error;
    }
  }

  std::optional<Error> Query(std::string_view sql, std::set<std::string, std::less<>>& values) {
    try {
      values = FirstColumn(pool_.ExecuteText(sql));
      return std::nullopt;
    } catch (const Error& error) {
      return error;
    }
  }

  // Every failure is shown; only stop-on-error ends the run at it.
  bool Stops(const std::optional<Error>& error) const {
    if (!error) return false;
    fmt::print("    {}\n", error->what());
    std::fflush(stdout);
    return options_.stop_on_error;
  }

  pg::Pool& pool_;
  SyncOptions options_;
};

}  // namespace

// Neither result is examined here, so a failed synchronisation shows only in what it prints.
void OpenDefaultAlias(const secret::Value& dsn, PoolOptions options) {
  // "postgres" is already known as the PostgreSQL dialect; this only confirms it.
  RegisterDriver("postgres", kPostgresDialect);
  RegisterDataBase(kDefaultAlias, "postgres", dsn, options);
  RunSyncdb(kDefaultAlias,
            SyncOptions{.force = false, .verbose = true, .report = true, .stop_on_error = true});
}

std::optional<Error> RunSyncdb(std::string_view alias, SyncOptions options) {
  // Bootstrap runs even for another alias, so a `default` alias must already be registered. The
  // pgtest fixtures do this through EnsureDefault.
  detail::Bootstrap();
  return Sync(*detail::RequireAlias(alias).pool, options).Run();
}

// The alias must exist, but nothing is queried. Each model's create and index statements are
// joined by blank lines with no final line feed, which is the form kSqlAll holds.
std::string SqlAll(std::string_view alias) {
  detail::Bootstrap();
  detail::RequireAlias(alias);
  std::string out;
  for (const detail::Model* model : detail::Models()) {
    if (!out.empty()) out += "\n\n";
    out += detail::CreateStatement(*model);
    for (const std::string& index : detail::IndexStatements(*model)) {
      out += '\n';
      out += index;
    }
  }
  return out;
}

}  // namespace tamarind::orm
