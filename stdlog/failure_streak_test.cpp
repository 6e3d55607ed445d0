#include "stdlog/failure_streak.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tamarind::stdlog {
namespace {

TEST(FailureStreakTest, OnlyTheFirstFailureIsReportedAndTheEndCountsThemAll) {
  FailureStreak streak;
  EXPECT_EQ(streak.End(), std::nullopt);
  EXPECT_TRUE(streak.Fail());
  EXPECT_FALSE(streak.Fail());
  EXPECT_FALSE(streak.Fail());
  EXPECT_EQ(streak.End(), 3U);
  EXPECT_EQ(streak.End(), std::nullopt);
  EXPECT_TRUE(streak.Fail());
  EXPECT_EQ(streak.End(), 1U);
}

TEST(FailureStreakTest, FailuresFromManyThreadsBeginOneStreak) {
  FailureStreak streak;
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  std::vector<int> begun(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) begun[t] += streak.Fail() ? 1 : 0;
      });
    }
  }
  int total = 0;
  for (const int count : begun) total += count;
  EXPECT_EQ(total, 1);
  EXPECT_EQ(streak.End(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tamarind::stdlog
