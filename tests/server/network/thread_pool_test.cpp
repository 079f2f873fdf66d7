// Flush pool and task executor: FIFO order, draining at destruction, the
// worker floor, workers that do not preempt their waker, the executor's counting (including throwing tasks), the
// waiter running the tasks no worker has started, and its registration with
// the scheduler watchdog.

#include <sched.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "server/network/Executor.h"
#include "server/network/SchedulerWatchdog.h"
#include "server/network/ThreadPool.h"

namespace {

// Blocks the tasks that call Pass() until Open().
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void WaitForWaiters(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder) {
  thread::Pool pool;
  pool.start(1);
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) done.push_back(pool.Enqueue([&order](int v) { order.push_back(v); }, i));
  for (auto& f : done) f.get();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(ThreadPool, CountBelowOneStillStartsAWorker) {
  for (int count : {0, -3}) {
    thread::Pool pool;
    pool.start(count);
    EXPECT_EQ(pool.ThreadCount(), 1u);
    auto f = pool.Enqueue([] {});
    f.get();  // would hang for ever without a worker
  }
}

// A woken worker does not take the processor from the thread that queued
// its task (batch scheduling), while the queuing thread keeps its own.
TEST(ThreadPool, WorkersDoNotPreemptTheThreadThatWokeThem) {
  const int own = sched_getscheduler(0);
  thread::Pool pool;
  pool.start(2);
  std::vector<std::future<int>> policies;
  for (int i = 0; i < 4; ++i) {
    auto policy = std::make_shared<std::promise<int>>();
    policies.push_back(policy->get_future());
    pool.Post([policy] { policy->set_value(sched_getscheduler(0)); });
  }
  for (auto& policy : policies) EXPECT_EQ(policy.get(), SCHED_BATCH);
  EXPECT_EQ(sched_getscheduler(0), own);
}

TEST(ThreadPool, SecondStartIsIgnored) {
  thread::Pool pool;
  pool.start(3);
  pool.start(8);
  EXPECT_EQ(pool.ThreadCount(), 3u);
}

TEST(ThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  Gate gate;
  {
    thread::Pool pool;
    pool.start(2);
    pool.Enqueue([&] { gate.Pass(); });
    pool.Enqueue([&] { gate.Pass(); });
    gate.WaitForWaiters(2);  // both workers busy, the rest stays queued
    for (int i = 0; i < 20; ++i) pool.Enqueue([&] { ran.fetch_add(1); });
    gate.Open();
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPool, ExceptionGoesToTheFutureAndTheWorkerGoesOn) {
  thread::Pool pool;
  pool.start(1);
  auto bad = pool.Enqueue([] { throw std::runtime_error("task failed"); });
  auto good = pool.Enqueue([] {});
  EXPECT_THROW(bad.get(), std::runtime_error);
  good.get();
}

// Posted tasks (no future) queued behind a busy worker: more of them than the
// queue first holds, small ones kept inline and one too large for that, one
// that throws. They run in queue order and the worker goes on after the throw.
TEST(ThreadPool, PostedTasksRunInQueueOrderWhateverTheirSize) {
  thread::Pool pool;
  pool.start(1);
  Gate gate;
  pool.Post([&] { gate.Pass(); });
  gate.WaitForWaiters(1);  // everything below queues up behind it
  std::vector<int> order;
  std::array<char, 200> large{};  // beyond a task's inline room
  large[0] = 7;
  for (int i = 0; i < 300; ++i) {
    if (i == 100) pool.Post([] { throw std::runtime_error("posted task failed"); });
    if (i == 150) {
      pool.Post([&order, large] { order.push_back(1000 + large[0]); });
      continue;
    }
    pool.Post([&order](int v) { order.push_back(v); }, i);
  }
  gate.Open();
  pool.WaitIdle();
  std::vector<int> expected;
  for (int i = 0; i < 300; ++i) expected.push_back(i == 150 ? 1007 : i);
  EXPECT_EQ(order, expected);
}

TEST(Executor, WaitReturnsAfterEveryTaskOnManyWorkers) {
  thread::Pool pool;
  pool.start(4);
  std::atomic<int> sum{0};
  thread::Executor executor(pool);
  for (int i = 1; i <= 200; ++i) executor.Enqueue([&sum](int v) { sum.fetch_add(v); }, i);
  executor.Wait(2);
  EXPECT_EQ(sum.load(), 200 * 201 / 2);
  EXPECT_EQ(executor.Pending(), 0);
}

// The owner frees the executor as soon as Wait returns; the last task must be
// done touching it by then (run under a thread sanitizer to see a slip).
TEST(Executor, OwnerMayDestroyItRightAfterTheWait) {
  thread::Pool pool;
  pool.start(4);
  std::atomic<int> ran{0};
  for (int round = 0; round < 2000; ++round) {
    auto executor = std::make_unique<thread::Executor>(pool);
    executor->Enqueue([&] { ran.fetch_add(1); });
    if (round % 2 == 0) {
      while (ran.load() <= round) std::this_thread::yield();  // the count reaches 0 before Wait
    }
    executor->Wait(0);
    executor.reset();
  }
  EXPECT_EQ(ran.load(), 2000);
}

TEST(Executor, WaitWithNothingQueuedReturnsAtOnce) {
  thread::Pool pool;  // never started: a wait that blocked would hang here
  thread::Executor executor(pool);
  executor.Wait(0);
  EXPECT_EQ(executor.Pending(), 0);
}

TEST(Executor, ThrowingTaskStillCountsAsFinished) {
  thread::Pool pool;
  pool.start(2);
  std::atomic<int> ran{0};
  thread::Executor executor(pool);
  auto failed = executor.Enqueue([] { throw std::runtime_error("chunk failed"); });
  for (int i = 0; i < 10; ++i) executor.Enqueue([&] { ran.fetch_add(1); });
  executor.Wait(1);  // would wait for ever if the throwing task were not counted
  EXPECT_EQ(ran.load(), 10);
  EXPECT_THROW(failed.get(), std::runtime_error);
  ASSERT_TRUE(executor.FirstError());
  EXPECT_THROW(std::rethrow_exception(executor.FirstError()), std::runtime_error);
}

// The same with posted tasks (no future), as the player update and the join
// snapshot queue theirs: the throw is counted and kept for FirstError.
TEST(Executor, ThrowingPostedTaskStillCountsAsFinished) {
  thread::Pool pool;
  pool.start(2);
  std::atomic<int> ran{0};
  thread::Executor executor(pool);
  executor.Post([] { throw std::runtime_error("chunk failed"); });
  for (int i = 0; i < 10; ++i) executor.Post([&](int v) { ran.fetch_add(v); }, 1);
  executor.Wait(1);
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(executor.Pending(), 0);
  ASSERT_TRUE(executor.FirstError());
  EXPECT_THROW(std::rethrow_exception(executor.FirstError()), std::runtime_error);
}

TEST(Executor, DestructionWaitsForTasksOfAnOwnerThatLeftEarly) {
  thread::Pool pool;
  pool.start(2);
  std::atomic<int> ran{0};
  Gate gate;
  std::thread opener;
  try {
    thread::Executor executor(pool);
    for (int i = 0; i < 2; ++i)
      executor.Enqueue([&] {
        gate.Pass();
        ran.fetch_add(1);
      });
    opener = std::thread([&] {
      gate.WaitForWaiters(2);
      gate.Open();
    });
    throw std::runtime_error("owner failed");
  } catch (const std::runtime_error&) {
    // The executor's destructor has run: both tasks must be done by now.
    EXPECT_EQ(ran.load(), 2);
  }
  opener.join();
}

// The pool's only worker is held by other work (a flush the transport keeps
// waiting, a worker the host does not run): the waiting thread runs the
// group's tasks itself, as a worker would (a task-end hook runs before the
// wait returns), instead of waiting behind that work.
TEST(Executor, TheWaiterRunsTheTasksNoWorkerHasStarted) {
  thread::Pool pool;
  pool.start(1);
  Gate gate;
  pool.Enqueue([&] { gate.Pass(); });
  gate.WaitForWaiters(1);
  std::vector<std::thread::id> ranOn;
  std::atomic<int> hooksRun{0};
  bool hooked = false;
  {
    thread::Executor executor(pool);
    for (int i = 0; i < 3; ++i)
      executor.Enqueue([&] {
        ranOn.push_back(std::this_thread::get_id());
        if (ranOn.size() > 1) return;
        hooked = thread::AtTaskEnd([](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); }, &hooksRun);
      });
    executor.Wait(3);
    EXPECT_EQ(executor.Pending(), 0);
  }
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_TRUE(hooked);
  EXPECT_EQ(hooksRun.load(), 1);
  EXPECT_FALSE(thread::AtTaskEnd([](void*) {}, nullptr));  // outside a task again
  gate.Open();
  pool.WaitIdle();  // the worker then finds the group's runners with nothing left to run
}

// The host takes the processor from a worker in the middle of its share:
// the waiter still does every other slice and then waits for that one slice
// only, never for a share fixed before the work began.
TEST(Executor, AWorkerHeldInsideItsSliceHoldsBackThatSliceOnly) {
  constexpr std::size_t kItems = 100;
  constexpr std::size_t kSlice = 4;
  thread::Pool pool;
  pool.start(1);
  Gate gate;
  const std::thread::id test = std::this_thread::get_id();
  std::array<std::atomic<int>, kItems> visits{};
  std::atomic<std::size_t> doneByWaiter{0};
  std::atomic<std::thread::id> waiterId{};
  std::atomic<bool> held{false};
  auto visit = [&](std::size_t first, std::size_t end) {
    const bool worker = std::this_thread::get_id() != test && std::this_thread::get_id() != waiterId.load();
    if (worker && !held.exchange(true)) gate.Pass();  // the worker's first slice stays open
    for (std::size_t i = first; i < end; ++i) visits[i].fetch_add(1);
    if (!worker) doneByWaiter.fetch_add(end - first);
  };
  thread::Slices slices(kItems, kSlice);
  thread::Executor executor(pool);
  executor.PostSlices(slices, 4, visit);
  gate.WaitForWaiters(1);  // the worker sits inside its first slice
  std::thread waiter([&] {
    waiterId = std::this_thread::get_id();
    executor.Wait(9);
  });
  // The waiter has run the other runners to their end: the held one is left.
  while (executor.Pending() > 1) std::this_thread::yield();
  EXPECT_EQ(executor.Pending(), 1);
  EXPECT_EQ(doneByWaiter.load(), kItems - kSlice);
  for (std::size_t i = 0; i < kSlice; ++i) EXPECT_EQ(visits[i].load(), 0) << i;
  gate.Open();
  waiter.join();
  EXPECT_EQ(executor.Pending(), 0);
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(visits[i].load(), 1) << i;
}

TEST(Executor, SlicesCoverTheRangeOnceWithASmallerLastOne) {
  struct Case {
    std::size_t count;
    std::size_t size;
    std::vector<std::pair<std::size_t, std::size_t>> expected;
  };
  const std::vector<Case> cases = {
      {10, 4, {{0, 4}, {4, 8}, {8, 10}}},
      {8, 4, {{0, 4}, {4, 8}}},
      {0, 4, {}},
      {3, 0, {{0, 1}, {1, 2}, {2, 3}}},  // a size below 1 counts as 1
  };
  for (const Case& c : cases) {
    thread::Slices slices(c.count, c.size);
    std::vector<std::pair<std::size_t, std::size_t>> got;
    std::size_t first = 0;
    std::size_t end = 0;
    while (slices.Next(first, end)) got.emplace_back(first, end);
    EXPECT_EQ(got, c.expected) << c.count << " by " << c.size;
    EXPECT_FALSE(slices.Next(first, end));  // and stays empty
  }
}

TEST(Executor, WaitIsRegisteredWithTheWatchdogWithALivePendingCount) {
  thread::Pool pool;
  pool.start(3);
  Gate gate;
  std::atomic<int> finished{0};
  thread::Executor executor(pool);
  for (int i = 0; i < 3; ++i)
    executor.Enqueue([&, i] {
      if (i < 2) gate.Pass();
      finished.fetch_add(1);
    });
  std::thread waiter([&] { executor.Wait(7); });
  gate.WaitForWaiters(2);
  // Two tasks are held at the gate, the third one finishes: the record must
  // follow the count down to 2 while the owner waits.
  auto& requests = server::GetSchedulerRequests();
  server::SchedulerRequests::Snapshot seen;
  for (int i = 0; i < 1000000; ++i) {
    seen = requests.Read();
    if (seen.requestId == 7 && seen.pending == 2) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(seen.requestId, 7u);
  EXPECT_EQ(seen.pending, 2);
  gate.Open();
  waiter.join();
  EXPECT_EQ(requests.Read().requestId, 0u);  // ended with the wait
  EXPECT_EQ(finished.load(), 3);
}

}  // namespace
