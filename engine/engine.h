#pragma once
// Straight-line code that waits without holding its thread (library tamarind_engine).
//
// Work started with Spawn runs on a fiber: a stackful coroutine pinned to the thread that runs
// the io_context it was spawned on. When a fiber waits (Signal::WaitUntil), its thread goes on
// with the io_context's other handlers and fibers, so one thread serves any number of waiting
// requests. The same primitives work on a plain thread, where they simply block it, so code
// below a handler does not need to know where it runs.
//
// A fiber's stack is fixed (kFiberStackBytes) and ends in a guard page: deep recursion on a
// fiber crashes instead of overwriting memory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace tamarind::engine {

inline constexpr std::size_t kFiberStackBytes = 256 * 1024;

// Whether the caller runs on a fiber of the engine.
bool OnFiber();

// Runs `task` on a new fiber on the thread that runs `loop` (which must be run by exactly one
// thread). Started at once when the caller is that thread outside any fiber, else queued on
// `loop`. An exception leaving `task` ends the process: handle failures inside it.
void Spawn(boost::asio::io_context& loop, std::function<void()> task);

namespace detail {
struct Waiter;
}

// A one-shot signal. Wait suspends the calling fiber (its thread goes on serving others), or
// blocks a plain thread, until Notify or the deadline. Notify may come from any thread,
// before or after Wait; it wakes the waiter at most once. One waiter at a time.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // true when notified, false at the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  void Notify();

 private:
  std::mutex mutex_;
  bool notified_ = false;
  std::shared_ptr<detail::Waiter> waiter_;  // set while a fiber or thread waits
};

// Starts a thread that takes no process signals. Helper threads may start before the program
// blocks the signals it waits for, and would then receive them with their default action.
std::thread StartThreadWithoutSignals(std::function<void()> body);

// Threads for calls that block their thread (C libraries without an asynchronous interface),
// so that they never run on an event loop. A fiber hands such a call over and waits on a
// Signal the call notifies; work is taken in the order it was posted.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Runs what is queued, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void Post(std::function<void()> work);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tamarind::engine
