#include "connects/admin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tamarind::connects {
namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

std::string_view UpOrDown(bool up) { return up ? "up" : "down"; }

class AdminController : public web::Controller {
 public:
  AdminController(Readiness& readiness, const metrics::Registry& registry)
      : readiness_(&readiness), registry_(&registry) {}

  void Healthz() { Serve(kJsonType, R"({"status":"up"})"); }

  void Readyz() {
    const Readiness::Report report = readiness_->Check();
    if (!report.Ready()) SetStatus(503);
    Serve(kJsonType, fmt::format(R"({{"database":"{}","queue":"{}"}})",
                                 UpOrDown(report.database_up), UpOrDown(report.queue_up)));
  }

  void Metrics() { Serve(metrics::Registry::kContentType, registry_->Scrape()); }

  static constexpr std::string_view kName = "AdminController";
  static constexpr std::array kHandlers{
      web::Handler<AdminController>{"Healthz", &AdminController::Healthz},
      web::Handler<AdminController>{"Readyz", &AdminController::Readyz},
      web::Handler<AdminController>{"Metrics", &AdminController::Metrics},
  };

 private:
  Readiness* readiness_;
  const metrics::Registry* registry_;
};

// Latencies from a millisecond to the HTTP listener's default time-outs.
const std::vector<double> kLatencyBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                          0.25,  0.5,    1,     2.5,  5,     10,   30};

class HttpMetrics : public web::RequestObserver {
 public:
  explicit HttpMetrics(metrics::Registry& registry)
      : requests_(registry.AddCounter("tamarind_http_requests_total",
                                      "API requests by route pattern, method and status.",
                                      {"route", "method", "status"})),
        latency_(registry.AddHistogram("tamarind_http_request_duration_seconds",
                                       "Time to make an API response, by route pattern.", {"route"},
                                       kLatencyBuckets)) {}

  void OnRequest(const web::RequestRecord& record) override {
    // Labels come from fixed sets only, so a client cannot make new series at will.
    const std::string_view route = record.route.empty() ? "unmatched" : record.route;
    const bool known_method =
        std::find(web::kMethods.begin(), web::kMethods.end(), record.method) != web::kMethods.end();
    const std::string status = fmt::format("{}", record.status);
    requests_.With({route, known_method ? record.method : "other", status}).Increment();
    latency_.With({route}).Observe(std::chrono::duration<double>(record.duration).count());
  }

 private:
  metrics::Family<metrics::Counter>& requests_;
  metrics::Family<metrics::Histogram>& latency_;
};

}  // namespace

void RegisterAdminRoutes(web::Router& router, Readiness& readiness,
                         const metrics::Registry& registry) {
  const AdminController admin(readiness, registry);
  router.Add("/healthz", admin, "get,head:Healthz");
  router.Add("/readyz", admin, "get,head:Readyz");
  router.Add("/metrics", admin, "get:Metrics");
}

std::unique_ptr<web::RequestObserver> MakeHttpMetrics(metrics::Registry& registry) {
  return std::make_unique<HttpMetrics>(registry);
}

void RegisterPoolMetrics(metrics::Registry& registry, const pg::Pool& pool) {
  using Kind = metrics::Registry::Kind;
  registry.AddObserved("tamarind_db_statements_in_flight",
                       "Statements of requests sent or queued on the pipelined database "
                       "connections and not yet answered.",
                       Kind::kGauge,
                       [&pool] { return static_cast<double>(pool.Stats().executing); });
  registry.AddObserved("tamarind_db_pool_connections_open", "Database connections open.",
                       Kind::kGauge, [&pool] { return static_cast<double>(pool.Stats().open); });
  registry.AddObserved("tamarind_db_pool_connections_busy",
                       "Plain database connections leased out to a batch or schema work.",
                       Kind::kGauge, [&pool] { return static_cast<double>(pool.Stats().busy); });
  registry.AddObserved("tamarind_db_pool_waiting",
                       "Statements waiting for a database connection now.", Kind::kGauge,
                       [&pool] { return static_cast<double>(pool.Stats().waiting); });
  registry.AddObserved("tamarind_db_pool_leases_total", "Database connections handed out.",
                       Kind::kCounter,
                       [&pool] { return static_cast<double>(pool.Stats().leases); });
  registry.AddObserved(
      "tamarind_db_pool_wait_seconds_total",
      "Time statements spent waiting for a database connection, in all.", Kind::kCounter,
      [&pool] { return std::chrono::duration<double>(pool.Stats().waited).count(); });
}

void RegisterReadinessMetrics(metrics::Registry& registry, Readiness& readiness) {
  registry.AddObserved("tamarind_database_up",
                       "1 when the database answered the latest ping in time.",
                       metrics::Registry::Kind::kGauge,
                       [&readiness] { return readiness.DatabaseAnswered() ? 1.0 : 0.0; });
}

}  // namespace tamarind::connects
