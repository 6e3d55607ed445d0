/*
 * Holds one query on its way to the database and hands its answer back to a waiting thread. The
 * constructor copies the SQL and the parameter texts it is given, and notes whether the text
 * begins with INSERT, UPDATE or DELETE. Answer or Fail fills in the outcome from another thread.
 * Await blocks until that happens or until the deadline, and an atomic state decides which side
 * wins when both happen at once.
 */
#include "pg/detail/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "text/text.h"

namespace tamarind::pg::detail {
namespace {

// Compares only the first word-length characters after trimming, ignoring ASCII case, so "insert
// into t" counts; a text shorter than every word never matches.
bool StartsWithWrite(std::string_view sql) {
  sql = text::Trim(sql);
  constexpr std::array<std::string_view, 3> kWrites{"INSERT", "UPDATE", "DELETE"};
  return std::ranges::any_of(kWrites, [&](std::string_view word) {
    return text::EqualsIgnoringAsciiCase(sql.substr(0, word.size()), word);
  });
}

}  // namespace

Request::Request(std::string_view sql, uint64_t statement_id, Params params, bool only_reads,
                 Clock::time_point deadline)
    : sql_(sql),
      statement_id_(statement_id),
      is_write_(StartsWithWrite(sql)),
      only_reads_(only_reads),
      deadline_(deadline) {
  // Packs every non-null value with its terminator into one buffer, sized first so it is never
  // grown; e.g. {"ab", null, "c"} gives 5 bytes "ab\0c\0", offsets {0, npos, 3} and pointers
  // {data, null, data+3}. Pointers are taken only after all appends, so they address the final
  // buffer, and values_ must stay unchanged while params_ is in use.
  std::size_t bytes = 0;
  for (const char* value : params) bytes += value == nullptr ? 0 : std::strlen(value) + 1;
  values_.reserve(bytes);
  std::vector<std::size_t> offsets;
  offsets.reserve(params.size());
  for (const char* value : params) {
    if (value == nullptr) {
      offsets.push_back(std::string::npos);
      continue;
    }
    offsets.push_back(values_.size());
    values_.append(value);
    values_.push_back('\0');
  }
  params_.reserve(params.size());
  for (const std::size_t offset : offsets) {
    params_.push_back(offset == std::string::npos ? nullptr : values_.data() + offset);
  }
}

void Request::Answer(Result result) {
  result_.emplace(std::move(result));
  Settle();
}

void Request::Fail(Error error) {
  error_.emplace(std::move(error));
  Settle();
}

// Only the first of Answer, Fail and an abandoning Await moves the state out of kWaiting; a later
// call leaves it as it is and notifies nobody.
void Request::Settle() {
  State waiting = State::kWaiting;
  if (state_.compare_exchange_strong(waiting, State::kAnswered, std::memory_order_acq_rel)) {
    answered_.Notify();
  }
}

Result Request::Await(std::chrono::milliseconds timeout) {
  if (!answered_.WaitUntil(deadline_)) {
    State waiting = State::kWaiting;
    if (state_.compare_exchange_strong(waiting, State::kAbandoned, std::memory_order_acq_rel)) {
      throw Error(fmt::format("the database did not answer within {} ms", timeout.count()));
    }
    // The answer came as the deadline passed.
  }
  if (error_) throw std::move(*error_);
  return std::move(*result_);
}

}  // namespace tamarind::pg::detail
