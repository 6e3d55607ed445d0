/*
 * Gives each test a PostgreSQL database of its own and runs plain SQL against any DSN.
 * TempDatabase creates a uniquely named database through the server's postgres database, keeps a
 * DSN pointing at it, and drops it on destruction; Query opens a fresh libpq connection for each
 * statement and returns every value as text.
 */
#include "tests/support/database.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

namespace tamarind::testing {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string BaseDsn() {
  const char* dsn = std::getenv("DATABASE_DSN");
  if (dsn == nullptr) throw std::runtime_error("DATABASE_DSN is not set");
  return dsn;
}

}  // namespace

// Each call has its own connection, so session state such as SET never reaches the next call. A
// NULL field becomes nullopt, and CREATE and other statements without rows yield an empty vector.
std::vector<Row> Query(const std::string& dsn, std::string_view sql) {
  Connection connection(PQconnectdb(dsn.c_str()), &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error(PQerrorMessage(connection.get()));
  }
  Result result(PQexec(connection.get(), std::string(sql).c_str()), &PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error(fmt::format("{}: {}", sql, PQresultErrorMessage(result.get())));
  }
  std::vector<Row> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    Row row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back();
      } else {
        row.emplace_back(PQgetvalue(result.get(), r, c));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string DsnFor(std::string_view dbname) {
  std::string dsn = BaseDsn();
  // With base "host=h dbname=app user=u" and name "t1", the text from "dbname=" up to the next
  // space is replaced, giving "host=h dbname=t1 user=u"; without a dbname the new one is appended.
  const auto at = dsn.find("dbname=");
  if (at == std::string::npos) return fmt::format("{} dbname={}", dsn, dbname);
  const auto end = dsn.find(' ', at);
  return dsn.replace(at, end == std::string::npos ? std::string::npos : end - at,
                     fmt::format("dbname={}", dbname));
}

TempDatabase::TempDatabase() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The pid and the atomic counter keep names apart across processes and within one; the random
  // part separates runs that reuse a pid.
  name_ = fmt::format("test_{}_{}_{}", getpid(), counter++, random() % 1000000);
  testing::Query(DsnFor("postgres"), fmt::format("CREATE DATABASE {}", name_));
  dsn_ = DsnFor(name_);
}

TempDatabase::~TempDatabase() {
  // FORCE ends sessions still open on the database, such as a worker's. Errors are swallowed
  // because destructors are noexcept, so an escaping exception would terminate the program.
  try {
    testing::Query(DsnFor("postgres"),
                   fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  } catch (const std::exception&) {
    // A database left behind goes with the throwaway server.
  }
}

std::optional<std::string> TempDatabase::Scalar(std::string_view sql) const {
  const auto rows = Query(sql);
  // A NULL first value gives nullopt too, as the row holds nullopt there.
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

}  // namespace tamarind::testing
