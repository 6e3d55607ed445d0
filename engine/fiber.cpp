#include "engine/detail/fiber.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

#include "engine/detail/stack.h"
#include "engine/engine.h"

namespace tamarind::engine {
namespace detail {
namespace {

thread_local Fiber* current = nullptr;

void Start(Fiber* fiber) {
  fiber->self = boost::context::fiber(std::allocator_arg, PooledStack(),
                                      [fiber](boost::context::fiber&& caller) {
                                        fiber->caller = std::move(caller);
                                        fiber->task();
                                        // Destroyed here, on the fiber, while everything the task
                                        // captured is still valid.
                                        fiber->task = nullptr;
                                        return std::move(fiber->caller);
                                      });
  Resume(fiber);
}

}  // namespace

Fiber* Current() { return current; }

void Resume(Fiber* fiber) {
  Fiber* const outer = std::exchange(current, fiber);
  fiber->self = std::move(fiber->self).resume();
  current = outer;
  if (!fiber->self) delete fiber;
}

void Suspend() {
  Fiber* const fiber = current;
  fiber->caller = std::move(fiber->caller).resume();
}

void Waiter::WakeFiber() {
  if (claimed.exchange(true)) return;
  // Posted, never run here: the waker may be another thread, or the fiber may not have
  // suspended yet. The loop runs the resumption only once the fiber is back in it.
  boost::asio::post(fiber->loop, [target = fiber] { Resume(target); });
}

}  // namespace detail

bool OnFiber() { return detail::Current() != nullptr; }

void Spawn(boost::asio::io_context& loop, std::function<void()> task) {
  auto* fiber = new detail::Fiber{.loop = loop, .task = std::move(task), .self = {}, .caller = {}};
  if (!OnFiber() && loop.get_executor().running_in_this_thread()) return detail::Start(fiber);
  boost::asio::post(loop, [fiber] { detail::Start(fiber); });
}

}  // namespace tamarind::engine
