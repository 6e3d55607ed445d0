#include "engine/detail/stack.h"

#include <boost/context/protected_fixedsize_stack.hpp>
#include <vector>

#include "engine/engine.h"

namespace tamarind::engine::detail {
namespace {

// Enough for the requests in flight on one thread at ordinary load; beyond it stacks are
// unmapped, so a burst does not keep its memory.
constexpr std::size_t kCachedStacks = 64;

boost::context::protected_fixedsize_stack Allocator() {
  return boost::context::protected_fixedsize_stack(kFiberStackBytes);
}

struct Cache {
  std::vector<boost::context::stack_context> stacks;

  ~Cache() {
    for (auto& stack : stacks) Allocator().deallocate(stack);
  }
};

thread_local Cache cache;

}  // namespace

boost::context::stack_context PooledStack::allocate() {
  if (cache.stacks.empty()) return Allocator().allocate();
  const boost::context::stack_context stack = cache.stacks.back();
  cache.stacks.pop_back();
  return stack;
}

void PooledStack::deallocate(boost::context::stack_context& stack) noexcept {
  if (cache.stacks.size() < kCachedStacks) {
    cache.stacks.push_back(stack);
  } else {
    Allocator().deallocate(stack);
  }
}

}  // namespace tamarind::engine::detail
