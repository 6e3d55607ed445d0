/*
 * Runs statements for many callers over a bounded set of database connections, in two ways.
 * Execute and Read wrap a statement, its cached id and a deadline into a shared Request, hand it
 * to the Driver and wait for the answer, while executing_ counts those in flight. Ping and
 * ExecuteText instead lease a plain connection through Acquire, which reuses an idle one or opens
 * a new one while open_ is below max_connections. Release either pools a returned connection or
 * closes it and calls Drop. The statement cache is shared by the driver, Run, Prepared and
 * Release, and Release closes on each returned connection the statements the cache has pushed out.
 */
#include <fmt/format.h>
#include <libpq-fe.h>

#include <utility>

#include "pg/detail/connection.h"
#include "pg/detail/driver.h"
#include "pg/detail/request.h"
#include "pg/detail/statement_cache.h"
#include "pg/pg.h"
#include "stdlog/stdlog.h"

namespace tamarind::pg {

using detail::Checked;
using detail::Connection;

namespace {

// libpq would print the server's notices and warnings (a session ended by a shutdown among
// them) straight to standard error, without the time every other line has.
void LogNotice(void*, const char* message) {
  stdlog::Write(fmt::format("PostgreSQL: {}", FoldMessage(message)));
}

}  // namespace

Pool::Pool(secret::Value dsn, PoolOptions options)
    : dsn_(std::move(dsn)),
      options_(options),
      cache_(std::make_unique<detail::StatementCache>(kStatementCacheSize)) {
  char* error = nullptr;
  // Parsed only to refuse a bad string here rather than on the first connect; the parse result is
  // freed at once, and each connect reads the string again.
  PQconninfoOption* parsed = PQconninfoParse(dsn_.Reveal().c_str(), &error);
  // libpq's parse messages quote pieces of the string, which may hold the password.
  PQfreemem(error);
  if (parsed == nullptr) throw Error("invalid connection string: libpq cannot parse it");
  PQconninfoFree(parsed);
  // With zero, the wait in Acquire could never succeed, so at least one connection is allowed.
  if (options_.max_connections == 0) options_.max_connections = 1;
  driver_ = std::make_unique<detail::Driver>(dsn_, options_.max_connections,
                                             options_.statement_timeout, *cache_);
}

Pool::~Pool() = default;

Pool::Lease Pool::Acquire() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Waits up to statement_timeout for an idle connection or room to open one; with the only
  // connection held elsewhere and a 200 ms timeout, the caller throws after 200 ms.
  const bool ready = available_.wait_for(lock, options_.statement_timeout, [&] {
    return !idle_.empty() || open_ < options_.max_connections;
  });
  --waiting_;
  // Added whether or not the wait succeeded.
  waited_ += std::chrono::steady_clock::now() - start;
  if (ready) ++leases_;
  if (!ready) {
    throw Error(fmt::format("no free database connection within {} ms",
                            options_.statement_timeout.count()));
  }
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  // The slot is taken under the lock so that concurrent callers cannot pass max_connections while
  // connecting unlocked; a failed connect gives it back through Drop, which wakes one waiter.
  ++open_;
  lock.unlock();
  auto connection = std::make_unique<Connection>();
  connection->handle.reset(PQconnectdb(dsn_.Reveal().c_str()));
  if (connection->IsBroken()) {
    Error error = detail::ConnectionError(connection->handle.get());
    Drop();
    throw error;
  }
  PQsetNoticeProcessor(connection->handle.get(), &LogNotice, nullptr);
  return Lease(*this, std::move(connection));
}

void Pool::Drop() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  available_.notify_one();
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  const auto reusable = [&connection] {
    pg_conn* handle = connection->handle.get();
    return !connection->IsBroken() && PQtransactionStatus(handle) == PQTRANS_IDLE &&
           PQpipelineStatus(handle) == PQ_PIPELINE_OFF;
  };
  if (reusable()) {
    // Closes the statements this connection prepared whose ids the cache evicted since
    // evictions_seen; ids it never prepared are skipped, and a DEALLOCATE that fails is caught by
    // the second check.
    for (const uint64_t id : cache_->EvictedSince(connection->evictions_seen)) {
      if (connection->prepared.erase(id) == 0) continue;
      const std::string sql = fmt::format("DEALLOCATE {}", detail::StatementName(id));
      Result closed(PQexec(connection->handle.get(), sql.c_str()));
    }
  }
  // Checked again: a DEALLOCATE may have met a broken connection.
  if (!reusable()) {
    connection.reset();
    Drop();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  available_.notify_one();
}

PoolStats Pool::Stats() const {
  const std::lock_guard lock(mutex_);
  return PoolStats{.executing = executing_.load(std::memory_order_relaxed),
                   .open = open_,
                   .busy = open_ - idle_.size(),
                   .waiting = waiting_,
                   .leases = leases_,
                   .waited = waited_};
}

void Pool::Ping() {
  Lease lease = Acquire();
  const Result result(PQexec(lease.handle(), ""));
  if (lease->IsBroken()) throw detail::ConnectionError(lease.handle());
}

std::string Pool::Prepared(Connection& connection, std::string_view sql) {
  // Prepared at most once per connection; the id is recorded only after Checked returns.
  const uint64_t id = cache_->IdFor(sql);
  std::string name = detail::StatementName(id);
  if (!connection.prepared.contains(id)) {
    const std::string text(sql);
    Checked(connection.handle.get(),
            PQprepare(connection.handle.get(), name.c_str(), text.c_str(), 0, nullptr));
    connection.prepared.insert(id);
  }
  return name;
}

Result Pool::Execute(std::string_view sql, Params params) { return Run(sql, params, false); }

Result Pool::Read(std::string_view sql, Params params) { return Run(sql, params, true); }

Result Pool::Run(std::string_view sql, Params params, bool only_reads) {
  auto request =
      std::make_shared<detail::Request>(sql, cache_->IdFor(sql), params, only_reads,
                                        detail::Clock::now() + options_.statement_timeout);
  // Raised before Submit and lowered by the destructor of Answered whether Await returns or
  // throws, so Stats().executing counts statements submitted and not yet answered.
  executing_.fetch_add(1, std::memory_order_relaxed);
  struct Answered {
    std::atomic<std::size_t>& executing;
    ~Answered() { executing.fetch_sub(1, std::memory_order_relaxed); }
  } answered{executing_};
  driver_->Submit(request);
  return request->Await(options_.statement_timeout);
}

Result Pool::ExecuteText(std::string_view sql) {
  Lease lease = Acquire();
  const std::string text(sql);
  return Checked(lease.handle(), PQexecParams(lease.handle(), text.c_str(), 0, nullptr, nullptr,
                                              nullptr, nullptr, 0));
}

}  // namespace tamarind::pg
