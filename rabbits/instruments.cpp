/*
 * Registers the worker's counters, its batch histogram and two flag gauges in a metrics registry.
 * The private delegating constructor lets one rejected-registrations family serve both reason
 * labels.
 */
#include "rabbits/instruments.h"

#include "rabbits/session.h"

namespace tamarind::rabbits {
namespace {

// true reads as 1, false as 0.
double AsGauge(const std::atomic<bool>& flag) { return flag.load() ? 1 : 0; }

}  // namespace

// The family is created once here and passed on, so both labelled counters belong to the same
// metric.
Instruments::Instruments(metrics::Registry& registry)
    : Instruments(registry,
                  registry.AddCounter("tamarind_registrations_rejected_total",
                                      "Registrations rejected for good, by reason.", {"reason"})) {}

Instruments::Instruments(metrics::Registry& registry, metrics::Family<metrics::Counter>& rejected)
    : stored(registry
                 .AddCounter("tamarind_registrations_stored_total",
                             "Registrations stored as rows and acknowledged.")
                 .With({})),
      rejected_invalid(rejected.With({"invalid"})),
      rejected_database(rejected.With({"database"})),
      batch_size(registry
                     .AddHistogram("tamarind_registration_batch_size",
                                   "Registrations taken from the queue in one batch.", {},
                                   {1, 2, 5, 10, 20, 50, kBatchLimit})
                     .With({})),
      database_lost(registry
                        .AddCounter("tamarind_worker_database_lost_total",
                                    "Times the worker found the database unreachable.")
                        .With({})),
      broker_reconnects(registry
                            .AddCounter("tamarind_worker_broker_reconnects_total",
                                        "Times the worker consumed again after losing the "
                                        "broker.")
                            .With({})) {
  // When scraped, the gauges read the flags through this, so the Instruments must outlive the
  // registry's use of them; with copying deleted, the captured address stays the object's own.
  registry.AddObserved("tamarind_worker_consumer_attached",
                       "1 while the worker consumes from the queue hello.",
                       metrics::Registry::Kind::kGauge, [this] { return AsGauge(attached); });
  registry.AddObserved("tamarind_worker_database_down",
                       "1 while registrations wait for an unreachable database.",
                       metrics::Registry::Kind::kGauge, [this] { return AsGauge(database_down); });
}

}  // namespace tamarind::rabbits
