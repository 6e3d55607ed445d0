#pragma once
// What the worker shows of itself while it runs: its counts for the metrics, and whether it is
// attached to "hello" for the readiness probe.

#include <atomic>

#include "metrics/metrics.h"

namespace tamarind::rabbits {

struct Instruments {
  // Registers the worker's metrics, among them the two flags below as gauges.
  explicit Instruments(metrics::Registry& registry);
  Instruments(const Instruments&) = delete;
  Instruments& operator=(const Instruments&) = delete;

  metrics::Counter stored;
  metrics::Counter rejected_invalid;   // the message can never become a row
  metrics::Counter rejected_database;  // the database refused the row
  metrics::Histogram batch_size;
  metrics::Counter database_lost;  // the database became unreachable
  metrics::Counter broker_reconnects;

  std::atomic<bool> attached{false};       // a consumer of "hello" is registered
  std::atomic<bool> database_down{false};  // storing waits for the database

 private:
  Instruments(metrics::Registry& registry, metrics::Family<metrics::Counter>& rejected);
};

}  // namespace tamarind::rabbits
