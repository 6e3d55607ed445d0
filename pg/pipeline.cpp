#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pg/detail/connection.h"
#include "pg/pg.h"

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

// What one sync-terminated segment of the pipeline carries.
struct Step {
  enum class Kind { kAsyncCommits, kSessionCommits, kItem };
  Kind kind;
  std::size_t item = 0;
};

// The commit of every item but the last is asynchronous: its log record is written, not
// flushed. The last commit keeps the session's own setting, and its flush covers every record
// written before it, so a batch costs one log flush instead of one per item.
std::vector<Step> Plan(std::size_t items) {
  std::vector<Step> steps;
  steps.reserve(items + 2);
  if (items > 1) steps.push_back({Step::Kind::kAsyncCommits});
  for (std::size_t i = 0; i + 1 < items; ++i) steps.push_back({Step::Kind::kItem, i});
  if (items > 1) steps.push_back({Step::Kind::kSessionCommits});
  steps.push_back({Step::Kind::kItem, items - 1});
  return steps;
}

const char* SettingText(Step::Kind kind) {
  return kind == Step::Kind::kAsyncCommits ? "SET synchronous_commit TO off"
                                           : "RESET synchronous_commit";
}

// Once the last commit could not flush the log for the others, waits for the server's log
// writer, which flushes asynchronous commits within a few of its cycles.
std::optional<Error> AwaitLogFlush(pg_conn* connection) {
  constexpr auto kPollEvery = std::chrono::milliseconds(10);
  constexpr auto kGiveUpAfter = std::chrono::seconds(10);
  const auto text_query = [connection](const char* sql, const char* param) {
    return detail::Checked(connection, PQexecParams(connection, sql, param == nullptr ? 0 : 1,
                                                    nullptr, &param, nullptr, nullptr, 0));
  };
  try {
    const Result written = text_query("SELECT pg_current_wal_insert_lsn()::text", nullptr);
    const std::string position(written.Bytes(0, 0));
    const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (text_query("SELECT pg_current_wal_flush_lsn() >= $1::pg_lsn", position.c_str())
               .Bytes(0, 0) != "t") {
      if (std::chrono::steady_clock::now() > deadline) {
        return Error("the database did not flush its log in time");
      }
      std::this_thread::sleep_for(kPollEvery);
    }
    return std::nullopt;
  } catch (const Error& error) {
    return error;
  }
}

}  // namespace

std::vector<PipelineOutcome> Pool::ExecutePipelined(
    std::string_view sql, std::span<const std::vector<const char*>> sets) {
  std::vector<PipelineOutcome> outcomes(sets.size());
  if (sets.empty()) return outcomes;
  Lease lease = Acquire();
  pg_conn* connection = lease.handle();
  const std::string name = Prepared(*lease, sql);
  if (PQenterPipelineMode(connection) != 1) throw detail::ConnectionError(connection);

  const std::vector<Step> steps = Plan(sets.size());
  std::optional<Error> lost;
  bool session_commits_back = true;
  std::size_t steps_read = 0;
  for (std::size_t start = 0; start < steps.size() && !lost; start += kChunk) {
    const std::size_t end = std::min(steps.size(), start + kChunk);
    for (std::size_t s = start; s < end && !lost; ++s) {
      const Step& step = steps[s];
      const int sent = step.kind == Step::Kind::kItem
                           ? PQsendQueryPrepared(connection, name.c_str(),
                                                 static_cast<int>(sets[step.item].size()),
                                                 sets[step.item].data(), nullptr, nullptr, 0)
                           : PQsendQueryParams(connection, SettingText(step.kind), 0, nullptr,
                                               nullptr, nullptr, nullptr, 0);
      if (sent != 1 || PQpipelineSync(connection) != 1) lost = detail::ConnectionError(connection);
    }
    if (!lost && PQflush(connection) != 0) lost = detail::ConnectionError(connection);
    if (lost) break;
    for (std::size_t s = start; s < end; ++s) {
      PipelineOutcome outcome = ReadItem(connection);
      if (steps[s].kind == Step::Kind::kItem) {
        outcomes[steps[s].item] = std::move(outcome);
      } else if (steps[s].kind == Step::Kind::kSessionCommits && outcome.error) {
        session_commits_back = false;
      }
      ++steps_read;
    }
    if (PQstatus(connection) != CONNECTION_OK) lost = detail::ConnectionError(connection);
  }
  if (!lost && PQexitPipelineMode(connection) != 1) lost = detail::ConnectionError(connection);
  if (lost) {
    for (std::size_t s = steps_read; s < steps.size(); ++s) {
      if (steps[s].kind == Step::Kind::kItem) outcomes[steps[s].item].error = lost;
    }
  }
  if (sets.size() == 1) return outcomes;

  // An item reported committed must be durable: when the last commit did not flush the log for
  // the others, they count only once the server's log writer has done it.
  if (!session_commits_back || outcomes.back().error) {
    std::optional<Error> unflushed = lost ? lost : AwaitLogFlush(connection);
    if (unflushed) {
      for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) {
        if (outcomes[i].error) continue;
        outcomes[i].value.reset();
        outcomes[i].error = unflushed;
      }
    }
  }
  // The connection goes back to the pool with the session's own commit setting or not at all.
  if (!lost && !session_commits_back) {
    ResultHandle reset(PQexec(connection, SettingText(Step::Kind::kSessionCommits)));
    if (PQresultStatus(reset.get()) != PGRES_COMMAND_OK) lease->Close();
  }
  return outcomes;
}

}  // namespace tamarind::pg
