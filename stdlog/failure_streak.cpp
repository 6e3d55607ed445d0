#include "stdlog/failure_streak.h"

#include <utility>

namespace tamarind::stdlog {

bool FailureStreak::Fail() {
  const std::lock_guard lock(mutex_);
  failing_.store(true, std::memory_order_relaxed);
  return ++failures_ == 1;
}

std::optional<std::size_t> FailureStreak::End() {
  if (!failing_.load(std::memory_order_relaxed)) return std::nullopt;
  const std::lock_guard lock(mutex_);
  if (failures_ == 0) return std::nullopt;
  failing_.store(false, std::memory_order_relaxed);
  return std::exchange(failures_, 0);
}

}  // namespace tamarind::stdlog
