// Tasks per second through the flush pool: a posted task (no future, kept in
// the queue's own slots) beside the same task queued with a future (a
// packaged task, its shared state from the heap), as a flush range is queued
// every time the main loop flushes. One worker; the producer queues a batch
// and waits until the pool is idle.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "server/network/ThreadPool.h"

namespace {

constexpr int kTasksPerIteration = 256;

struct Range {
  const void* first;
  const void* end;
  std::uint64_t firstSerial;
};

void Work(Range range, std::atomic<std::uint64_t>* sum, void*) {
  sum->fetch_add(range.firstSerial, std::memory_order_relaxed);
}

template <bool kPost>
void QueueTasks(benchmark::State& state) {
  thread::Pool pool;
  pool.start(1);
  std::atomic<std::uint64_t> sum{0};
  for (auto _ : state) {
    for (int i = 0; i < kTasksPerIteration; ++i) {
      const Range range{nullptr, nullptr, static_cast<std::uint64_t>(i)};
      if constexpr (kPost) {
        pool.Post(&Work, range, &sum, nullptr);
      } else {
        pool.Enqueue(&Work, range, &sum, nullptr);
      }
    }
    pool.WaitIdle();
  }
  benchmark::DoNotOptimize(sum.load());
  state.SetItemsProcessed(state.iterations() * kTasksPerIteration);
}

void PostedTasks(benchmark::State& state) { QueueTasks<true>(state); }
void TasksWithAFuture(benchmark::State& state) { QueueTasks<false>(state); }

BENCHMARK(PostedTasks)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TasksWithAFuture)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
