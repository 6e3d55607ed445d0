/*
 * Maps SQL text to a stable numeric statement id, keeps at most capacity_ entries and evicts the
 * least recently used. Evicted ids go to a log that callers read incrementally through
 * EvictedSince, each with its own cursor.
 */
#include "pg/detail/statement_cache.h"

#include <mutex>

namespace tamarind::pg::detail {

uint64_t StatementCache::IdFor(std::string_view sql) {
  // Each call takes a fresh tick, even on a hit, so last_use orders entries by their most recent
  // lookup.
  const uint64_t now = clock_.fetch_add(1, std::memory_order_relaxed);
  {
    std::shared_lock lock(mutex_);
    if (auto found = entries_.find(sql); found != entries_.end()) {
      found->second.last_use.store(now, std::memory_order_relaxed);
      return found->second.id;
    }
  }
  // Checked again under the exclusive lock, since another thread may have added the same text
  // between the two locks.
  std::unique_lock lock(mutex_);
  if (auto found = entries_.find(sql); found != entries_.end()) {
    found->second.last_use.store(now, std::memory_order_relaxed);
    return found->second.id;
  }
  if (entries_.size() >= capacity_) {
    // A linear scan for the smallest tick; an empty map has no oldest entry, so capacity_ must be
    // at least one.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.last_use.load(std::memory_order_relaxed) <
          oldest->second.last_use.load(std::memory_order_relaxed)) {
        oldest = it;
      }
    }
    evicted_.push_back(oldest->second.id);
    entries_.erase(oldest);
  }
  const uint64_t id = next_id_++;
  entries_.try_emplace(std::string(sql), id, now);
  return id;
}

std::vector<uint64_t> StatementCache::EvictedSince(std::size_t& seen) const {
  std::shared_lock lock(mutex_);
  // seen is the caller's cursor: it starts at 0 and is passed back as this call leaves it, and it
  // must not exceed the log's length.
  std::vector<uint64_t> ids(evicted_.begin() + static_cast<std::ptrdiff_t>(seen), evicted_.end());
  seen = evicted_.size();
  return ids;
}

}  // namespace tamarind::pg::detail
