/*
 * Runs posted callables on a fixed set of worker threads, each started with every signal blocked.
 * Post appends to a deque under the mutex and wakes one worker. Serve takes the front item and
 * runs it with the lock released. The destructor sets stopping and wakes every worker, but a
 * worker returns only once the queue is empty, so queued work still runs before the joins.
 */
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace tamarind::engine {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<std::function<void()>> work;
  bool stopping = false;
  std::vector<std::thread> threads;

  void Serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [this] { return stopping || !work.empty(); });
      if (work.empty()) return;
      std::function<void()> next = std::move(work.front());
      work.pop_front();
      // Unlocked while the work runs, so Post and the other workers are not held up by it.
      lock.unlock();
      next();
      lock.lock();
    }
  }
};

BlockingPool::BlockingPool(std::size_t threads) : state_(std::make_unique<State>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    // Each thread holds the raw State pointer, which stays valid because the destructor joins
    // every thread before state_ is freed.
    state_->threads.push_back(
        StartThreadWithoutSignals([state = state_.get()] { state->Serve(); }));
  }
}

BlockingPool::~BlockingPool() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->queued.notify_all();
  for (auto& thread : state_->threads) thread.join();
}

std::thread StartThreadWithoutSignals(std::function<void()> body) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // Masked while the thread starts, so that it begins life with every signal blocked.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

void BlockingPool::Post(std::function<void()> work) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
  }
  state_->queued.notify_one();
}

}  // namespace tamarind::engine
