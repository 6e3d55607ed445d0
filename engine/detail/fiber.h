#pragma once
// The engine's insides: a fiber and the switches into and out of it.

#include <atomic>
#include <boost/context/fiber.hpp>
#include <condition_variable>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace tamarind::engine::detail {

struct Fiber {
  boost::asio::io_context& loop;
  std::function<void()> task;
  boost::context::fiber self;    // the fiber while it is suspended
  boost::context::fiber caller;  // the loop's side while the fiber runs
};

// The fiber running on this thread, nullptr outside fibers.
Fiber* Current();
// Switches from the loop into `fiber` until it suspends or ends; an ended fiber is freed.
void Resume(Fiber* fiber);
// Switches from the current fiber back to its loop until someone resumes it.
void Suspend();

// Whoever wakes a waiter first (Notify or the deadline) resumes it; the other does nothing.
struct Waiter {
  Fiber* fiber = nullptr;  // nullptr: a plain thread waits on `woken`
  std::atomic<bool> claimed{false};
  std::condition_variable woken;

  void WakeFiber();
};

}  // namespace tamarind::engine::detail
