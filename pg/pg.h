#pragma once
// PostgreSQL client shared by every thread, with one cache of prepared statements keyed by
// statement text. Statements of concurrent callers share a few pipelined connections driven by
// an event loop of the pool's own; a caller waits for its answer without holding its thread
// when it runs on a fiber of the engine, and never past its deadline. Only parameterised
// statements are sent; parameters travel as text, results come back in binary form so that
// reading them does not depend on the session's DateStyle or TimeZone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "secret/secret.h"

struct pg_conn;
struct pg_result;

namespace tamarind::pg {

// A failure of the database or of the way to it. The SQLSTATE is kept when the server sent
// one, so a caller can tell a refused row from a database it cannot reach.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string sqlstate = {});

  const std::string& sqlstate() const { return sqlstate_; }
  // The server refused the values of a row (SQLSTATE class 22 data exception or 23 integrity
  // constraint violation): sending the same row again cannot succeed.
  bool IsDataError() const;
  // No answer from the server: the connection could not be made or was lost.
  bool IsConnectionError() const;

 private:
  std::string sqlstate_;
};

// libpq's messages span lines and end in a line feed; ours are one line.
std::string FoldMessage(std::string_view message);

using Oid = unsigned int;

// Parameter values of one statement: NUL-terminated texts owned by the caller, nullptr for NULL.
using Params = std::span<const char* const>;

namespace detail {
struct ResultDeleter {
  void operator()(pg_result* result) const;
};
struct ConnectionDeleter {
  void operator()(pg_conn* connection) const;
};
class StatementCache;
struct Connection;
class Driver;
}  // namespace detail

// One statement's complete result.
class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}

  int Rows() const;
  int Columns() const;
  std::string_view ColumnName(int column) const;
  Oid ColumnType(int column) const;
  // The value's bytes as Bytes gives them; nullopt for NULL.
  std::optional<std::string_view> Value(int row, int column) const;
  // The value's bytes: binary form for Pool::Execute, text form for Pool::ExecuteText.
  std::string_view Bytes(int row, int column) const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  int64_t AffectedRows() const;

 private:
  std::unique_ptr<pg_result, detail::ResultDeleter> result_;
};

// Reading binary values by their column type.
namespace oid {
inline constexpr Oid kBool = 16;
inline constexpr Oid kName = 19;
inline constexpr Oid kInt8 = 20;
inline constexpr Oid kInt2 = 21;
inline constexpr Oid kInt4 = 23;
inline constexpr Oid kText = 25;
inline constexpr Oid kOid = 26;
inline constexpr Oid kBpchar = 1042;
inline constexpr Oid kVarchar = 1043;
inline constexpr Oid kDate = 1082;
inline constexpr Oid kTimestamp = 1114;
inline constexpr Oid kTimestamptz = 1184;
}  // namespace oid

enum class ValueKind { kInteger, kText, kInstant, kDate, kOther };
ValueKind KindOf(Oid type);
// Big-endian int2/int4/int8 (and oid, bool) of any width.
int64_t ReadInteger(std::string_view bytes);
// timestamp and timestamptz: microseconds since 2000-01-01 00:00:00 UTC.
int64_t ReadMicrosSince2000(std::string_view bytes);
// date: days since 2000-01-01.
int32_t ReadDaysSince2000(std::string_view bytes);

struct PoolOptions {
  // Pipelined connections for Execute, plus one that flushes the log for their writes; as many
  // plain ones at most for the rest.
  std::size_t max_connections = 4;
  // How long a statement may take, the wait for a connection included. Past it the caller gets
  // an Error and the statement is cancelled.
  std::chrono::milliseconds statement_timeout{std::chrono::seconds(5)};
};

// The outcome of one item of a pipelined batch: the first row's first value (text form;
// nullopt when there is no row or it is NULL), or the error.
struct PipelineOutcome {
  std::optional<std::string> value;
  std::optional<Error> error;
};

// A moment's counts of a pool, for metrics.
struct PoolStats {
  std::size_t executing = 0;  // statements of Execute sent or queued, not yet answered
  // Plain connections, for batches and schema work:
  std::size_t open = 0;                // connections made and not dropped
  std::size_t busy = 0;                // of those, leased out now
  std::size_t waiting = 0;             // callers waiting for a connection now
  uint64_t leases = 0;                 // connections handed out since the pool was made
  std::chrono::nanoseconds waited{0};  // the time callers spent waiting for them, in all
};

class Pool {
 public:
  // Throws Error when the connection string cannot be parsed. Connects lazily.
  Pool(secret::Value dsn, PoolOptions options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Makes sure one connection can be had.
  void Ping();
  // Runs through the prepared-statement cache on a pipelined connection; binary results. A
  // write (INSERT, UPDATE, DELETE) commits asynchronously and is answered only once a flush
  // under the session's synchronous_commit has covered its commit; concurrent writes share it.
  Result Execute(std::string_view sql, Params params);
  // Execute for a statement that only reads. Reads sent together share one sync, and with it
  // an implicit transaction, so a batch of them leaves in one send; each is answered as soon
  // as its own result is in. Should one of them be refused, the server skips those after it,
  // and they go out again.
  Result Read(std::string_view sql, Params params);
  // Runs once without preparing; text results. For catalogue queries and schema statements.
  Result ExecuteText(std::string_view sql);
  // One auto-committed statement per parameter set, in order, sent in pipeline mode with a
  // sync after each so that one refused item does not abort the others. The batch shares one
  // flush of the server's log; an item is reported committed only once its commit is as
  // durable as the session's synchronous_commit makes a single statement's.
  std::vector<PipelineOutcome> ExecutePipelined(std::string_view sql,
                                                std::span<const std::vector<const char*>> sets);

  // Takes the pool's lock only to copy the counts.
  PoolStats Stats() const;

  static constexpr std::size_t kStatementCacheSize = 50;

 private:
  class Lease;
  Lease Acquire();
  void Release(std::unique_ptr<detail::Connection> connection);
  void Drop();
  Result Run(std::string_view sql, Params params, bool only_reads);
  // Prepares `sql` on the connection unless it already is; gives the statement's name.
  std::string Prepared(detail::Connection& connection, std::string_view sql);

  secret::Value dsn_;
  PoolOptions options_;
  std::unique_ptr<detail::StatementCache> cache_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<detail::Connection>> idle_;
  std::size_t open_ = 0;
  std::size_t waiting_ = 0;
  uint64_t leases_ = 0;
  std::chrono::nanoseconds waited_{0};
  std::atomic<std::size_t> executing_{0};
  // Last: stopped before the cache it prepares from goes.
  std::unique_ptr<detail::Driver> driver_;
};

}  // namespace tamarind::pg
