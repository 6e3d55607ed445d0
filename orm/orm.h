#pragma once
// The record mapper: table records registered once at start-up, database aliases over a pooled
// PostgreSQL client, schema synchronisation and the `orm` command line, and a cheap handle that
// inserts, updates and reads records. Statement texts are derived from each record's one field
// list and built once per record type.
//
// Errors of reads and writes are thrown as Error, which keeps the database's SQLSTATE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "datetime/datetime.h"
#include "orm/detail/model.h"
#include "orm/detail/values.h"
#include "pg/pg.h"
#include "record/record.h"
#include "stdlog/trace.h"

namespace tamarind::orm {

using Error = pg::Error;
using PoolOptions = pg::PoolOptions;

inline constexpr int kPostgresDialect = 4;
inline constexpr std::string_view kDefaultAlias = "default";

// A mapper set up wrongly: no alias `default` by the first schema operation, or an alias or
// table name that was never registered. Nothing the process does later can mend it, so the
// caller reports it and ends.
class SetupError : public std::logic_error {
 public:
  // Where its text belongs: the missing alias `default` follows the mapper's log lines.
  enum class Stream { kStdout, kStderr };

  SetupError(const std::string& text, Stream stream);

  // The text and a line feed on its stream, then where it was found on standard error.
  void Report() const;

 private:
  Stream stream_;
  stdlog::Trace trace_;
};

namespace detail {
struct Alias {
  int dialect = kPostgresDialect;
  std::unique_ptr<pg::Pool> pool;
  datetime::Zone zone;
};
void AddModel(const Model& model);
// Freezes the registry and demands the alias `default`; throws SetupError without it.
void Bootstrap();
// The alias, or nullptr.
Alias* FindAlias(std::string_view name);
}  // namespace detail

// Registers a table record; registration order is the order of the schema. Registering after
// the first schema operation throws std::logic_error.
template <record::TableRecord R>
void RegisterModel() {
  detail::AddModel(detail::ModelOf<R>());
}

// "postgres" is known as dialect 4. Gives an error when the name is known with another dialect.
std::optional<std::string> RegisterDriver(std::string_view name, int dialect);

// Opens the pool, pings the database, adds the alias and detects the database's time zone.
// A failure is written as one "[ORM]" line on standard output and given back.
std::optional<std::string> RegisterDataBase(std::string_view alias, std::string_view driver,
                                            const secret::Value& dsn, PoolOptions options = {});

// The time zone in which the alias writes and reads date-times.
datetime::Zone AliasZone(std::string_view alias);

// The alias's connection pool, for health probes and pool metrics; nullptr when the alias is
// not registered.
pg::Pool* AliasPool(std::string_view alias);

// Closes every alias's pool, ending its threads. For the end of the program, once nothing uses
// them: threads left to static destruction outlive the cleanup of libraries they use (libpq's
// TLS library keeps state per thread).
void CloseDataBases();

struct SyncOptions {
  bool force = false;          // drop the tables first
  bool verbose = false;        // echo every statement
  bool report = false;         // print the progress lines
  bool stop_on_error = false;  // stop at, and give back, the first error
};

// Creates missing tables and columns of every registered record, printing on standard output.
// Gives the error it stopped at, with stop_on_error.
std::optional<Error> RunSyncdb(std::string_view alias, SyncOptions options);

// Start-up of a program that stores the registered records: the alias `default` on `dsn`, then
// the synchronisation of its tables, reported on standard output and stopped at the first
// error (which has then been printed). A failure to register is written on the mapper's log,
// and the synchronisation then fails for want of the alias.
void OpenDefaultAlias(const secret::Value& dsn, PoolOptions options);

// The create statements of every registered record, with their index statements.
std::string SqlAll(std::string_view alias);

// Nothing unless args[1] is "orm"; otherwise runs the command and gives the exit status the
// process ends with.
std::optional<int> RunCommand(std::span<const std::string> args);

struct InsertOutcome {
  int64_t id = 0;
  std::optional<Error> error;
};

// A handle bound to one alias; cheap, made per request or per message.
class Orm {
 public:
  explicit Orm(std::string_view alias = kDefaultAlias);

