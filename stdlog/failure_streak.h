#pragma once
// A run of failures of one kind, reported as two lines instead of one per failure: when it
// begins and when it ends, with how many failures it held. An outage that fails thousands of
// requests a second would otherwise flood the log. Safe to use from any thread.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>

namespace tamarind::stdlog {

class FailureStreak {
 public:
  // Counts one failure; true for the first of a streak, which the caller reports.
  bool Fail();
  // Ends the streak: the number of failures it held, or nullopt when none was going on, which
  // costs one atomic load.
  std::optional<std::size_t> End();

 private:
  std::atomic<bool> failing_{false};
  std::mutex mutex_;
  std::size_t failures_ = 0;
};

}  // namespace tamarind::stdlog
