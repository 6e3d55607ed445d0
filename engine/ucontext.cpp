// The one out-of-line piece of Boost.Context's ucontext switch. Debian's libboost_context is
// built for the assembly switch only, and the ucontext switch is the one ASan can follow, so
// the sanitizer build supplies this itself.
#include <boost/context/fiber.hpp>

namespace boost::context::detail {

fiber_activation_record*& fiber_activation_record::current() noexcept {
  // The thread's own stack, until a fiber is resumed on it.
  thread_local fiber_activation_record thread_record;
  thread_local fiber_activation_record* running = &thread_record;
  return running;
}

}  // namespace boost::context::detail
