#pragma once
// Helpers of the pool's tests against a real server.

#include <fmt/format.h>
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
  std::string Run(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection_.get(), sql.c_str()),
                                                         &PQclear);
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

// Holds an advisory lock (42 unless told) in a session of the test's own, so that a pooled
// statement that asks for it (WaitForLock) stays busy until the lock is let go.
class Blocker {
 public:
  explicit Blocker(const std::string& dsn, int key = 42) : session_(dsn), key_(key) {
    session_.Run(fmt::format("SELECT pg_advisory_lock({})", key_));
  }
  void Release() { session_.Run(fmt::format("SELECT pg_advisory_unlock({})", key_)); }
  // Locks are the server's: other suites' databases are left out.
  bool SomeoneWaits() {
    return session_.Run(fmt::format(
               "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = {} AND NOT "
               "granted AND database = (SELECT oid FROM pg_database WHERE datname = "
               "current_database())",
               key_)) != "0";
  }

 private:
  Session session_;
  int key_;
};

inline std::string WaitForLock(int key) {
  return fmt::format("SELECT pg_advisory_lock({0}), pg_advisory_unlock({0})", key);
}

inline const std::string kWaitForLock = WaitForLock(42);

}  // namespace tamarind::testing
