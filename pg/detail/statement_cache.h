#pragma once
// The statement texts that have a prepared statement, at most a fixed number of them. Lookups
// share the lock and only touch an atomic use stamp; a new text takes the lock alone and pushes
// out the least recently used one. Pushed-out ids go to a log that every connection reads when
// it is handed back, closing its own statements of those ids once their use has finished.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamarind::pg::detail {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The id of the prepared statement for this text, adding the text when it is new.
  uint64_t IdFor(std::string_view sql);
  // The ids pushed out since position `seen` of the log; `seen` moves to its end.
  std::vector<uint64_t> EvictedSince(std::size_t& seen) const;

 private:
  struct Entry {
    uint64_t id;
    std::atomic<uint64_t> last_use;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::size_t capacity_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  std::vector<uint64_t> evicted_;
  uint64_t next_id_ = 1;
  std::atomic<uint64_t> clock_{0};
};

}  // namespace tamarind::pg::detail
