#pragma once
// Helpers of the pool's tests against a real server.

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "pg/pg.h"

namespace tamarind::testing {

inline std::string Text(const pg::Result& result, int row = 0, int column = 0) {
  return std::string(result.Bytes(row, column));
}

inline int64_t Integer(const pg::Result& result) { return pg::ReadInteger(result.Bytes(0, 0)); }

// A plain libpq session of the test's own.
class Session {
 public:
  explicit Session(const std::string& dsn) : connection_(PQconnectdb(dsn.c_str()), &PQfinish) {}
  // The first value of the first row, or "".
  std::string Run(const char* sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection_.get(), sql), &PQclear);
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

// Holds advisory lock 42 in a session of the test's own, so that a pooled statement that asks
// for it (kWaitForLock) stays busy until the lock is let go.
class Blocker {
 public:
  explicit Blocker(const std::string& dsn) : session_(dsn) {
    session_.Run("SELECT pg_advisory_lock(42)");
  }
  void Release() { session_.Run("SELECT pg_advisory_unlock(42)"); }
  bool SomeoneWaits() {
    return session_.Run(
               "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") != "0";
  }

 private:
  Session session_;
};

inline constexpr const char* kWaitForLock = "SELECT pg_advisory_lock(42), pg_advisory_unlock(42)";

}  // namespace tamarind::testing
