#include "server/network/ThreadPool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <utility>

namespace thread {

namespace {
// Tasks the queue holds before it first grows.
constexpr std::size_t kFirstCapacity = 64;

struct TaskEndHook {
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
};
thread_local bool t_isWorker = false;
thread_local TaskEndHook t_taskEnd;
}  // namespace

bool AtTaskEnd(void (*fn)(void*), void* arg) {
  if (!t_isWorker || t_taskEnd.fn != nullptr) return false;
  t_taskEnd = TaskEndHook{fn, arg};
  return true;
}

void RunAsPoolTask(PoolTask& task) {
  const bool wasWorker = std::exchange(t_isWorker, true);
  const TaskEndHook outer = std::exchange(t_taskEnd, TaskEndHook{});
  // As on a worker: a packaged task keeps its exception in its future, what
  // another task throws has nobody to go to.
  try {
    task();
  } catch (...) {
  }
  task.Reset();
  if (const TaskEndHook hook = std::exchange(t_taskEnd, outer); hook.fn != nullptr) hook.fn(hook.arg);
  t_isWorker = wasWorker;
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void Pool::start(int count) {
  std::lock_guard lock(mutex_);
  if (!workers_.empty() || stop_) return;
  const std::size_t n = count < 1 ? 1 : static_cast<std::size_t>(count);
  threadCount_ = n;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void Pool::Push(std::packaged_task<void()> task) { PushTask(PoolTask(std::move(task))); }

void Pool::PushTask(PoolTask task) {
  {
    std::lock_guard lock(mutex_);
    if (queued_ == tasks_.size()) {
      // Full: unroll into a ring twice the size, oldest first.
      std::vector<PoolTask> grown(std::max<std::size_t>(kFirstCapacity, 2 * tasks_.size()));
      for (std::size_t i = 0; i < queued_; ++i) grown[i] = std::move(tasks_[(head_ + i) % tasks_.size()]);
      tasks_ = std::move(grown);
      head_ = 0;
    }
    tasks_[(head_ + queued_) % tasks_.size()] = std::move(task);
    ++queued_;
  }
  wake_.notify_one();
}

PoolTask Pool::PopTask() {
  PoolTask task = std::move(tasks_[head_]);
  head_ = (head_ + 1) % tasks_.size();
  --queued_;
  return task;
}

void Pool::WorkerLoop() {
  t_isWorker = true;
  // A worker woken for a task must not take the processor from the thread
  // that queued it (the main loop, the network sync thread): on a busy host
  // the kernel would otherwise hand the waker's core to the worker at once,
  // and the waker would wait behind it and everything else on that core.
  // Batch scheduling keeps the worker's fair share; it only gives up
  // preempting others when it wakes. It raises nothing, so it needs no right.
  const sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  for (;;) {
    PoolTask task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || queued_ != 0; });
      if (queued_ == 0) return;  // stopping, and nothing left to run
      task = PopTask();
      ++running_;
    }
    RunAsPoolTask(task);
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && queued_ == 0) idle_.notify_all();
    }
  }
}

void Pool::WaitIdle() {
  std::unique_lock lock(mutex_);
  if (workers_.empty()) return;  // never started: queued tasks would never run
  idle_.wait(lock, [this] { return running_ == 0 && queued_ == 0; });
}

}  // namespace thread
