#pragma once
// One statement of a request, shared by the caller that waits for it and the driver thread
// that runs it. Whichever comes first wins: the driver's answer or the caller giving up at its
// deadline; the loser's part is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "pg/pg.h"

namespace tamarind::pg::detail {

using Clock = std::chrono::steady_clock;

class Request {
 public:
  // Copies the text and the parameters: a caller that gives up does not wait for the driver to
  // stop using them.
  Request(std::string_view sql, uint64_t statement_id, Params params, bool only_reads,
          Clock::time_point deadline);

  const std::string& sql() const { return sql_; }
  uint64_t statement_id() const { return statement_id_; }
  Clock::time_point deadline() const { return deadline_; }
  // INSERT, UPDATE or DELETE: its commit may wait for a later one's log flush.
  bool IsWrite() const { return is_write_; }
  // Pool::Read's: it may share its implicit transaction with the reads sent next to it.
  bool OnlyReads() const { return only_reads_; }
  int ParamCount() const { return static_cast<int>(params_.size()); }
  const char* const* ParamValues() const { return params_.data(); }

  // Driver side. An answer that comes after the caller gave up is dropped.
  void Answer(Result result);
  void Fail(Error error);
  bool Abandoned() const { return state_.load(std::memory_order_acquire) == State::kAbandoned; }

  // Caller side: waits for the answer until the deadline; throws Error on failure or time-out.
  Result Await(std::chrono::milliseconds timeout);

 private:
  enum class State { kWaiting, kAnswered, kAbandoned };
  void Settle();

  std::string sql_;
  uint64_t statement_id_;
  bool is_write_;
  bool only_reads_;
  std::string values_;
  std::vector<const char*> params_;
  Clock::time_point deadline_;
  engine::Signal answered_;
  std::atomic<State> state_{State::kWaiting};
  std::optional<Result> result_;
  std::optional<Error> error_;
};

}  // namespace tamarind::pg::detail
