// Send buffer ring: block sizes and placement, wrapping, and the lap
// protection that keeps memory still read by a flush from being handed out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "server/network/SendBufferRing.h"

namespace {

TEST(SendBufferRing, RequestsAreRoundedUpPastTheNextMultipleOfEight) {
  struct Case {
    std::size_t request, taken;
  };
  for (const Case c : {Case{0, 8}, Case{7, 8}, Case{8, 16}, Case{9, 16}, Case{13, 16}}) {
    server::SendBufferRing ring;
    ASSERT_TRUE(ring.Reserve(1024));
    std::uint8_t* a = ring.Allocate(c.request);
    std::uint8_t* b = ring.Allocate(1);
    EXPECT_EQ(a, ring.Base()) << c.request;
    EXPECT_EQ(static_cast<std::size_t>(b - a), c.taken) << c.request;
  }
}

TEST(SendBufferRing, ReservedBlockStartsZeroed) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(4096));
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(ring.Base()[i], 0) << i;
}

TEST(SendBufferRing, ABlockEndingExactlyAtTheEndStartsAtTheBase) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(64));
  EXPECT_EQ(ring.Allocate(23), ring.Base());       // 24 bytes
  EXPECT_EQ(ring.Allocate(15), ring.Base() + 24);  // 16 bytes, cursor at 40
  EXPECT_EQ(ring.Allocate(23), ring.Base());       // 40 + 24 = 64: wraps
  EXPECT_EQ(ring.Allocate(0), ring.Base() + 24);   // adjacent after the wrap
  EXPECT_EQ(ring.HeapFallbacks(), 0u);
}

TEST(SendBufferRing, RequestLargerThanTheRingComesFromTheHeap) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(256));
  std::uint8_t* first = ring.Allocate(8);
  std::memset(first, 0xAB, 16);
  for (std::size_t len : {std::size_t{248}, std::size_t{256}, std::size_t{100000}}) {
    std::uint8_t* big = ring.Allocate(len);
    ASSERT_NE(big, nullptr);
    const bool inside = big >= ring.Base() && big < ring.Base() + ring.Size();
    EXPECT_FALSE(inside) << len;
    std::memset(big, 0x11, len);  // the whole request is writable
  }
  EXPECT_EQ(ring.HeapFallbacks(), 3u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first[i], 0xAB);
  EXPECT_EQ(ring.Allocate(0), ring.Base() + 16);  // the ring's cursor did not move
}

TEST(SendBufferRing, UntrackedRingWrapsBlindly) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(64));
  for (int i = 0; i < 20; ++i) ring.Allocate(15);
  EXPECT_EQ(ring.HeapFallbacks(), 0u);
}

// A recipient list written in one lap must survive the next lap while the
// flush that reads it has not completed.
TEST(SendBufferRing, MemoryInUseByAnOpenFlushIsNeverHandedOutAgain) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(256));
  ring.TrackReleases();

  auto* list = reinterpret_cast<std::uint16_t*>(ring.Allocate(4 * sizeof(std::uint16_t)));
  for (std::uint16_t i = 0; i < 4; ++i) list[i] = static_cast<std::uint16_t>(100 + i);
  server::RingFence* flush = ring.OpenFence(1);  // one flush task still to run

  std::set<std::uint8_t*> blocks;
  for (int i = 0; i < 100; ++i) {
    std::uint8_t* b = ring.Allocate(24);
    std::memset(b, 0xEE, 24);
    blocks.insert(b);
  }
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(list[i], 100 + i);
  EXPECT_GT(ring.HeapFallbacks(), 0u);
  EXPECT_EQ(blocks.count(reinterpret_cast<std::uint8_t*>(list)), 0u);

  // Once the flush is done the ring is used again, and the heap blocks go
  // once the ring has come round.
  flush->Unpin();
  ring.OpenFence(0);
  const std::size_t fallbacks = ring.HeapFallbacks();
  std::uint8_t* again = ring.Allocate(24);
  EXPECT_TRUE(again >= ring.Base() && again < ring.Base() + ring.Size());
  for (int i = 0; i < 40; ++i) {
    ring.Allocate(24);
    if (i % 4 == 3) ring.OpenFence(0);  // iterations that flush as usual
  }
  EXPECT_EQ(ring.HeapFallbacks(), fallbacks);
  EXPECT_EQ(ring.HeapBlocksHeld(), 0u);
}

// A tracked ring with one recipient list (16 bytes of `mark`) at its base.
struct RingWithList {
  server::SendBufferRing ring;
  std::uint8_t* list = nullptr;
  std::uint8_t mark;
  RingWithList(std::size_t size, std::uint8_t fill) : mark(fill) {
    EXPECT_TRUE(ring.Reserve(size));
    ring.TrackReleases();
    list = ring.Allocate(8);
    std::memset(list, mark, 16);
  }
  void ExpectListIntact() const {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(list[i], mark);
  }
};

TEST(SendBufferRing, PinnedFenceHoldsTheMemoryAfterItsTaskIsDone) {
  RingWithList f(128, 0x5A);
  server::SendBufferRing& ring = f.ring;
  server::RingFence* flush = ring.OpenFence(1);
  flush->Pin();    // a transport command still reads the list
  flush->Unpin();  // the flush task itself is done
  for (int i = 0; i < 30; ++i) ring.Allocate(8);
  f.ExpectListIntact();
  flush->Unpin();  // the command has run
  ring.OpenFence(0);
  const std::size_t fallbacks = ring.HeapFallbacks();
  ring.Allocate(8);
  EXPECT_EQ(ring.HeapFallbacks(), fallbacks);
}

