#pragma once
// Fixed pool of worker threads running queued tasks in FIFO order. The flush
// pool hands the send queues' records to the transport on it, and the main
// thread fans its parallel work (join snapshot, player update) out over it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "server/network/PoolTask.h"

namespace thread {

// Runs fn(arg) on this pool worker once the task it is running returns (or
// throws). One hook per worker and task; false when called outside a pool
// worker or when a hook is already set for the current task.
bool AtTaskEnd(void (*fn)(void*), void* arg);

// Runs a task on the calling thread as a pool worker would: AtTaskEnd works
// inside it and its hook runs when it returns. A thread that waits for tasks
// of its own runs those no worker has started yet this way.
void RunAsPoolTask(PoolTask& task);

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Stops taking new work, runs every task already queued, joins the workers.
  ~Pool();

  // Starts the workers once; later calls do nothing. A count below 1 still
  // starts one worker: a pool without workers would leave every task, and
  // every writer waiting for a flush, stuck for ever.
  void start(int count);

  // Threads actually started (0 before start).
  std::size_t ThreadCount() const { return threadCount_; }

  // Queues callable(args...) and returns the future of its completion (an
  // exception thrown by the callable lands there). Dropping the future never
  // waits.
  template <class F, class... Args>
  std::future<void> Enqueue(F&& callable, Args&&... args) {
    std::packaged_task<void()> task(
        [f = std::forward<F>(callable), ... a = std::forward<Args>(args)]() mutable { std::invoke(f, a...); });
    std::future<void> done = task.get_future();
    Push(std::move(task));
    return done;
  }

  // Queues callable(args...) with nobody waiting for it: no future, and
  // nothing taken from the heap once the queue has grown to the work in
  // flight (when the callable and its arguments fit in a PoolTask). An
  // exception it throws is dropped, as with a future nobody reads.
  template <class F, class... Args>
  void Post(F&& callable, Args&&... args) {
    PushTask(PoolTask(
        [f = std::forward<F>(callable), ... a = std::forward<Args>(args)]() mutable { std::invoke(f, a...); }));
  }

  // Appends a ready task to the FIFO and wakes one worker.
  void Push(std::packaged_task<void()> task);

  // Returns once every task queued so far has run (at once when the pool
  // was never started).
  void WaitIdle();

 private:
  void WorkerLoop();
  void PushTask(PoolTask task);
  // The oldest queued task; the queue must not be empty. Under mutex_.
  PoolTask PopTask();

  std::vector<std::thread> workers_;
  // The FIFO: a ring that keeps its capacity, grown (doubled) when full.
  std::vector<PoolTask> tasks_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stop_ = false;
  std::size_t threadCount_ = 0;
};

}  // namespace thread
