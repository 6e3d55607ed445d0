#pragma once
// The server-wide bound on bytes of responses written but not yet taken by their clients.
//
// A client that asks and never reads keeps its response in our memory until the write
// deadline. Without a bound, a few hundred of them hold gigabytes. Past the bound, new requests
// wait before their handler runs, and room is made by closing the connections stalled the
// longest. Stalled means no byte taken for kStalledAfter: a client reading at any speed, however
// slow its network, takes some bytes far more often than that.
//
// A request admitted counts for the average response size until it charges its real size, so
// a release of room lets in about as many requests as it can hold, not every one waiting.
// Waiting requests are let in newest first: under overload the newest is the one whose client
// is most likely still there, and a flood of stalled requests queued earlier cannot keep an
// ordinary client behind it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/engine.h"

namespace tamarind::web::detail {

class ResponseBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kStalledAfter = std::chrono::milliseconds(250);

  // What holds part of the budget: a connection writing a response.
  class Holder {
   public:
    // Give the budget back soon: close the connection, failing its write. Called under the
    // budget's lock; must not call back into the budget.
    virtual void Evict() = 0;

   protected:
    virtual ~Holder() = default;
  };

  explicit ResponseBudget(std::size_t limit) : limit_(limit) {}

  // Waits for room for one more response before its handler runs. Every admitted request must
  // then Charge. false at the deadline.
  bool Admit(Clock::time_point deadline);
  // Charges the `bytes` of the response `holder` is about to write, in place of the estimate
  // its admission counted. Never waits: the response exists already.
  void Charge(Holder& holder, std::size_t bytes);
  // The client of `holder` took some of its response.
  void Progress(Holder& holder);
  // Gives back what `holder` was charged, once its write ended either way.
  void Release(Holder& holder);

 private:
  struct Share {
    std::size_t bytes;
    Clock::time_point since;  // charged or last taken
    bool evicted;
  };

  std::size_t Committed() const { return used_ + admitted_ * average_bytes_; }
  // Under the lock: whether there is room now; if not, evicts stalled holders to make room and
  // lowers `recheck` to when the next one would count as stalled.
  bool HasRoom(Clock::time_point& recheck);
  // Under the lock: lets the newest waiting request look for room again.
  void WakeNewest();

  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t used_ = 0;
  std::size_t admitted_ = 0;          // admitted, not yet charged
  std::size_t average_bytes_ = 4096;  // of recent responses
  std::unordered_map<Holder*, Share> shares_;
  std::uint64_t arrivals_ = 0;
  std::map<std::uint64_t, engine::Signal*> waiting_;  // by arrival
};

}  // namespace tamarind::web::detail
