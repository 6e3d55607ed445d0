/*
 * Tests the registry end to end by scraping its text output and looking for exact sample lines.
 */
#include "metrics/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tamarind::metrics {
namespace {

using ::testing::HasSubstr;

TEST(MetricsTest, SeriesOfOneLabelSetAddUp) {
  Registry registry;
  auto& requests = registry.AddCounter("t_requests_total", "Requests.", {"method", "status"});
  requests.With({"GET", "200"}).Increment();
  // Both With calls resolve to the same cached series, so 1 + 2 gives 3.
  requests.With({"GET", "200"}).Increment(2);
  requests.With({"POST", "500"}).Increment();

  const std::string text = registry.Scrape();
  EXPECT_THAT(text, HasSubstr("# TYPE t_requests_total counter"));
  EXPECT_THAT(text, HasSubstr(R"(t_requests_total{method="GET",status="200"} 3)"));
  EXPECT_THAT(text, HasSubstr(R"(t_requests_total{method="POST",status="500"} 1)"));
}

// Both label sets join to the same characters, xyz. The separator in the cache key keeps them as
// two series.
TEST(MetricsTest, LabelValuesAreNotRunTogether) {
  Registry registry;
  auto& family = registry.AddCounter("t_pairs_total", "Pairs.", {"a", "b"});
  family.With({"x", "yz"}).Increment();
  family.With({"xy", "z"}).Increment();
  const std::string text = registry.Scrape();
  EXPECT_THAT(text, HasSubstr(R"(t_pairs_total{a="x",b="yz"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(t_pairs_total{a="xy",b="z"} 1)"));
}

TEST(MetricsTest, HistogramCountsIntoItsBuckets) {
  Registry registry;
  auto& latency = registry.AddHistogram("t_seconds", "Latency.", {"route"}, {0.1, 1});
  latency.With({"/a"}).Observe(0.05);
  latency.With({"/a"}).Observe(0.5);
  const std::string text = registry.Scrape();
  // Buckets are cumulative: 0.05 falls under 0.1, and both observations fall under 1, hence 1 and
  // 2.
  EXPECT_THAT(text, HasSubstr(R"(t_seconds_bucket{route="/a",le="0.1"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(t_seconds_bucket{route="/a",le="1"} 2)"));
  EXPECT_THAT(text, HasSubstr(R"(t_seconds_count{route="/a"} 2)"));
}

TEST(MetricsTest, ObservedValuesAreReadAtEachScrape) {
  Registry registry;
  double busy = 1;
  // The lambda holds busy by reference, so each scrape sees its current value.
  registry.AddObserved("t_busy", "Busy.", Registry::Kind::kGauge, [&] { return busy; });
  EXPECT_THAT(registry.Scrape(), HasSubstr("t_busy 1\n"));
  busy = 4;
  EXPECT_THAT(registry.Scrape(), HasSubstr("t_busy 4\n"));
}

TEST(MetricsTest, MisuseIsRefused) {
  Registry registry;
  auto& family = registry.AddCounter("t_labelled_total", "Labelled.", {"a"});
  EXPECT_THROW(family.With({"1", "2"}), std::invalid_argument);
  // A second counter with the same name is refused even though its help text and labels differ.
  EXPECT_THROW(registry.AddCounter("t_labelled_total", "Again."), std::invalid_argument);
}

}  // namespace
}  // namespace tamarind::metrics
