/*
 * Wraps prometheus-cpp. Registry owns the library registry and every Family it hands out. Each
 * Family resolves a list of label values to a library series once, caches the handle under a
 * joined key, and returns copies of it. Scrape collects the library's families, appends one
 * unlabelled sample per observed value read at that moment, and renders everything as text.
 */
#include "metrics/metrics.h"

#include <fmt/format.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <stdexcept>
#include <type_traits>

namespace tamarind::metrics {
namespace {

// Appends a 0xFF byte after each value: ("GET","200") gives GET, FF, 200, FF.
std::string CacheKey(std::initializer_list<std::string_view> values) {
  std::string key;
  for (const std::string_view value : values) {
    key += value;
    // A byte no label value of ours holds keeps ("a","bc") apart from ("ab","c").
    key += '\xff';
  }
  return key;
}

}  // namespace

void Counter::Increment(double amount) const { counter_->Increment(amount); }
void Histogram::Observe(double value) const { histogram_->Observe(value); }

template <class Metric>
Family<Metric>::Family(Backend& backend, std::vector<std::string> label_names,
                       std::vector<double> buckets)
    : backend_(backend), label_names_(std::move(label_names)), buckets_(std::move(buckets)) {}

template <class Metric>
Metric Family<Metric>::With(std::initializer_list<std::string_view> values) {
  // The count is checked first, so a wrong call never creates a series.
  if (values.size() != label_names_.size()) {
    throw std::invalid_argument(
        fmt::format("{} label values for {} label names", values.size(), label_names_.size()));
  }
  std::string key = CacheKey(values);
  {
    const std::shared_lock lock(mutex_);
    if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  }
  // Looked up again under the exclusive lock, because another thread may have added the key
  // between the two locks; this way a series is added and cached only once.
  const std::unique_lock lock(mutex_);
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  std::map<std::string, std::string> labels;
  auto name = label_names_.begin();
  // Pairs each value with the label name at the same position; the size check above keeps name in
  // range.
  for (const std::string_view value : values) labels.emplace(*name++, value);
  typename Metric::Backend* series = nullptr;
  // Histogram series need the bucket bounds when they are made; counters take none.
  if constexpr (std::is_same_v<Metric, Histogram>) {
    series = &backend_.Add(labels, buckets_);
  } else {
    series = &backend_.Add(labels);
  }
  return cache_.emplace(std::move(key), Metric(*series)).first->second;
}

// The member definitions live in this file, so both metric kinds are instantiated here for other
// files to link against.
template class Family<Counter>;
template class Family<Histogram>;

// InsertBehavior::Throw makes a second registration of a name throw, as the tests expect.
Registry::Registry()
    : registry_(
          std::make_unique<prometheus::Registry>(prometheus::Registry::InsertBehavior::Throw)) {}

Registry::~Registry() = default;

Family<Counter>& Registry::AddCounter(const std::string& name, const std::string& help,
                                      std::vector<std::string> label_names) {
  auto& backend = prometheus::BuildCounter().Name(name).Help(help).Register(*registry_);
  // Families are held by unique_ptr, so the returned reference stays valid as the vector grows.
  return *counters_.emplace_back(new Family<Counter>(backend, std::move(label_names), {}));
}

Family<Histogram>& Registry::AddHistogram(const std::string& name, const std::string& help,
                                          std::vector<std::string> label_names,
                                          std::vector<double> buckets) {
  auto& backend = prometheus::BuildHistogram().Name(name).Help(help).Register(*registry_);
  return *histograms_.emplace_back(
      new Family<Histogram>(backend, std::move(label_names), std::move(buckets)));
}

void Registry::AddObserved(const std::string& name, const std::string& help, Kind kind,
                           std::function<double()> read) {
  observed_.push_back(Observed{name, help, kind, std::move(read)});
}

std::string Registry::Scrape() const {
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  // Each observed value becomes a family with one sample and no labels, read on the scraping
  // thread.
  for (const Observed& observed : observed_) {
    prometheus::ClientMetric sample;
    prometheus::MetricFamily family{observed.name, observed.help, {}, {}};
    if (observed.kind == Kind::kCounter) {
      family.type = prometheus::MetricType::Counter;
      sample.counter.value = observed.read();
    } else {
      family.type = prometheus::MetricType::Gauge;
      sample.gauge.value = observed.read();
    }
    family.metric.push_back(std::move(sample));
    families.push_back(std::move(family));
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace tamarind::metrics
