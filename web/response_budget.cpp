/*
 * Divides one byte budget among responses. Admit blocks until there is room or the deadline
 * passes, Charge records a response's size, Progress marks it as moving and Release gives its
 * bytes back. When the budget is full, HasRoom evicts holders that made no progress for
 * kStalledAfter, oldest first, and all of this state is guarded by mutex_.
 */
#include "web/detail/response_budget.h"

#include <algorithm>
#include <iterator>

namespace tamarind::web::detail {

bool ResponseBudget::Admit(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t arrival = ++arrivals_;
  for (;;) {
    // HasRoom may lower this to when the oldest holder turns stalled, so the waiter rechecks then
    // instead of sleeping until its deadline.
    Clock::time_point recheck = deadline;
    if (HasRoom(recheck)) {
      ++admitted_;
      // Room left over goes to the next one waiting.
      Clock::time_point ignored;
      if (HasRoom(ignored)) WakeNewest();
      return true;
    }
    // Room is checked before the deadline, so a late caller still gets in when there is room.
    if (Clock::now() >= deadline) return false;
    engine::Signal room;
    waiting_.emplace(arrival, &room);
    lock.unlock();
    room.WaitUntil(recheck);
    lock.lock();
    waiting_.erase(arrival);
  }
}

void ResponseBudget::Charge(Holder& holder, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  --admitted_;
  used_ += bytes;
  // Moving average that weights the new size by an eighth: an average of 800 and a response of
  // 1600 give (5600 + 1600) / 8 = 900.
  average_bytes_ = (7 * average_bytes_ + bytes) / 8;
  shares_.insert_or_assign(&holder, Share{.bytes = bytes, .since = Clock::now(), .evicted = false});
  if (Committed() < limit_) WakeNewest();
}

void ResponseBudget::Progress(Holder& holder) {
  const std::lock_guard lock(mutex_);
  const auto share = shares_.find(&holder);
  if (share != shares_.end()) share->second.since = Clock::now();
}

void ResponseBudget::Release(Holder& holder) {
  const std::lock_guard lock(mutex_);
  const auto share = shares_.find(&holder);
  if (share == shares_.end()) return;
  used_ -= share->second.bytes;
  shares_.erase(share);
  if (Committed() < limit_) WakeNewest();
}

void ResponseBudget::WakeNewest() {
  if (waiting_.empty()) return;
  const auto newest = std::prev(waiting_.end());
  newest->second->Notify();
  waiting_.erase(newest);
}

bool ResponseBudget::HasRoom(Clock::time_point& recheck) {
  // An empty budget admits anything, so one response larger than the limit can still go out.
  if (Committed() < limit_ || (used_ == 0 && admitted_ == 0)) return true;
  // Bytes already promised back by evicted holders count as free: evicting more for them
  // would close connections for nothing.
  std::size_t freeing = 0;
  for (const auto& [holder, share] : shares_) {
    if (share.evicted) freeing += share.bytes;
  }
  const auto now = Clock::now();
  while (Committed() - freeing >= limit_) {
    Share* oldest = nullptr;
    Holder* oldest_holder = nullptr;
    for (auto& [holder, share] : shares_) {
      if (!share.evicted && (oldest == nullptr || share.since < oldest->since)) {
        oldest = &share;
        oldest_holder = holder;
      }
    }
    if (oldest == nullptr) break;
    if (now - oldest->since < kStalledAfter) {
      recheck = std::min(recheck, oldest->since + kStalledAfter);
      break;
    }
    oldest->evicted = true;
    freeing += oldest->bytes;
    oldest_holder->Evict();
  }
  return false;
}

}  // namespace tamarind::web::detail
