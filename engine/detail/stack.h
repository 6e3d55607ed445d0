#pragma once
// Fiber stacks: guard-paged, and reused per thread, since a request's fiber lives for
// microseconds and mapping a fresh stack (mmap, mprotect, munmap) would cost more than that.

#include <boost/context/stack_context.hpp>

namespace tamarind::engine::detail {

class PooledStack {
 public:
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& stack) noexcept;
};

}  // namespace tamarind::engine::detail
