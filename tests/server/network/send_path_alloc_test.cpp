// Steady-state sending allocates nothing, per message or per flush: taking
// records, pooled streams, ring memory for recipient lists, building and
// handing over the commands, queueing the flush tasks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "CountingSink.h"
#include "SendPathFixture.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Path {
  nettest::CountingSink sink{4096};
  server::SendBufferRing ring;
  server::NetFlusher<server::OutgoingPacketInfo> flusher;
  server::OutgoingQueue queue{flusher};
  thread::Pool pool;
  Path() {
    queue.Reserve(20000 * server::kBytesPerSendRecord);
    ring.Reserve(1 << 20);
    flusher.Bind(&pool, &sink, &ring);
    pool.start(2);
  }
};

// One main-loop iteration's worth of sending; returns the allocations made.
long Iteration(Path& p, int messages) {
  const long expected = p.sink.Sends() + messages;
  const long before = g_allocations.load();
  for (int i = 0; i < messages; ++i) {
    server::OutgoingPacketInfo* r = p.queue.AllocateFresh();
    nettest::WriteMessage(*r, static_cast<std::uint16_t>(i), 20);
    if (i % 2 == 0) {
      auto* ids = reinterpret_cast<std::uint16_t*>(p.ring.Allocate(8 * sizeof(std::uint16_t)));
      for (int k = 0; k < 8; ++k) ids[k] = static_cast<std::uint16_t>(k);
      r->recipients = ids;
      r->recipientCount = 8;
    } else {
      r->Set(MEDIUM_PRIORITY, RELIABLE, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    }
  }
  p.flusher.FlushCurrentNetRange(true);
  while (p.sink.Sends() < expected) std::this_thread::yield();
  return g_allocations.load() - before;
}

TEST(SendPathAllocations, NothingIsAllocatedPerMessage) {
  Path p;
  Iteration(p, 1000);  // warm-up: thread-local command vectors grow once
  // The flush task's own allocations (its packaged task, now and then a block
  // of the pool's queue) come per flush; take the least of a few flushes.
  long small = 1 << 30, large = 1 << 30;
  for (int i = 0; i < 4; ++i) {
    small = std::min(small, Iteration(p, 100));
    large = std::min(large, Iteration(p, 1000));
  }
  EXPECT_EQ(small, large);
  EXPECT_LE(large, 4);
}

// Every worker of the pool runs one large flush at the same time as the
// other: each worker's command vector (thread-local) grows to its size once.
// Flushes one after another could all land on the same worker, and the other
// would grow its vector later, inside the measured flushes.
void WarmEveryWorker(Path& p, int messages) {
  const long expected = p.sink.Sends() + 2L * messages;
  p.sink.MeetInPush(2);
  for (int range = 0; range < 2; ++range) {
    for (int i = 0; i < messages; ++i) {
      server::OutgoingPacketInfo* r = p.queue.AllocateFresh();
      nettest::WriteMessage(*r, static_cast<std::uint16_t>(i), 20);
      r->Set(MEDIUM_PRIORITY, RELIABLE, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    }
    p.flusher.FlushCurrentNetRange(range == 1);  // the first range waits as pending
  }
  while (p.sink.Sends() < expected) std::this_thread::yield();
}

// Nor per flush: once the pool's queue has grown to the flushes in flight, a
// flush task is queued and run without the heap.
TEST(SendPathAllocations, NothingIsAllocatedPerFlush) {
  Path p;
  WarmEveryWorker(p, 1000);
  for (int i = 0; i < 4; ++i) Iteration(p, 1000);  // warm-up
  long total = 0;
  for (int i = 0; i < 50; ++i) total += Iteration(p, 100);
  EXPECT_EQ(total, 0);
}

}  // namespace
