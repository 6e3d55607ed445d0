#include "pg/detail/pipelined_connection.h"

#include <fmt/format.h>

#include <boost/system/error_code.hpp>

#include "pg/detail/connection.h"
#include "pg/detail/statement_cache.h"

namespace tamarind::pg::detail {
namespace {

using ResultHandle = std::unique_ptr<pg_result, ResultDeleter>;
using Descriptor = boost::asio::posix::stream_descriptor;

// Commits of a session that shares flushes only write their log records; the flusher's
// connection keeps the session's own setting.
constexpr const char* kAsynchronousCommits = "SET synchronous_commit TO off";
constexpr const char* kSessionCommits = "RESET synchronous_commit";
// A commit flushes the log only when its transaction wrote to the log itself; a transactional
// message of no content is the least that does, without a table of ours. Under the session's
// synchronous commit, its flush covers every commit made anywhere before it.
constexpr const char* kLogFlush = "SELECT pg_logical_emit_message(true, 'tamarind', '')";

}  // namespace

PipelinedConnection::PipelinedConnection(boost::asio::io_context& loop, ConnectionOwner& owner,
                                         StatementCache& cache, std::chrono::milliseconds timeout)
    : owner_(owner), cache_(cache), timeout_(timeout), socket_(loop) {}

PipelinedConnection::~PipelinedConnection() {
  // libpq owns the socket and closes it in PQfinish.
  if (socket_.is_open()) socket_.release();
}

void PipelinedConnection::Connect(const secret::Value& dsn) {
  connect_deadline_ = Clock::now() + timeout_;
  handle_.reset(PQconnectStart(dsn.Reveal().c_str()));
  if (handle_ == nullptr || PQstatus(handle()) == CONNECTION_BAD) return Lose();
  // libpq's protocol: the first poll follows write readiness.
  Attach();
  AwaitWritable();
}

void PipelinedConnection::Attach() {
  const int socket = PQsocket(handle());
  if (socket_.is_open() && socket_.native_handle() == socket) return;
  // Several addresses are tried one after another, each on a socket of its own.
  if (socket_.is_open()) socket_.release();
  reading_ = false;
  writing_ = false;
  socket_.assign(socket);
}

void PipelinedConnection::PollConnect() {
  switch (PQconnectPoll(handle())) {
    case PGRES_POLLING_READING:
      Attach();
      return AwaitReadable();
    case PGRES_POLLING_WRITING:
      Attach();
      return AwaitWritable();
    case PGRES_POLLING_OK:
      return Start();
    default:
      return Lose();
  }
}

void PipelinedConnection::Start() {
  if (PQsetnonblocking(handle(), 1) != 0 || PQenterPipelineMode(handle()) != 1) return Lose();
  state_ = State::kReady;
  Attach();
  AwaitReadable();
  owner_.Changed();
}

std::optional<Clock::time_point> PipelinedConnection::OldestSent() const {
  if (steps_.empty()) return std::nullopt;
  return steps_.front().sent;
}

void PipelinedConnection::Send(std::span<const std::shared_ptr<Request>> requests,
                               Commits commits) {
  const auto lost = [&](std::size_t unsent_from) {
    const Error error = ConnectionError(handle());
    for (std::size_t i = unsent_from; i < requests.size(); ++i) requests[i]->Fail(error);
    Lose();
  };
  if (state_ != State::kReady) return lost(0);
  for (const uint64_t id : cache_.EvictedSince(evictions_seen_)) {
    if (prepared_.erase(id) == 0) continue;
    const std::string sql = fmt::format("DEALLOCATE {}", StatementName(id));
    if (!SendHousekeeping(sql.c_str(), Step{.kind = Step::Kind::kHousekeeping})) return lost(0);
  }
  if (commits != session_commits_) {
    const char* setting =
        commits == Commits::kShareFlushes ? kAsynchronousCommits : kSessionCommits;
    if (!SendHousekeeping(setting, Step{.kind = Step::Kind::kSetting})) return lost(0);
    session_commits_ = commits;
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const bool shares = commits == Commits::kShareFlushes && requests[i]->IsWrite();
    const Request* next = i + 1 < requests.size() ? requests[i + 1].get() : nullptr;
    if (!SendStatement(requests[i], shares ? Step::Commit::kAsynchronous : Step::Commit::kSession,
                       next)) {
      return lost(i + 1);
    }
  }
  Flush();
}

void PipelinedConnection::SendLogFlush(std::vector<CommittedWrite> covered) {
  if (state_ != State::kReady ||
      !SendHousekeeping(kLogFlush,
                        Step{.kind = Step::Kind::kLogFlush, .covered = std::move(covered)})) {
    return Lose();
  }
  Flush();
}

bool PipelinedConnection::SendStatement(const std::shared_ptr<Request>& request,
                                        Step::Commit commit, const Request* next) {
  pg_conn* connection = handle();
  Step step{.kind = Step::Kind::kStatement,
            .request = request,
            .commit = commit,
            .sent = Clock::now(),
            .deadline = request->deadline()};
  bool sent = true;
  const std::string name = StatementName(request->statement_id());
  if (!prepared_.contains(request->statement_id())) {
    step.prepares = true;
    prepared_.insert(request->statement_id());
    sent = PQsendPrepare(connection, name.c_str(), request->sql().c_str(), 0, nullptr) == 1;
  }
  // A prepare stands alone: were it skipped with a run, statements sent after it that count on
  // it would fail.
  step.synced = step.prepares || !request->OnlyReads() || next == nullptr || !next->OnlyReads() ||
                !prepared_.contains(next->statement_id());
  sent = sent &&
         PQsendQueryPrepared(connection, name.c_str(), request->ParamCount(),
                             request->ParamValues(), nullptr, nullptr, 1) == 1 &&
         (step.synced ? PQpipelineSync(connection) : PQsendFlushRequest(connection)) == 1;
  // Queued even when sending failed, so that losing the connection fails it with the rest.
  steps_.push_back(std::move(step));
  return sent;
}

bool PipelinedConnection::SendHousekeeping(const char* sql, Step step) {
  step.sent = Clock::now();
  step.deadline = step.sent + timeout_;
  steps_.push_back(std::move(step));
  return PQsendQueryParams(handle(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
         PQpipelineSync(handle()) == 1;
}

void PipelinedConnection::AwaitReadable() {
  Await(Descriptor::wait_read, &PipelinedConnection::reading_, &PipelinedConnection::ReadResults);
}

void PipelinedConnection::AwaitWritable() {
  Await(Descriptor::wait_write, &PipelinedConnection::writing_, &PipelinedConnection::Flush);
}

void PipelinedConnection::Await(Descriptor::wait_type wait, bool PipelinedConnection::*waiting,
                                void (PipelinedConnection::*ready)()) {
  if (this->*waiting || state_ == State::kClosed) return;
  this->*waiting = true;
  socket_.async_wait(
      wait, [self = shared_from_this(), waiting, ready](const boost::system::error_code& error) {
        PipelinedConnection& connection = *self;
        if (error == boost::asio::error::operation_aborted || connection.state_ == State::kClosed) {
          return;
        }
        connection.*waiting = false;
        if (error) return connection.Lose();
        // While connecting, libpq's own poll says what comes next, whichever way the socket woke.
        if (connection.state_ == State::kConnecting) return connection.PollConnect();
        (connection.*ready)();
      });
}

void PipelinedConnection::Flush() {
  const int flushed = PQflush(handle());
  if (flushed < 0) return Lose();
  // The rest goes out once the socket takes more; results keep being read meanwhile, so a
  // server blocked on sending them does not block us both.
  if (flushed == 1) AwaitWritable();
}

void PipelinedConnection::ReadResults() {
  pg_conn* connection = handle();
  if (PQconsumeInput(connection) == 0) return Lose();
  int nulls_in_a_row = 0;
  while (!steps_.empty() && PQisBusy(connection) == 0 && state_ == State::kReady) {
    ResultHandle result(PQgetResult(connection));
    if (result == nullptr) {
      // One NULL ends a statement's results; a second means nothing more has arrived.
      if (++nulls_in_a_row > 1) break;
      continue;
    }
    nulls_in_a_row = 0;
    if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      Finish(std::move(step));
      continue;
    }
    Step& step = steps_.front();
    Take(step, result.release());
    // A read that shares a later sync has had its one result.
    if (!step.synced) {
      Step read = std::move(step);
      steps_.pop_front();
      Finish(std::move(read));
    }
  }
  if (state_ == State::kClosed) return;
  if (PQstatus(connection) == CONNECTION_BAD) return Lose();
  AwaitReadable();
  owner_.Changed();
}

void PipelinedConnection::Take(Step& step, pg_result* result) {
  Result owned(result);
  const int index = step.results++;
  if (step.error) return;
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    step.result.emplace(std::move(owned));
    return;
  }
  step.skipped = status == PGRES_PIPELINE_ABORTED;
  step.error = step.skipped ? Error("statement skipped: an earlier part of it failed")
                            : ResultError(handle(), result);
  // A prepare that failed or never ran leaves nothing prepared.
  if (step.prepares && index == 0) prepared_.erase(step.request->statement_id());
}

void PipelinedConnection::Finish(Step step) {
  switch (step.kind) {
    case Step::Kind::kHousekeeping:
      return;
    case Step::Kind::kSetting:
      // The session's commits are no longer what the writes after it are sent for.
      if (step.error) Close(*step.error);
      return;
    case Step::Kind::kLogFlush:
      for (CommittedWrite& write : step.covered) {
        // Committed, but not known to be stored: not reported as stored.
        if (step.error) {
          write.request->Fail(*step.error);
        } else {
          write.request->Answer(std::move(write.result));
        }
      }
      return owner_.Flushed(step.error ? &*step.error : nullptr);
    case Step::Kind::kStatement:
      break;
  }
  // It never ran: a read before it in its run was refused.
  if (step.skipped) return owner_.Retry(std::move(step.request));
  if (step.error || !step.result) {
    step.request->Fail(step.error ? std::move(*step.error) : Error("the database sent no result"));
  } else if (step.commit == Step::Commit::kAsynchronous) {
    owner_.Committed(CommittedWrite{std::move(step.request), std::move(*step.result)});
  } else {
    step.request->Answer(std::move(*step.result));
  }
}

void PipelinedConnection::Tick(Clock::time_point now) {
  if (state_ == State::kConnecting && now >= connect_deadline_) {
    return Close(
        Error(fmt::format("could not connect to the database within {} ms", timeout_.count())));
  }
  if (state_ != State::kReady || steps_.empty()) return;
  Step& oldest = steps_.front();
  if (now >= oldest.deadline + timeout_) {
    return Close(Error("the database stopped answering on this connection"));
  }
  // Housekeeping statements are not cancelled: they wait only behind a server that will be
  // given up on anyway.
  if (now >= oldest.deadline && !oldest.cancel_sent && oldest.request != nullptr) {
    oldest.cancel_sent = true;
    if (CancelHandle cancel{PQgetCancel(handle())}) {
      owner_.Cancel(std::move(cancel), oldest.request);
    }
  }
}

void PipelinedConnection::Lose() { Close(ConnectionError(handle())); }

void PipelinedConnection::Close(const Error& reason) {
  if (state_ == State::kClosed) return;
  if (state_ == State::kConnecting) connect_failure_ = reason;
  state_ = State::kClosed;
  if (socket_.is_open()) socket_.release();
  handle_.reset();
  std::deque<Step> steps = std::move(steps_);
  steps_.clear();
  bool flush_lost = false;
  for (Step& step : steps) {
    if (step.request != nullptr) step.request->Fail(reason);
    for (CommittedWrite& write : step.covered) write.request->Fail(reason);
    flush_lost = flush_lost || step.kind == Step::Kind::kLogFlush;
  }
  if (flush_lost) owner_.Flushed(&reason);
  owner_.Changed();
}

}  // namespace tamarind::pg::detail