  // Gives the new key and writes it into the record's Id; stamps unset creation and update
  // times, putting them back in the local zone.
  template <record::TableRecord R>
  int64_t Insert(R& record);
  // Writes every column but the key and the creation time; gives the rows changed.
  template <record::TableRecord R>
  int64_t Update(R& record);
  // All rows of the record's table, or those whose id matches. With no row, a none target
  // becomes empty.
  template <record::TableRecord R>
  int64_t Select(std::optional<int64_t> id, record::List<R>& target);
  // A query that only reads, with "?" placeholders; columns fill fields by name. With no row
  // the target is left as it was.
  template <record::Record R>
  int64_t Raw(std::string_view sql, std::span<const int64_t> args, record::List<R>& target);
  // One pipelined INSERT per record, each committed on its own and durable before the call
  // returns; outcomes in record order.
  template <record::TableRecord R>
  std::vector<InsertOutcome> InsertEach(std::span<R> records);

 private:
  // The statement whose parameters are bound: an update leaves out the key, which it binds
  // last, and the creation time, and stamps the update time even when one is set.
  enum class Write { kInsert, kUpdate };

  template <record::TableRecord R, std::size_t N>
  void BindValues(const R& record, Write write, detail::ParamList<N>& params,
                  std::array<std::optional<datetime::DateTime>, N>& stamps) const;
  template <record::TableRecord R, std::size_t N>
  static void PutStamps(R& record, const std::array<std::optional<datetime::DateTime>, N>& stamps);

  detail::Alias* alias_;
};

template <record::TableRecord R, std::size_t N>
void Orm::BindValues(const R& record, Write write, detail::ParamList<N>& params,
                     std::array<std::optional<datetime::DateTime>, N>& stamps) const {
  const detail::Model& model = detail::ModelOf<R>();
  std::size_t index = 0;
  record::ForEachField(record, [&](const record::FieldInfo&, const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    const detail::Column& column = model.columns[index];
    if constexpr (std::is_same_v<T, datetime::DateTime>) {
      if (write == Write::kInsert || column.name != detail::kCreatedColumn) {
        if (column.auto_now && (write == Write::kUpdate || value.IsZero())) {
          stamps[index] = datetime::DateTime::Now(detail::LocalZone());
        }
        params.Own(detail::TimeText(stamps[index].value_or(value), column.kind, alias_->zone));
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      params.Refer(value);
    } else if (column.kind != detail::ColumnKind::kAutoKey ||
               (write == Write::kInsert && value != 0)) {
      params.Own(detail::IntegerText(value));
    }
    ++index;
  });
}

template <record::TableRecord R, std::size_t N>
void Orm::PutStamps(R& record, const std::array<std::optional<datetime::DateTime>, N>& stamps) {
  std::size_t index = 0;
  record::ForEachField(record, [&](const record::FieldInfo&, auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, datetime::DateTime>) {
      if (stamps[index]) value = *stamps[index];
    }
    ++index;
  });
}

namespace detail {
template <record::TableRecord R>
int64_t KeyOf(const R& record) {
  int64_t key = 0;
  record::ForEachField(record, [&](const record::FieldInfo& info, const auto& value) {
    if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(value)>>) {
      if (info.marks.is_pk) key = value;
    }
  });
  return key;
}
template <record::TableRecord R>
void SetKey(R& record, int64_t key) {
  record::ForEachField(record, [&](const record::FieldInfo& info, auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_integral_v<T>) {
      if (info.marks.is_pk) value = static_cast<T>(key);
    }
  });
}
}  // namespace detail

template <record::TableRecord R>
int64_t Orm::Insert(R& record) {
  constexpr std::size_t kCount = record::FieldCount<R>();
  const detail::Model& model = detail::ModelOf<R>();
  detail::ParamList<kCount> params;
  std::array<std::optional<datetime::DateTime>, kCount> stamps;
  BindValues(record, Write::kInsert, params, stamps);
  const bool with_key = detail::KeyOf(record) != 0;
  const pg::Result result = alias_->pool->Execute(
      with_key ? model.insert_with_key : model.insert_without_key, params.View());
  const int64_t id = result.Rows() > 0 ? pg::ReadInteger(result.Bytes(0, 0)) : 0;
  if (with_key) alias_->pool->Execute(model.setval, {});
  detail::SetKey(record, id);
  PutStamps(record, stamps);
  return id;
}

