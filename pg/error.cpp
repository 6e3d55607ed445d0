/*
 * Builds the pool's Error values from libpq's connection and result state, sorts them by SQLSTATE
 * class, and folds libpq's multi-line messages into one line. ResultError prefers the server's
 * SQLSTATE and primary message. Without them it falls back to the result's whole message, then to
 * the connection's. Checked owns every result it is given and throws unless the status is command
 * or tuples OK.
 */
#include <fmt/format.h>
#include <libpq-fe.h>

#include <string>

#include "pg/detail/connection.h"
#include "pg/pg.h"

namespace tamarind::pg {

Error::Error(const std::string& message, std::string sqlstate)
    : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}

bool Error::IsDataError() const {
  return sqlstate_.starts_with("22") || sqlstate_.starts_with("23");
}

// An Error made without a SQLSTATE, as from ConnectionError or the fallback below, counts here as
// a connection error.
bool Error::IsConnectionError() const { return sqlstate_.empty() || sqlstate_.starts_with("08"); }

// Each run of line breaks plus the spaces and tabs after it becomes one space, and none is added
// at the start or end: "a\n  b\n" gives "a b".
std::string FoldMessage(std::string_view message) {
  std::string folded;
  folded.reserve(message.size());
  bool pending_space = false;
  for (const char c : message) {
    if (c == '\n' || c == '\r') {
      pending_space = true;
      continue;
    }
    if (pending_space) {
      if (c == '\t' || c == ' ') continue;
      if (!folded.empty()) folded += ' ';
      pending_space = false;
    }
    folded += c;
  }
  return folded;
}

namespace detail {

Error ConnectionError(const pg_conn* connection) {
  const char* message = connection == nullptr ? nullptr : PQerrorMessage(connection);
  return Error(message == nullptr || *message == '\0' ? "connection to the database failed"
                                                      : FoldMessage(message));
}

Error ResultError(const pg_conn* connection, const pg_result* result) {
  if (result == nullptr) return ConnectionError(connection);
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  // Without both fields there is no server error to quote, only libpq's own text.
  if (sqlstate == nullptr || primary == nullptr) {
    const char* message = PQresultErrorMessage(result);
    if (message != nullptr && *message != '\0') return Error(FoldMessage(message));
    return ConnectionError(connection);
  }
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  return Error(fmt::format("{}: {} (SQLSTATE {})", severity == nullptr ? "ERROR" : severity,
                           FoldMessage(primary), sqlstate),
               sqlstate);
}

Result Checked(const pg_conn* connection, pg_result* result) {
  // Owned before any throw, so PQclear runs on the error path too.
  Result owned(result);
  // A null result is taken as fatal, which ResultError turns into the connection's error.
  const ExecStatusType status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw ResultError(connection, result);
  }
  return owned;
}

std::string StatementName(uint64_t id) { return fmt::format("tamarind_{}", id); }

void ResultDeleter::operator()(pg_result* result) const { PQclear(result); }
void ConnectionDeleter::operator()(pg_conn* connection) const { PQfinish(connection); }

}  // namespace detail
}  // namespace tamarind::pg
