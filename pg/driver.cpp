#include "pg/detail/driver.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "engine/engine.h"

namespace tamarind::pg::detail {
namespace {

using namespace std::chrono_literals;

// How often deadlines are looked at: a statement past its deadline is cancelled within this.
constexpr auto kTickEvery = 50ms;
// A connection whose oldest statement has waited this long is taken to be stuck behind a slow
// one; new statements go elsewhere.
constexpr auto kStalledAfter = 50ms;
// A connection whose oldest statement has waited this long keeps its server process busy: a
// pool whose connections are all busy opens another. Point selects answer well within it, so
// they share one connection and its sends; heavier statements spread over more.
constexpr auto kBusyAfter = 8ms;
// How long closing the pool waits for a cancel request under way.
constexpr auto kCancelPatience = 1s;

}  // namespace

Canceller::Canceller()
    : thread_(engine::StartThreadWithoutSignals([shared = shared_] {
        Run(*shared);
        const std::lock_guard lock(shared->mutex);
        shared->ended = true;
        shared->wake.notify_all();
      })) {}

Canceller::~Canceller() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  const bool ended = shared_->wake.wait_for(lock, kCancelPatience, [&] { return shared_->ended; });
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void Canceller::Add(CancelHandle cancel, std::weak_ptr<const Request> statement) {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(Job{std::move(cancel), std::move(statement)});
  }
  shared_->wake.notify_all();
}

void Canceller::Run(Shared& shared) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(shared.mutex);
      shared.wake.wait(lock, [&] { return shared.stopping || !shared.jobs.empty(); });
      if (shared.stopping) return;
      job = std::move(shared.jobs.front());
      shared.jobs.pop_front();
    }
    if (job.statement.expired()) continue;
    // Whether the server took the request shows in the statement's own result.
    char ignored[256];
    PQcancel(job.cancel.get(), ignored, sizeof ignored);
  }
}

Driver::Driver(secret::Value dsn, std::size_t max_connections, std::chrono::milliseconds timeout,
               StatementCache& cache)
    : dsn_(std::move(dsn)),
      max_connections_(max_connections),
      timeout_(timeout),
      cache_(cache),
      work_(loop_.get_executor()),
      tick_(loop_) {
  ArmTick();
  thread_ = engine::StartThreadWithoutSignals([this] { loop_.run(); });
}

Driver::~Driver() {
  boost::asio::post(loop_, [this] {
    stopping_ = true;
    tick_.cancel();
    const Error closing("the database pool is closing");
    for (const auto& connection : connections_) connection->Close(closing);
    if (flusher_ != nullptr) flusher_->Close(closing);
    for (const CommittedWrite& write : unflushed_) write.request->Fail(closing);
    unflushed_.clear();
    std::lock_guard lock(inbox_mutex_);
    for (const auto& request : inbox_) request->Fail(closing);
    for (const auto& request : backlog_) request->Fail(closing);
    inbox_.clear();
    backlog_.clear();
  });
  work_.reset();
  thread_.join();
}

void Driver::Submit(std::shared_ptr<Request> request) {
  bool first = false;
  {
    std::lock_guard lock(inbox_mutex_);
    first = inbox_.empty();
    inbox_.push_back(std::move(request));
  }
  // Statements that arrive while the loop is busy go out together on its next turn.
  if (first) boost::asio::post(loop_, [this] { Drain(); });
}

void Driver::Drain() {
  {
    std::lock_guard lock(inbox_mutex_);
    for (auto& request : inbox_) backlog_.push_back(std::move(request));
    inbox_.clear();
  }
  Dispatch();
}

void Driver::Changed() {
  // Connections call in from their own handlers; the dispatch runs after them.
  if (dispatch_posted_) return;
  dispatch_posted_ = true;
  boost::asio::post(loop_, [this] {
    dispatch_posted_ = false;
    Dispatch();
  });
}

void Driver::Cancel(CancelHandle cancel, std::weak_ptr<const Request> statement) {
  canceller_.Add(std::move(cancel), std::move(statement));
}