template <record::TableRecord R>
int64_t Orm::Update(R& record) {
  constexpr std::size_t kCount = record::FieldCount<R>();
  const detail::Model& model = detail::ModelOf<R>();
  detail::ParamList<kCount> params;
  std::array<std::optional<datetime::DateTime>, kCount> stamps;
  BindValues(record, Write::kUpdate, params, stamps);
  params.Own(detail::IntegerText(detail::KeyOf(record)));
  const pg::Result result = alias_->pool->Execute(model.update, params.View());
  PutStamps(record, stamps);
  return result.AffectedRows();
}

template <record::TableRecord R>
int64_t Orm::Select(std::optional<int64_t> id, record::List<R>& target) {
  const detail::Model& model = detail::ModelOf<R>();
  std::optional<pg::Result> result;
  if (id) {
    const std::string key = detail::IntegerText(*id);
    const std::array<const char*, 1> params{key.c_str()};
    result.emplace(alias_->pool->Read(model.select_by_id, params));
  } else {
    result.emplace(alias_->pool->Read(model.select_all, {}));
  }
  std::vector<R> rows = detail::ReadRows<R>(*result, alias_->zone);
  const auto count = static_cast<int64_t>(rows.size());
  if (!rows.empty()) {
    target = std::move(rows);
  } else if (!target) {
    target.emplace();
  }
  return count;
}

template <record::Record R>
int64_t Orm::Raw(std::string_view sql, std::span<const int64_t> args, record::List<R>& target) {
  std::vector<std::string> texts;
  std::vector<const char*> params;
  texts.reserve(args.size());
  params.reserve(args.size());
  for (const int64_t arg : args)
    params.push_back(texts.emplace_back(detail::IntegerText(arg)).c_str());
  const pg::Result result = alias_->pool->Read(detail::RewritePlaceholders(sql), params);
  std::vector<R> rows = detail::ReadRows<R>(result, alias_->zone);
  const auto count = static_cast<int64_t>(rows.size());
  if (!rows.empty()) target = std::move(rows);
  return count;
}

template <record::TableRecord R>
std::vector<InsertOutcome> Orm::InsertEach(std::span<R> records) {
  constexpr std::size_t kCount = record::FieldCount<R>();
  const detail::Model& model = detail::ModelOf<R>();
  std::vector<InsertOutcome> outcomes(records.size());
  std::vector<std::size_t> pipelined;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (detail::KeyOf(records[i]) == 0) {
      pipelined.push_back(i);
      continue;
    }
    try {
      outcomes[i].id = Insert(records[i]);
    } catch (const Error& error) {
      outcomes[i].error = error;
    }
  }
  if (pipelined.empty()) return outcomes;

  // Made at their final number and never moved: a list's pointers may point into its own
  // storage.
  std::vector<detail::ParamList<kCount>> params(pipelined.size());
  std::vector<std::array<std::optional<datetime::DateTime>, kCount>> stamps(pipelined.size());
  std::vector<std::vector<const char*>> sets;
  std::vector<std::size_t> sent;  // the positions in `pipelined` whose values could be bound
  sets.reserve(pipelined.size());
  for (std::size_t k = 0; k < pipelined.size(); ++k) {
    try {
      BindValues(records[pipelined[k]], Write::kInsert, params[k], stamps[k]);
    } catch (const Error& error) {
      outcomes[pipelined[k]].error = error;
      continue;
    }
    const pg::Params view = params[k].View();
    sets.emplace_back(view.begin(), view.end());
    sent.push_back(k);
  }
  if (sets.empty()) return outcomes;
  std::vector<pg::PipelineOutcome> results =
      alias_->pool->ExecutePipelined(model.insert_without_key, sets);
  for (std::size_t j = 0; j < sent.size(); ++j) {
    const std::size_t k = sent[j];
    InsertOutcome& outcome = outcomes[pipelined[k]];
    if (results[j].error) {
      outcome.error = std::move(results[j].error);
      continue;
    }
    outcome.id = results[j].value ? std::stoll(*results[j].value) : 0;
    R& record = records[pipelined[k]];
    detail::SetKey(record, outcome.id);
    PutStamps(record, stamps[k]);
  }
  return outcomes;
}

}  // namespace tamarind::orm
