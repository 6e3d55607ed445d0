#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "connects/admin.h"

namespace tamarind::connects {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessTest, NamesWhatIsDown) {
  struct Case {
    bool database_answers;
    bool attached;
    bool database_up;
    bool queue_up;
  };
  for (const Case& c : {Case{true, true, true, true}, Case{false, true, false, true},
                        Case{true, false, true, false}, Case{false, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.database_answers << c.attached);
    const std::atomic<bool> attached{c.attached};
    Readiness readiness(
        [&] {
          if (!c.database_answers) throw std::runtime_error("refused");
        },
        &attached, 10s);
    const Readiness::Report report = readiness.Check();
    EXPECT_EQ(report.database_up, c.database_up);
    EXPECT_EQ(report.queue_up, c.queue_up);
    EXPECT_EQ(report.Ready(), c.database_up && c.queue_up);
  }
}

TEST(ReadinessTest, AProcessThatDoesNotConsumeNeedsOnlyTheDatabase) {
  Readiness readiness([] {}, nullptr, 10s);
  EXPECT_TRUE(readiness.Check().Ready());
}

// A ping that never returns on its own, as against a frozen database.
TEST(ReadinessTest, AHungPingCountsAsDownAndIsNotRepeated) {
  std::promise<void> thaw;
  const std::shared_future<void> thawed = thaw.get_future().share();
  std::atomic<int> pings{0};
  const std::atomic<bool> attached{true};
  Readiness readiness(
      [&] {
        ++pings;
        thawed.wait();
      },
      &attached, 50ms);

  EXPECT_FALSE(readiness.Check().database_up);
  EXPECT_FALSE(readiness.Check().database_up);
  EXPECT_FALSE(readiness.DatabaseAnswered());
  EXPECT_EQ(pings, 1);

  // Polled: the thawed ping may be scheduled later than one deadline on a busy machine.
  thaw.set_value();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  bool up = readiness.Check().database_up;
  while (!up && std::chrono::steady_clock::now() < give_up) up = readiness.Check().database_up;
  EXPECT_TRUE(up);
}

}  // namespace
}  // namespace tamarind::connects
