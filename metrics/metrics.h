#pragma once
// The metrics layer: counters, histograms and observed values in one registry that main makes and
// hands down, and that registry's exposition in the Prometheus text format. Built on
// prometheus-cpp, which stays behind this header.
//
// prometheus-cpp takes a family's lock both to find a label set and to collect it for a scrape.
// So a Family here resolves each label set once and keeps the handle: the request path then
// touches only the metric's own counters (and this cache's shared lock), never a lock that a
// scrape holds while it serialises.

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace prometheus {
class Counter;
class Histogram;
class Registry;
template <class T>
class Family;
}  // namespace prometheus

namespace tamarind::metrics {

// Handles of one time series: cheap to copy, valid as long as the registry that made them.
class Counter {
 public:
  using Backend = prometheus::Counter;
  explicit Counter(prometheus::Counter& counter) : counter_(&counter) {}
  void Increment(double amount = 1) const;

 private:
  prometheus::Counter* counter_;
};

class Histogram {
 public:
  using Backend = prometheus::Histogram;
  explicit Histogram(prometheus::Histogram& histogram) : histogram_(&histogram) {}
  void Observe(double value) const;

 private:
  prometheus::Histogram* histogram_;
};

// Metrics of one name told apart by label values. Safe to use from any thread.
template <class Metric>
class Family {
 public:
  using Backend = prometheus::Family<typename Metric::Backend>;

  // The series of these label values, in the order the family names its labels; made on first
  // use. Throws std::invalid_argument when the count of values is not the count of names.
  Metric With(std::initializer_list<std::string_view> values);

 private:
  friend class Registry;
  Family(Backend& backend, std::vector<std::string> label_names, std::vector<double> buckets);

  Backend& backend_;
  const std::vector<std::string> label_names_;
  const std::vector<double> buckets_;  // histograms only
  std::shared_mutex mutex_;
  std::unordered_map<std::string, Metric> cache_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Names follow Prometheus: snake case, counters end in "_total", units in the name
  // ("_seconds", "_bytes"). Registering a name twice throws std::invalid_argument.
  Family<Counter>& AddCounter(const std::string& name, const std::string& help,
                              std::vector<std::string> label_names = {});
  // `buckets`: the upper bounds, increasing.
  Family<Histogram>& AddHistogram(const std::string& name, const std::string& help,
                                  std::vector<std::string> label_names,
                                  std::vector<double> buckets);

  // A value kept elsewhere (a connection pool's counts) and read at each scrape, on the
  // scraping thread: `read` must be cheap and must not wait long.
  enum class Kind { kCounter, kGauge };
  void AddObserved(const std::string& name, const std::string& help, Kind kind,
                   std::function<double()> read);

  // Everything registered, in the text exposition format.
  std::string Scrape() const;
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Observed {
    std::string name;
    std::string help;
    Kind kind;
    std::function<double()> read;
  };

  std::unique_ptr<prometheus::Registry> registry_;
  std::vector<std::unique_ptr<Family<Counter>>> counters_;
  std::vector<std::unique_ptr<Family<Histogram>>> histograms_;
  std::vector<Observed> observed_;
};

}  // namespace tamarind::metrics
