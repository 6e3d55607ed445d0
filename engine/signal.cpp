#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "engine/detail/fiber.h"
#include "engine/engine.h"

namespace tamarind::engine {

Signal::Signal() = default;
Signal::~Signal() = default;

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (notified_) return true;
  auto waiter = std::make_shared<detail::Waiter>();
  waiter->fiber = detail::Current();
  waiter_ = waiter;
  if (waiter->fiber == nullptr) {
    waiter->woken.wait_until(lock, deadline, [this] { return notified_; });
  } else {
    lock.unlock();
    // The timer's handler holds the waiter, not the signal: it may run after WaitUntil has
    // returned and the signal is gone.
    boost::asio::steady_timer timer(waiter->fiber->loop, deadline);
    timer.async_wait([waiter](const boost::system::error_code& error) {
      if (!error) waiter->WakeFiber();
    });
    detail::Suspend();
    lock.lock();
  }
  waiter_.reset();
  return notified_;
}

void Signal::Notify() {
  // Everything under the lock: the waiter may destroy the signal as soon as it can lock it.
  const std::lock_guard lock(mutex_);
  if (notified_) return;
  notified_ = true;
  if (waiter_ == nullptr) return;
  if (waiter_->fiber == nullptr) {
    waiter_->woken.notify_one();
  } else {
    waiter_->WakeFiber();
  }
}

}  // namespace tamarind::engine
