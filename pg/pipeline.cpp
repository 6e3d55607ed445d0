#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "pg/connection.h"
#include "pg/pg.h"
#include "pg/statement_cache.h"

namespace tamarind::pg {

namespace {

using ResultHandle = std::unique_ptr<pg_result, detail::ResultDeleter>;

// Enough items in flight to save round trips, few enough that neither side's socket buffer
// fills while the other is still sending.
constexpr std::size_t kChunk = 128;

// Reads the results of one pipelined item up to and including its sync.
PipelineOutcome ReadItem(pg_conn* connection) {
  PipelineOutcome outcome;
  bool have_result = false;
  int nulls_in_a_row = 0;
  while (true) {
    ResultHandle result(PQgetResult(connection));
    if (result == nullptr) {
      // One NULL ends a statement's results; a second means nothing more is coming.
      if (++nulls_in_a_row > 1 || PQstatus(connection) != CONNECTION_OK) {
        if (!have_result) outcome.error = detail::ConnectionError(connection);
        return outcome;
      }
      continue;
    }
    nulls_in_a_row = 0;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_PIPELINE_SYNC) return outcome;
    if (have_result) continue;
    have_result = true;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0 &&
          PQgetisnull(result.get(), 0, 0) == 0) {
        outcome.value.emplace(PQgetvalue(result.get(), 0, 0),
                              static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)));
      }
    } else if (status == PGRES_PIPELINE_ABORTED) {
      outcome.error = Error("statement skipped: an earlier statement of the batch failed");
    } else {
      outcome.error = detail::ResultError(connection, result.get());
    }
  }
}

void Fail(std::vector<PipelineOutcome>& outcomes, std::size_t from, const Error& error) {
  for (std::size_t i = from; i < outcomes.size(); ++i) {
    if (!outcomes[i].error && !outcomes[i].value) outcomes[i].error = error;
  }
}

}  // namespace

std::vector<PipelineOutcome> Pool::ExecutePipelined(
    std::string_view sql, std::span<const std::vector<const char*>> sets) {
  std::vector<PipelineOutcome> outcomes(sets.size());
  if (sets.empty()) return outcomes;
  Lease lease = Acquire();
  pg_conn* connection = lease.handle();
  if (PQenterPipelineMode(connection) != 1) throw detail::ConnectionError(connection);

  const uint64_t id = cache_->IdFor(sql);
  const std::string name = detail::StatementName(id);
  if (!lease->prepared.contains(id)) {
    const std::string text(sql);
    if (PQsendPrepare(connection, name.c_str(), text.c_str(), 0, nullptr) != 1 ||
        PQpipelineSync(connection) != 1) {
      throw detail::ConnectionError(connection);
    }
    PipelineOutcome prepared = ReadItem(connection);
    if (prepared.error) {
      PQexitPipelineMode(connection);
      throw *prepared.error;
    }
    lease->prepared.insert(id);
  }

  for (std::size_t start = 0; start < sets.size(); start += kChunk) {
    const std::size_t end = std::min(sets.size(), start + kChunk);
    for (std::size_t i = start; i < end; ++i) {
      if (PQsendQueryPrepared(connection, name.c_str(), static_cast<int>(sets[i].size()),
                              sets[i].data(), nullptr, nullptr, 0) != 1 ||
          PQpipelineSync(connection) != 1) {
        Fail(outcomes, start, detail::ConnectionError(connection));
        return outcomes;
      }
    }
    if (PQflush(connection) != 0) {
      Fail(outcomes, start, detail::ConnectionError(connection));
      return outcomes;
    }
    for (std::size_t i = start; i < end; ++i) outcomes[i] = ReadItem(connection);
    if (PQstatus(connection) != CONNECTION_OK) {
      Fail(outcomes, end, detail::ConnectionError(connection));
      return outcomes;
    }
  }
  if (PQexitPipelineMode(connection) != 1) throw detail::ConnectionError(connection);
  return outcomes;
}

}  // namespace tamarind::pg
