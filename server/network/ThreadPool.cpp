#include "server/network/ThreadPool.h"

#include <utility>

namespace thread {

namespace {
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

void Pool::Push(std::packaged_task<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Pool::WorkerLoop() {
  t_isWorker = true;
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
    }
    task();  // a throwing task stores its exception in its own future
    if (const TaskEndHook hook = std::exchange(t_taskEnd, TaskEndHook{}); hook.fn != nullptr) hook.fn(hook.arg);
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && tasks_.empty()) idle_.notify_all();
    }
  }
}

void Pool::WaitIdle() {
  std::unique_lock lock(mutex_);
  if (workers_.empty()) return;  // never started: queued tasks would never run
  idle_.wait(lock, [this] { return running_ == 0 && tasks_.empty(); });
}

}  // namespace thread
