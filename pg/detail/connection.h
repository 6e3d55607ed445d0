#pragma once
// One pooled libpq connection and what it has prepared.

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "pg/pg.h"

namespace tamarind::pg::detail {

struct Connection {
  std::unique_ptr<pg_conn, ConnectionDeleter> handle;
  std::unordered_set<uint64_t> prepared;
  std::size_t evictions_seen = 0;

  bool IsBroken() const { return handle == nullptr || PQstatus(handle.get()) != CONNECTION_OK; }
  // Ends a session whose state is no longer known; the pool then drops it.
  void Close() { handle.reset(); }
};

// The error of a failed connection or of a result that is not a success.
Error ConnectionError(const pg_conn* connection);
Error ResultError(const pg_conn* connection, const pg_result* result);
// Throws unless the result is a success; takes ownership.
Result Checked(const pg_conn* connection, pg_result* result);

std::string StatementName(uint64_t id);

}  // namespace tamarind::pg::detail

namespace tamarind::pg {

// A connection borrowed from the pool; handed back on destruction, or dropped when it broke.
class Pool::Lease {
 public:
  Lease(Pool& pool, std::unique_ptr<detail::Connection> connection)
      : pool_(&pool), connection_(std::move(connection)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (connection_ != nullptr) pool_->Release(std::move(connection_));
  }
  detail::Connection& operator*() const { return *connection_; }
  detail::Connection* operator->() const { return connection_.get(); }
  pg_conn* handle() const { return connection_->handle.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<detail::Connection> connection_;
};

}  // namespace tamarind::pg