// The relay shedding reads how late the transport runs what was flushed: the
// age of the oldest fence still open, which moves on as fences complete in
// any order.
TEST(SendBufferRing, OldestOpenFenceTellsHowLongTheTransportHasKeptItWaiting) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(4096));
  ring.TrackReleases();
  using std::chrono::milliseconds;
  const server::SendBufferRing::Clock::time_point t0{};
  EXPECT_EQ(ring.OldestOpenFor(t0 + milliseconds(5)), milliseconds(0));
  server::RingFence* first = ring.OpenFence(1, t0);
  server::RingFence* second = ring.OpenFence(1, t0 + milliseconds(10));
  ring.OpenFence(0, t0 + milliseconds(15));  // nothing sent: done at once
  EXPECT_EQ(ring.OldestOpenFor(t0 + milliseconds(30)), milliseconds(30));
  second->Unpin();  // a later flush's commands ran first
  EXPECT_EQ(ring.OldestOpenFor(t0 + milliseconds(40)), milliseconds(40));
  first->Pin();  // a command of the first flush still reads its list
  first->Unpin();
  EXPECT_EQ(ring.OldestOpenFor(t0 + milliseconds(50)), milliseconds(50));
  first->Unpin();
  EXPECT_EQ(ring.OldestOpenFor(t0 + milliseconds(60)), milliseconds(0));
}

// A transport far behind keeps its oldest flush open while hundreds more
// follow: a flush then joins the newest fence rather than wait (the main loop
// does the flushing), and the memory the stuck flush reads stays untouched.
TEST(SendBufferRing, FlushNeverWaitsWhenEveryFenceIsOpen) {
  RingWithList f(512, 0x3C);
  server::SendBufferRing& ring = f.ring;
  server::RingFence* stuck = ring.OpenFence(1);
  std::vector<server::RingFence*> later;
  for (std::size_t i = 0; i < 3 * server::SendBufferRing::kMaxOpenFences; ++i) {
    std::memset(ring.Allocate(20), 0xEE, 24);
    later.push_back(ring.OpenFence(1));
  }
  EXPECT_GE(ring.JoinedFences(), 2 * server::SendBufferRing::kMaxOpenFences);
  f.ExpectListIntact();
  EXPECT_GT(ring.HeapFallbacks(), 0u);

  // Every task done: the ring serves again.
  for (server::RingFence* fence : later) fence->Unpin();
  stuck->Unpin();
  ring.OpenFence(0);
  const std::size_t fallbacks = ring.HeapFallbacks();
  std::uint8_t* again = ring.Allocate(20);
  EXPECT_TRUE(again >= ring.Base() && again < ring.Base() + ring.Size());
  EXPECT_EQ(ring.HeapFallbacks(), fallbacks);
}

TEST(SendBufferRing, FlushWithNothingToSendReleasesScratchMemory) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(256));
  ring.TrackReleases();
  for (int lap = 0; lap < 10; ++lap) {
    for (int i = 0; i < 7; ++i) ring.Allocate(31);  // one iteration's scratch arrays
    ring.OpenFence(0);                             // end of the iteration's flush
  }
  EXPECT_EQ(ring.HeapFallbacks(), 0u);
}

// A ring sized for a full server touches only what its traffic needs: its
// cursor goes round a short lap while flushes complete, moves on to memory
// never used (not to the heap) while one is stuck, and comes back to the
// base once it is done.
TEST(SendBufferRing, TrackedRingStaysWithinWhatItsTrafficNeeds) {
  constexpr std::size_t kLap = server::SendBufferRing::kFirstLapBytes;
  constexpr std::size_t kIteration = 100000;  // bytes one loop iteration takes
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(16 * kLap));
  ring.TrackReleases();
  auto iterations = [&](std::size_t bytes) {
    for (std::size_t done = 0; done < bytes; done += kIteration) {
      for (int i = 0; i < 10; ++i) std::memset(ring.Allocate(kIteration / 10 - 8), 0xEE, kIteration / 10 - 8);
      ring.OpenFence(0);
    }
  };
  iterations(5 * kLap);
  EXPECT_LE(ring.Reach(), kLap);
  EXPECT_EQ(ring.HeapFallbacks(), 0u);

  std::uint8_t* list = ring.Allocate(15);
  std::memset(list, 0x5A, 16);
  server::RingFence* stuck = ring.OpenFence(1);
  iterations(3 * kLap);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(list[i], 0x5A);
  EXPECT_EQ(ring.HeapFallbacks(), 0u);
  EXPECT_GT(ring.Reach(), kLap);

  stuck->Unpin();
  ring.OpenFence(0);
  const std::size_t lap = ring.LapBytes();
  EXPECT_LT(lap, ring.Size());
  iterations(4 * lap);
  EXPECT_EQ(ring.LapBytes(), lap);
  EXPECT_LE(ring.Reach(), lap);
  EXPECT_EQ(ring.HeapFallbacks(), 0u);
}

TEST(SendBufferRing, LockedAllocationsFromSeveralThreadsNeverOverlap) {
  server::SendBufferRing ring;
  ASSERT_TRUE(ring.Reserve(1 << 20));
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<std::uint8_t*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::uint8_t* b = ring.AllocateLocked(15);
        std::memset(b, t, 16);
        got[t].push_back(b);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::uint8_t*> all;
  for (int t = 0; t < kThreads; ++t)
    for (std::uint8_t* b : got[t]) {
      all.insert(b);
      for (int i = 0; i < 16; ++i) ASSERT_EQ(b[i], t);
    }
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

}  // namespace
