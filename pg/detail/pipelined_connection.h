#pragma once
// One libpq connection in pipeline mode on a nonblocking socket, driven by the driver's event
// loop and touched only from its thread. Statements of many callers go out back to back, each
// with its own sync, so each is its own implicit transaction and a refused one fails only its
// own caller; results are read as they arrive and handed to their waiters in order.
//
// The exception is a run of reads (Pool::Read) sent together: they share one sync, as libpq
// sends what it has at every sync, and each would otherwise cost a send and a wake-up of the
// server. A flush request after each read has the server send its result at once, so a slow
// read holds up only what is behind it. When one of them is refused, the server skips the rest
// of the run; those go out again, so the refused one still fails only its own caller.

#include <libpq-fe.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pg/detail/request.h"
#include "pg/pg.h"
#include "secret/secret.h"

namespace tamarind::pg::detail {

class StatementCache;

struct CancelDeleter {
  void operator()(pg_cancel* cancel) const { PQfreeCancel(cancel); }
};
using CancelHandle = std::unique_ptr<pg_cancel, CancelDeleter>;

// A write whose commit succeeded asynchronously: its answer waits for a flush of the log.
struct CommittedWrite {
  std::shared_ptr<Request> request;
  Result result;
};

// Whether writes commit asynchronously and wait for a shared flush, or each flushes its own.
enum class Commits { kShareFlushes, kFlushEach };

// What a connection needs from whoever drives it.
class ConnectionOwner {
 public:
  // Something changed that may let waiting statements go out: the connection became ready,
  // answered, or closed. Called on the loop thread; may be called from inside the connection.
  virtual void Changed() = 0;
  // Asks the server to cancel what the session runs, unless `statement` has been answered by
  // the time the request can go out. PQcancel blocks, so not on the loop thread.
  virtual void Cancel(CancelHandle cancel, std::weak_ptr<const Request> statement) = 0;
  // An asynchronously committed write succeeded; it is answered once a flush covers it.
  virtual void Committed(CommittedWrite write) = 0;
  // A log flush ended; its writes have been answered. `failure` when it did not flush.
  virtual void Flushed(const Error* failure) = 0;
  // A read skipped by the server for a failure before it in its run: it has to go out again.
  virtual void Retry(std::shared_ptr<Request> request) = 0;

 protected:
  ~ConnectionOwner() = default;
};

class PipelinedConnection : public std::enable_shared_from_this<PipelinedConnection> {
 public:
  enum class State { kConnecting, kReady, kClosed };

  PipelinedConnection(boost::asio::io_context& loop, ConnectionOwner& owner, StatementCache& cache,
                      std::chrono::milliseconds timeout);
  ~PipelinedConnection();
  PipelinedConnection(const PipelinedConnection&) = delete;
  PipelinedConnection& operator=(const PipelinedConnection&) = delete;

  // Starts a nonblocking connection attempt that must finish within the timeout.
  void Connect(const secret::Value& dsn);
  // Sends statements in the order given.
  void Send(std::span<const std::shared_ptr<Request>> requests, Commits commits);
  // Flushes the log over every commit so far; answers `covered` once it has.
  void SendLogFlush(std::vector<CommittedWrite> covered);
  // Cancels a statement past its deadline; closes a connection whose server stays silent.
  void Tick(Clock::time_point now);
  // Fails everything not yet answered and ends the session.
  void Close(const Error& reason);

  State state() const { return state_; }
  // Why the connection closed before it was ever ready.
  const std::optional<Error>& connect_failure() const { return connect_failure_; }
  // Statements sent and not yet answered.
  std::size_t Outstanding() const { return steps_.size(); }
  // When the oldest statement still without a result went out; nullopt when there is none.
  std::optional<Clock::time_point> OldestSent() const;

 private:
  // What one statement, or one sync-terminated segment of the pipeline, carries.
  struct Step {
    enum class Kind { kStatement, kLogFlush, kSetting, kHousekeeping };
    enum class Commit { kSession, kAsynchronous };
    Kind kind;
    std::shared_ptr<Request> request{};  // kStatement only
    Commit commit = Commit::kSession;
    bool prepares = false;
    // A sync follows: the step ends with the sync's result, not with its own.
    bool synced = true;
    Clock::time_point sent{};
    Clock::time_point deadline{};
    bool cancel_sent = false;
    // Filled as results arrive: the first failure wins, else the last result.
    int results = 0;
    std::optional<Result> result{};
    std::optional<Error> error{};
    bool skipped = false;  // the error is the server's skipping it after an earlier failure
    std::vector<CommittedWrite> covered{};  // kLogFlush only
  };

  void Attach();
  void PollConnect();
  void Start();
  // `next` is the statement sent after this one, if any: a read followed by another that needs
  // no preparing shares its sync.
  bool SendStatement(const std::shared_ptr<Request>& request, Step::Commit commit,
                     const Request* next);
  bool SendHousekeeping(const char* sql, Step step);
  void AwaitReadable();
  void AwaitWritable();
  // Waits once for the socket to become ready for `wait`, unless `waiting` says a wait is
  // under way; then calls `ready`.
  void Await(boost::asio::posix::stream_descriptor::wait_type wait,
             bool PipelinedConnection::*waiting, void (PipelinedConnection::*ready)());
  void Flush();
  void ReadResults();
  void Take(Step& step, pg_result* result);
  void Finish(Step step);
  void Lose();
  pg_conn* handle() const { return handle_.get(); }

  ConnectionOwner& owner_;
  StatementCache& cache_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<pg_conn, ConnectionDeleter> handle_;
  boost::asio::posix::stream_descriptor socket_;
  State state_ = State::kConnecting;
  Clock::time_point connect_deadline_;
  std::optional<Error> connect_failure_;
  bool reading_ = false;
  bool writing_ = false;
  std::deque<Step> steps_;
  Commits session_commits_ = Commits::kFlushEach;
  std::unordered_set<uint64_t> prepared_;
  std::size_t evictions_seen_ = 0;
};

}  // namespace tamarind::pg::detail