void Driver::Committed(CommittedWrite write) {
  unflushed_.push_back(std::move(write));
  StartFlush();
}

void Driver::Flushed(const Error* failure) {
  flush_under_way_ = false;
  // A server that refuses the flush's message gets writes that flush their own commits.
  if (failure != nullptr && !failure->IsConnectionError()) commits_ = Commits::kFlushEach;
  Changed();
}

void Driver::Retry(std::shared_ptr<Request> request) {
  backlog_.push_back(std::move(request));
  Changed();
}

void Driver::StartFlush() {
  if (stopping_ || flush_under_way_ || unflushed_.empty()) return;
  if (flusher_ == nullptr || flusher_->state() == PipelinedConnection::State::kClosed) {
    flusher_ = std::make_shared<PipelinedConnection>(loop_, *this, cache_, timeout_);
    flusher_->Connect(dsn_);
    return;
  }
  if (flusher_->state() != PipelinedConnection::State::kReady) return;
  flush_under_way_ = true;
  // Every write gathered so far has committed, so this flush covers them all.
  flusher_->SendLogFlush(std::exchange(unflushed_, {}));
}

void Driver::Dispatch() {
  if (stopping_) return;
  StartFlush();
  std::optional<Error> connect_failure;
  std::erase_if(connections_, [&](const auto& connection) {
    if (connection->state() != PipelinedConnection::State::kClosed) return false;
    if (connection->connect_failure()) connect_failure = connection->connect_failure();
    return true;
  });
  // With no session left or on its way, what waits would wait for nothing: a database that
  // refuses connections answers at once, as it always did.
  if (connect_failure && connections_.empty()) {
    for (const auto& request : backlog_) request->Fail(*connect_failure);
    backlog_.clear();
  }
  const auto now = Clock::now();
  // Their callers have given up or are about to.
  std::erase_if(backlog_, [&](const auto& request) {
    return request->Abandoned() || request->deadline() <= now;
  });
  if (backlog_.empty()) return;
  std::size_t connecting = 0;
  PipelinedConnection* best = nullptr;
  bool best_busy = false;
  std::size_t best_load = 0;
  for (const auto& connection : connections_) {
    if (connection->state() == PipelinedConnection::State::kConnecting) ++connecting;
    if (connection->state() != PipelinedConnection::State::kReady) continue;
    const auto oldest = connection->OldestSent();
    const auto waited = oldest ? now - *oldest : Clock::duration::zero();
    if (waited > kStalledAfter) continue;
    const bool busy = waited > kBusyAfter;
    const std::size_t load = connection->Outstanding();
    if (best == nullptr || std::pair(busy, load) < std::pair(best_busy, best_load)) {
      best = connection.get();
      best_busy = busy;
      best_load = load;
    }
  }
  // One more session only while every open one keeps its server process busy: sessions beyond
  // that share the server's cores and split the statements into more, smaller sends.
  const bool can_open = connections_.size() < max_connections_;
  if ((best == nullptr || best_busy) && connecting == 0 && can_open) Open();
  // Statements wait for a session that is not busy while one is on its way.
  if (best == nullptr || (best_busy && (connecting > 0 || can_open))) return;
  // Everything waiting goes out together on one connection: a turn's statements then cost the
  // server one read and one write.
  const std::vector batch(std::make_move_iterator(backlog_.begin()),
                          std::make_move_iterator(backlog_.end()));
  backlog_.clear();
  best->Send(batch, commits_);
}

void Driver::Open() {
  auto connection = std::make_shared<PipelinedConnection>(loop_, *this, cache_, timeout_);
  connections_.push_back(connection);
  connection->Connect(dsn_);
}

void Driver::ArmTick() {
  tick_.expires_after(kTickEvery);
  tick_.async_wait([this](const boost::system::error_code& error) {
    if (error || stopping_) return;
    const auto now = Clock::now();
    // Copied: a connection that closes calls back into the driver.
    for (const auto& connection : std::vector(connections_)) connection->Tick(now);
    if (flusher_ != nullptr) flusher_->Tick(now);
    Dispatch();
    ArmTick();
  });
}

}  // namespace tamarind::pg::detail
