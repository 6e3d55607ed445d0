#pragma once
// The event loop behind Pool::Execute: one thread runs every pipelined connection, hands the
// statements waiting at each turn together to the connection that will answer them soonest,
// opens connections while every open one is busy, and enforces deadlines. Cancel requests go out
// from a thread of their own because PQcancel blocks until the server has taken them.
//
// Writes commit asynchronously, and one more connection flushes the log for all of them: a
// flush waits for the disk, and on a statement connection it would hold up every statement
// queued behind it. While one flush is out, the writes that commit meanwhile gather for the
// next, so the disk sets the pace of flushes, not of writes.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pg/detail/pipelined_connection.h"
#include "pg/detail/request.h"
#include "secret/secret.h"

namespace tamarind::pg::detail {

class StatementCache;

// Sends cancel requests one after another, skipping those whose statement has been answered
// meanwhile: a late cancel would hit whatever the session runs by then.
class Canceller {
 public:
  Canceller();
  // Waits a moment for a cancel request under way. PQcancel has no deadline of its own, and a
  // frozen server never answers one; past the moment the thread is left to end with the
  // process, owning what it uses.
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  void Add(CancelHandle cancel, std::weak_ptr<const Request> statement);

 private:
  struct Job {
    CancelHandle cancel;
    std::weak_ptr<const Request> statement;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    bool ended = false;
  };
  static void Run(Shared& shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

class Driver final : public ConnectionOwner {
 public:
  Driver(secret::Value dsn, std::size_t max_connections, std::chrono::milliseconds timeout,
         StatementCache& cache);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // From any thread: queues the statement; its answer reaches the request.
  void Submit(std::shared_ptr<Request> request);

  void Changed() override;
  void Cancel(CancelHandle cancel, std::weak_ptr<const Request> statement) override;
  void Committed(CommittedWrite write) override;
  void Flushed(const Error* failure) override;
  void Retry(std::shared_ptr<Request> request) override;

 private:
  void Drain();
  void Dispatch();
  void Open();
  void StartFlush();
  void ArmTick();

  const secret::Value dsn_;
  const std::size_t max_connections_;
  const std::chrono::milliseconds timeout_;
  StatementCache& cache_;
  Canceller canceller_;
  boost::asio::io_context loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::steady_timer tick_;
  std::mutex inbox_mutex_;
  std::vector<std::shared_ptr<Request>> inbox_;
  // Loop thread only from here on.
  std::deque<std::shared_ptr<Request>> backlog_;
  std::vector<std::shared_ptr<PipelinedConnection>> connections_;
  std::shared_ptr<PipelinedConnection> flusher_;
  std::vector<CommittedWrite> unflushed_;
  bool flush_under_way_ = false;
  Commits commits_ = Commits::kShareFlushes;
  bool dispatch_posted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tamarind::pg::detail
