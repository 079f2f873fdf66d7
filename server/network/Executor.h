#pragma once
// Task group over a thread::Pool: the main thread queues work that must be done
// before it goes on (join snapshot parts, streaming chunks), then waits for
// all of it. Lives on its owner's stack for one call.
//
// The waiting thread runs the group's tasks that no worker has started yet
// itself, so it never waits for tasks queued behind other work in the pool
// (the flushes) or for workers the host does not run; it waits only for those
// a worker is already running.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "server/network/ThreadPool.h"

namespace thread {

// [0, count) cut into slices of `size` (the last may be smaller), handed
// out one at a time to whichever thread asks next.
class Slices {
 public:
  Slices(std::size_t count, std::size_t size) : count_(count), size_(size < 1 ? 1 : size) {}
  Slices(const Slices&) = delete;
  Slices& operator=(const Slices&) = delete;

  // The next slice nobody has taken; false when none is left.
  bool Next(std::size_t& first, std::size_t& end) {
    first = next_.fetch_add(size_, std::memory_order_relaxed);
    if (first >= count_) return false;
    end = count_ - first < size_ ? count_ : first + size_;
    return true;
  }

 private:
  std::atomic<std::size_t> next_{0};
  const std::size_t count_;
  const std::size_t size_;
};

class Executor {
 public:
  explicit Executor(Pool& pool) : pool_(&pool) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  // Waits for tasks still running unless Wait already did, so an owner that
  // leaves early (an exception) never frees what its tasks use.
  ~Executor();

  // Queues callable(args...). A callable that throws still counts as finished;
  // its exception goes to the returned future and to FirstError().
  template <class F, class... Args>
  std::future<void> Enqueue(F&& callable, Args&&... args) {
    std::packaged_task<void()> task(Counted(true, std::forward<F>(callable), std::forward<Args>(args)...));
    std::future<void> done = task.get_future();
    Queue(PoolTask(std::move(task)));
    return done;
  }

  // Queues callable(args...) with no future: nothing taken from the heap per
  // task (see Pool::Post). A callable that throws still counts as finished;
  // its exception goes to FirstError().
  template <class F, class... Args>
  void Post(F&& callable, Args&&... args) {
    Queue(PoolTask(Counted(false, std::forward<F>(callable), std::forward<Args>(args)...)));
  }

  // Posts `runners` tasks that share the slices of `slices` out: each takes
  // the next slice nobody has taken and calls visit(first, end), until none
  // is left. A worker that loses its processor thus holds one slice, never a
  // share of the work fixed in advance, and Wait takes the slices left itself.
  // `slices` and `visit` must outlive the tasks (declare them before the
  // executor).
  template <class Visit>
  void PostSlices(Slices& slices, int runners, Visit& visit);

  // Waits until every task queued so far has finished, registered with the
  // scheduler watchdog under requestId for the length of the wait.
  void Wait(std::uint64_t requestId);

  int Pending() const { return pending_.load(std::memory_order_acquire); }
  // The first exception a task threw, or null. Read it after Wait.
  std::exception_ptr FirstError() const;

 private:
  // Counts a task queued and wraps callable(args...) so that it counts as
  // finished however it ends; a throw is kept for FirstError and, for a task
  // with a future, passed on to it.
  template <class F, class... Args>
  auto Counted(bool rethrow, F&& callable, Args&&... args) {
    ++queued_;
    pending_.fetch_add(1, std::memory_order_relaxed);
    return [this, rethrow, f = std::forward<F>(callable), ... a = std::forward<Args>(args)]() mutable {
      try {
        std::invoke(f, a...);
      } catch (...) {
        Finish(std::current_exception());
        if (rethrow) throw;
        return;
      }
      Finish(nullptr);
    };
  }

  // Tasks queued and not started. Shared with the pool's runner tasks, which
  // may start after the group has ended and then find nothing to run.
  struct Waiting {
    Waiting() { tasks.reserve(16); }
    std::mutex mutex;
    std::vector<PoolTask> tasks;
    std::size_t next = 0;  // the first not started
  };
  // Keeps the task for the group and posts the pool a runner that takes the
  // next task not started, if one is left.
  void Queue(PoolTask task);
  // Runs the next waiting task; false when none was left.
  static bool RunNext(Waiting& waiting);

  void Finish(std::exception_ptr error);
  // Runs what no worker has started, then waits for the rest.
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool waited_ = false;
  std::size_t queued_ = 0;  // tasks ever queued (owner thread only)
  std::atomic<int> pending_{0};
  Pool* pool_;
  std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
  // Set while Wait is registered with the watchdog; guarded by mutex_.
  bool registered_ = false;
  std::uint64_t sequence_ = 0;
  std::exception_ptr firstError_;
};

template <class Visit>
void Executor::PostSlices(Slices& slices, int runners, Visit& visit) {
  for (int i = 0; i < runners; ++i) {
    Post([&slices, &visit] {
      std::size_t first = 0;
      std::size_t end = 0;
      while (slices.Next(first, end)) visit(first, end);
    });
  }
}

}  // namespace thread
