// Signals waited on by plain threads and by fibers, and fibers sharing one thread.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>
#include <vector>

namespace tamarind::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A deadline no passing test reaches: it only bounds a failing one.
Clock::time_point Far() { return Clock::now() + 60s; }

// One event loop on a thread of its own, as the listener runs them.
class Loop {
 public:
  Loop() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
  ~Loop() {
    work_.reset();
    thread_.join();
  }
  boost::asio::io_context& ioc() { return ioc_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

enum class Where { kThread, kFiber };

std::string PrintWhere(const testing::TestParamInfo<Where>& info) {
  return info.param == Where::kThread ? "Thread" : "Fiber";
}

class SignalTest : public testing::TestWithParam<Where> {
 protected:
  // Runs `body` on the test's thread or on a fiber, and returns what it returned.
  template <typename Body>
  auto Run(Body body) {
    if (GetParam() == Where::kThread) return body();
    std::promise<decltype(body())> result;
    Spawn(loop_.ioc(), [&] { result.set_value(body()); });
    return result.get_future().get();
  }

  Loop loop_;
};

TEST_P(SignalTest, RunsWhereItWasStarted) {
  EXPECT_EQ(Run([] { return OnFiber(); }), GetParam() == Where::kFiber);
}

TEST_P(SignalTest, NotifyFromAnotherThreadWakesTheWaiter) {
  Signal signal;
  std::promise<void> waiting;
  std::thread notifier([&] {
    waiting.get_future().wait();
    signal.Notify();
  });
  const bool notified = Run([&] {
    waiting.set_value();
    return signal.WaitUntil(Far());
  });
  notifier.join();
  EXPECT_TRUE(notified);
}

TEST_P(SignalTest, NotifyBeforeWaitIsKept) {
  Signal signal;
  signal.Notify();
  EXPECT_TRUE(Run([&] { return signal.WaitUntil(Far()); }));
}

TEST_P(SignalTest, DeadlineEndsTheWait) {
  Signal signal;
  const auto deadline = Clock::now() + 50ms;
  EXPECT_FALSE(Run([&] { return signal.WaitUntil(deadline); }));
  EXPECT_GE(Clock::now(), deadline);
}

TEST_P(SignalTest, PastDeadlineStillSeesANotification) {
  Signal signal;
  signal.Notify();
  EXPECT_TRUE(Run([&] { return signal.WaitUntil(Clock::now() - 1s); }));
}

TEST_P(SignalTest, NotifyAfterTheDeadlineIsHarmless) {
  auto signal = std::make_unique<Signal>();
  EXPECT_FALSE(Run([&] { return signal->WaitUntil(Clock::now() + 1ms); }));
  signal->Notify();
  signal->Notify();
  signal.reset();
  // The loop still runs: whatever the late notification left queued did no harm.
  EXPECT_TRUE(Run([] { return true; }));
}

INSTANTIATE_TEST_SUITE_P(Both, SignalTest, testing::Values(Where::kThread, Where::kFiber),
                         PrintWhere);

// Each fiber waits for the one spawned after it, so they can only finish if a waiting fiber
// lets the others run on the one thread they share.
TEST(FiberTest, WaitingFibersLetOthersRunOnTheirThread) {
  constexpr int kFibers = 500;
  Loop loop;
  std::vector<Signal> started(kFibers + 1);
  std::vector<std::promise<bool>> results(kFibers);
  for (int i = 0; i < kFibers; ++i) {
    Spawn(loop.ioc(), [&, i] {
      started[i].Notify();
      results[i].set_value(started[i + 1].WaitUntil(Far()));
    });
  }
  started[kFibers].Notify();
  for (auto& result : results) EXPECT_TRUE(result.get_future().get());
}

TEST(FiberTest, StackHoldsALargeFrame) {
  Loop loop;
  std::promise<std::size_t> result;
  Spawn(loop.ioc(), [&] {
    volatile char frame[kFiberStackBytes / 2] = {};
    frame[sizeof(frame) - 1] = 1;
    result.set_value(sizeof(frame) - 1 + static_cast<std::size_t>(frame[sizeof(frame) - 1]));
  });
  EXPECT_EQ(result.get_future().get(), kFiberStackBytes / 2);
}

// A fiber hands blocking work to the pool and waits for it without holding its loop: a second
// fiber on the same loop runs meanwhile and is what lets the work finish.
TEST(BlockingPoolTest, FiberWaitsForBlockingWorkWhileItsLoopRuns) {
  Loop loop;
  BlockingPool pool(1);
  std::promise<void> second_ran;
  std::promise<bool> result;
  Spawn(loop.ioc(), [&] {
    Signal done;
    pool.Post([&] {
      second_ran.get_future().wait();
      done.Notify();
    });
    result.set_value(done.WaitUntil(Far()));
  });
  Spawn(loop.ioc(), [&] { second_ran.set_value(); });
  EXPECT_TRUE(result.get_future().get());
}

}  // namespace
}  // namespace tamarind::engine
