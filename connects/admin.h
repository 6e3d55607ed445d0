#pragma once
// What an operator asks of the process: liveness, readiness and metrics on a listener of their
// own (so the API's route table stays as it is), and the metrics of the API and the database
// pool.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "metrics/metrics.h"
#include "pg/pg.h"
#include "web/web.h"

namespace tamarind::connects {

// Whether the process can do its work: the database answers a ping and, in a process that
// consumes, the consumer is attached to "hello".
class Readiness {
 public:
  struct Report {
    bool database_up = false;
    bool queue_up = false;
    bool Ready() const { return database_up && queue_up; }
  };

  // `ping` throws when the database does not answer. `attached` must outlive this object; null
  // in a process that does not consume.
  Readiness(std::function<void()> ping, const std::atomic<bool>* attached,
            std::chrono::milliseconds deadline);
  // Waits, at most the deadline, for a ping still running: what it uses is torn down next.
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Waits at most the deadline for a ping. A frozen database can hold a ping for ever, so pings
  // run on a thread of their own, one at a time: a ping still running past the deadline counts
  // as no answer, and later checks wait for that same ping instead of piling up new ones.
  Report Check();
  // Never waits: the latest ping's outcome (down when one has been running past the deadline),
  // and a new ping started when none runs. For the metrics.
  bool DatabaseAnswered();

 private:
  struct Probe;
  std::shared_ptr<Probe> probe_;
  const std::atomic<bool>* attached_;
  std::chrono::milliseconds deadline_;
};

// GET /healthz: 200 while the process runs. GET /readyz: 200, or 503 naming what is down, as
// {"database":"up","queue":"down"}. GET /metrics: the registry in the Prometheus text format.
// `readiness` and `registry` must outlive the router.
void RegisterAdminRoutes(web::Router& router, Readiness& readiness,
                         const metrics::Registry& registry);

// Counts every API request by route pattern, method and status and times it by route.
std::unique_ptr<web::RequestObserver> MakeHttpMetrics(metrics::Registry& registry);

// The pool's counts, read at each scrape. `pool` must outlive the registry's scrapes.
void RegisterPoolMetrics(metrics::Registry& registry, const pg::Pool& pool);

// tamarind_database_up, from `readiness`.
void RegisterReadinessMetrics(metrics::Registry& registry, Readiness& readiness);

}  // namespace tamarind::connects
