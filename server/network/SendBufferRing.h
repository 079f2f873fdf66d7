#pragma once
// Bump allocator over one large block: memory that send records point to
// (recipient lists, payloads) and short-lived scratch arrays. Nothing is freed
// one by one; the cursor starts again at the base when it reaches the end.
//
// Lap protection. With release tracking on (the flusher of the queue whose
// records point into the ring turns it on), every flush opens a fence at the
// ring's current position, and the fence completes once the flush tasks it
// submitted, and the transport commands that still read a recipient list, are
// done. A block is handed out again only when everything it would overwrite
// lies behind the last completed fence. A request that would overrun memory
// still in use, or that is larger than the ring, is served from the heap
// instead; such blocks are freed once the ring has handed out its whole size
// again and every flush that could read them has completed, the same lifetime
// a ring block has.
//
// A tracked ring is sized for a full server at its busiest, so its cursor
// goes round a shorter lap: kFirstLapBytes at first, growing only when the
// block a lap back is still in use. The cursor then moves on to memory never
// handed out rather than to the heap, and the pages beyond the longest lap
// are never touched (the block's zeroed pages cost nothing until then).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/network/SpinLock.h"

namespace server {

// A point in a ring's history that flush tasks complete. Pin/Unpin keep it
// open for a transport command that still reads ring memory after its task.
class RingFence {
 public:
  void Pin() { remaining_.fetch_add(1, std::memory_order_relaxed); }
  void Unpin() { remaining_.fetch_sub(1, std::memory_order_acq_rel); }
  // Unpin in the form a transport command calls once it no longer reads the
  // recipient list (the argument is the fence).
  static void UnpinCallback(void* fence) { static_cast<RingFence*>(fence)->Unpin(); }

 private:
  friend class SendBufferRing;
  std::atomic<int> remaining_{0};
  std::uint64_t head_ = 0;
  std::chrono::steady_clock::time_point opened_{};
};

class SendBufferRing {
 public:
  using Clock = std::chrono::steady_clock;

  // Fences that may be open at once. When all are open, a flush joins the
  // newest one instead of waiting: the ring is then released in coarser
  // steps, and requests it cannot serve meanwhile go to the heap.
  static constexpr std::size_t kMaxOpenFences = 256;
  // The first lap of a tracked ring.
  static constexpr std::size_t kFirstLapBytes = std::size_t{4} << 20;

  SendBufferRing();
  SendBufferRing(const SendBufferRing&) = delete;
  SendBufferRing& operator=(const SendBufferRing&) = delete;
  ~SendBufferRing();

  // Allocates and zeroes the block. Prints "Out of ram!" and returns false
  // when the heap cannot supply it; the ring then stays unusable.
  bool Reserve(std::size_t size);
  bool IsReserved() const { return base_ != nullptr; }
  std::size_t Size() const { return size_; }
  const std::uint8_t* Base() const { return base_; }

  // length + 1..8 bytes, 8-byte aligned relative to the base, not cleared.
  // Owner thread only, never at the same time as AllocateLocked.
  std::uint8_t* Allocate(std::size_t length);
  // The same under the ring's lock, for worker tasks.
  std::uint8_t* AllocateLocked(std::size_t length);

  // Turns lap protection on, and with it the short first lap; without it
  // the ring wraps blindly at its end (oversize requests are still served
  // from the heap).
  void TrackReleases();
  bool TracksReleases() const { return tracking_; }
  // Bytes from the base that have ever been handed out: the ring's touched
  // memory. The current lap's length.
  std::size_t Reach() const { return reach_; }
  std::size_t LapBytes() const { return lapBytes_; }

  // Opens a fence at the current position that `tasks` flush tasks complete
  // (each by Unpin). With 0 tasks it completes at once, so scratch memory is
  // released even by a flush that had nothing to send. Never waits.
  RingFence* OpenFence(int tasks, Clock::time_point now = Clock::now());
  // How long the oldest fence still open has been open; zero when none is.
  // How far behind the flush tasks and the transport commands that read this
  // ring are.
  Clock::duration OldestOpenFor(Clock::time_point now);

  // Requests served from the heap because the ring could not serve them.
  std::size_t HeapFallbacks() const { return heapFallbacks_; }
  // Flushes that joined the newest fence because every fence was open.
  std::uint64_t JoinedFences() const { return joinedFences_.load(std::memory_order_relaxed); }
  std::size_t HeapBlocksHeld() const { return deferred_.size(); }

 private:
  struct HeapBlock {
    std::uint8_t* block;
    std::uint64_t fence;   // fences opened before it was handed out
    std::uint64_t served;  // bytes handed out before it
  };

  std::uint8_t* AllocateUnlocked(std::size_t length);
  std::uint8_t* AllocateFromHeap(std::size_t bytes);
  std::uint8_t* HandOut(std::size_t at, std::size_t bytes);
  void StartLap();
  bool Fits(std::size_t at, std::size_t bytes, std::uint64_t lastStart, std::size_t lastEnd);
  bool Released(std::uint64_t virtualEnd);
  void CollectReleases();

  std::uint8_t* base_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::uint8_t* cursor_ = nullptr;
  std::size_t size_ = 0;
  SpinLock lock_;

  bool tracking_ = false;
  std::size_t lapBytes_ = 0;        // where the cursor goes back to the base
  std::size_t reach_ = 0;           // see Reach
  std::uint64_t lapStart_ = 0;      // virtual offset of base_ in the current lap
  std::uint64_t lastLapStart_ = 0;  // the same in the previous lap
  std::size_t lastLapEnd_ = 0;      // how far the previous lap went
  std::uint64_t served_ = 0;        // bytes handed out, ring and heap
  std::uint64_t releasedHead_ = 0;  // virtual offset below which nothing is in use
  std::array<RingFence, kMaxOpenFences> fences_;
  std::uint64_t fenceFront_ = 0;  // oldest open fence (monotonic index)
  std::uint64_t fenceBack_ = 0;   // next fence to open
  std::vector<HeapBlock> deferred_;
  std::size_t heapFallbacks_ = 0;
  std::atomic<std::uint64_t> joinedFences_{0};
};

}  // namespace server
