#include <condition_variable>
#include <mutex>
#include <thread>

#include "connects/admin.h"

namespace tamarind::connects {

// Shared with the ping thread, which may outlive the Readiness that started it.
struct Readiness::Probe {
  explicit Probe(std::function<void()> database_ping) : ping(std::move(database_ping)) {}

  // Starts a ping unless one runs. Called with `mutex` held.
  void Start(const std::shared_ptr<Probe>& self) {
    if (running) return;
    running = true;
    started = std::chrono::steady_clock::now();
    std::thread([self] {
      bool ok = true;
      try {
        self->ping();
      } catch (...) {
        ok = false;
      }
      {
        const std::lock_guard lock(self->mutex);
        self->running = false;
        self->answered = ok;
        ++self->finished;
      }
      self->done.notify_all();
    }).detach();
  }

  const std::function<void()> ping;
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
  std::chrono::steady_clock::time_point started;
  uint64_t finished = 0;  // pings that ended
  bool answered = false;  // the last one that ended did
};

Readiness::Readiness(std::function<void()> ping, const std::atomic<bool>* attached,
                     std::chrono::milliseconds deadline)
    : probe_(std::make_shared<Probe>(std::move(ping))), attached_(attached), deadline_(deadline) {}

Readiness::~Readiness() {
  Probe& probe = *probe_;
  std::unique_lock lock(probe.mutex);
  probe.done.wait_for(lock, deadline_, [&] { return !probe.running; });
}

Readiness::Report Readiness::Check() {
  Probe& probe = *probe_;
  std::unique_lock lock(probe.mutex);
  // A ping already running answers for this check too.
  const uint64_t wanted = probe.finished + 1;
  probe.Start(probe_);
  const bool ended = probe.done.wait_for(lock, deadline_, [&] { return probe.finished >= wanted; });
  return Report{.database_up = ended && probe.answered,
                .queue_up = attached_ == nullptr || attached_->load()};
}

bool Readiness::DatabaseAnswered() {
  Probe& probe = *probe_;
  const std::lock_guard lock(probe.mutex);
  const bool overdue =
      probe.running && std::chrono::steady_clock::now() - probe.started > deadline_;
  const bool answered = probe.finished > 0 && probe.answered && !overdue;
  probe.Start(probe_);
  return answered;
}

}  // namespace tamarind::connects
