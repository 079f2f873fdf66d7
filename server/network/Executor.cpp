#include "server/network/Executor.h"

#include "server/network/SchedulerWatchdog.h"

namespace thread {

// A count of 0 alone does not mean the tasks are done with this executor:
// the last one still wakes the waiters and unlocks after lowering the count.
// So the mutex is skipped only when no task was ever queued.
Executor::~Executor() {
  if (waited_ || queued_ == 0) return;
  std::unique_lock lock(mutex_);
  WaitUntilIdle(lock);
}

void Executor::Wait(std::uint64_t requestId) {
  if (queued_ == 0) {
    // Nothing to wait for: register and end at once, without the mutex.
    server::EndSchedulerRequest(requestId, server::BeginSchedulerRequest(requestId, 0));
    return;
  }
  std::uint64_t sequence;
  {
    std::unique_lock lock(mutex_);
    sequence = server::BeginSchedulerRequest(requestId, pending_.load(std::memory_order_relaxed));
    registered_ = true;
    sequence_ = sequence;
    WaitUntilIdle(lock);
    registered_ = false;
    waited_ = true;
  }
  server::EndSchedulerRequest(requestId, sequence);
}

void Executor::Queue(PoolTask task) {
  {
    std::lock_guard lock(waiting_->mutex);
    waiting_->tasks.push_back(std::move(task));
  }
  pool_->Post([waiting = waiting_] { RunNext(*waiting); });
}

bool Executor::RunNext(Waiting& waiting) {
  PoolTask task;
  {
    std::lock_guard lock(waiting.mutex);
    if (waiting.next == waiting.tasks.size()) return false;
    task = std::move(waiting.tasks[waiting.next++]);
  }
  RunAsPoolTask(task);
  return true;
}

void Executor::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  // The tasks finish under mutex_: it is let go while this thread runs them.
  lock.unlock();
  while (RunNext(*waiting_)) {
  }
  lock.lock();
  idle_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

std::exception_ptr Executor::FirstError() const {
  std::lock_guard lock(mutex_);
  return firstError_;
}

void Executor::Finish(std::exception_ptr error) {
  // Everything happens under the mutex, the wake-up included: a waiter cannot
  // see zero, return and destroy this executor while a finishing task still
  // touches it.
  std::lock_guard lock(mutex_);
  if (error && !firstError_) firstError_ = std::move(error);
  const int left = pending_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (registered_) server::GetSchedulerRequests().UpdatePending(sequence_, left);
  if (left == 0) idle_.notify_all();
}

}  // namespace thread
