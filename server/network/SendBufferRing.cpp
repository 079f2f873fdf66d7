#include "server/network/SendBufferRing.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace server {

SendBufferRing::SendBufferRing() = default;

SendBufferRing::~SendBufferRing() {
  std::free(base_);
  for (const HeapBlock& b : deferred_) delete[] b.block;
}

bool SendBufferRing::Reserve(std::size_t size) {
  if (base_ != nullptr) return true;
  // calloc: the block starts zeroed without touching every page up front.
  base_ = static_cast<std::uint8_t*>(size == 0 ? nullptr : std::calloc(size, 1));
  if (base_ == nullptr) {
    std::cout << "Out of ram!" << std::endl;
    return false;
  }
  size_ = size;
  end_ = base_ + size;
  cursor_ = base_;
  lapBytes_ = size;
  return true;
}

void SendBufferRing::TrackReleases() {
  tracking_ = true;
  // Memory already handed out stays in the lap.
  lapBytes_ = std::min(size_, std::max(kFirstLapBytes, reach_));
}

std::uint8_t* SendBufferRing::AllocateLocked(std::size_t length) {
  std::lock_guard guard(lock_);
  return AllocateUnlocked(length);
}

std::uint8_t* SendBufferRing::Allocate(std::size_t length) { return AllocateUnlocked(length); }

std::uint8_t* SendBufferRing::AllocateUnlocked(std::size_t length) {
  if (base_ == nullptr) throw std::logic_error("send buffer ring used before it was reserved");
  // Always 1 to 8 bytes more than asked, so blocks stay 8-byte aligned.
  if (length >= size_) return AllocateFromHeap(length + 8 - length % 8);
  const std::size_t n = length + 8 - length % 8;
  if (n >= size_) return AllocateFromHeap(n);

  const auto at = static_cast<std::size_t>(cursor_ - base_);
  // A block never ends exactly at the lap end: it starts the next lap.
  const bool wraps = lapBytes_ - at <= n;
  if (wraps ? Fits(0, n, lapStart_, at) : Fits(at, n, lastLapStart_, lastLapEnd_)) {
    if (wraps) StartLap();
    return HandOut(wraps ? 0 : at, n);
  }
  // Still in use a lap back: a longer lap, on memory never handed out.
  if (reach_ + n < size_) {
    lapBytes_ = std::min(size_, std::max(2 * lapBytes_, 2 * (reach_ + n)));
    return HandOut(reach_, n);
  }
  return AllocateFromHeap(n);
}

std::uint8_t* SendBufferRing::HandOut(std::size_t at, std::size_t bytes) {
  cursor_ = base_ + at + bytes;
  reach_ = std::max(reach_, at + bytes);
  served_ += bytes;
  return base_ + at;
}

void SendBufferRing::StartLap() {
  lastLapStart_ = lapStart_;
  lastLapEnd_ = static_cast<std::size_t>(cursor_ - base_);
  lapStart_ += lastLapEnd_;
  cursor_ = base_;
}

bool SendBufferRing::Fits(std::size_t at, std::size_t bytes, std::uint64_t lastStart, std::size_t lastEnd) {
  if (!tracking_ || at >= reach_) return true;
  // The block overwrites what the lap before its own (virtual start
  // lastStart, lastEnd bytes long) handed out at the same place, and what
  // earlier laps did; all of that must lie behind the last completed fence.
  // Within a lap the cursor only moves on.
  return Released(at < lastEnd ? lastStart + std::min(at + bytes, lastEnd) : lastStart);
}

bool SendBufferRing::Released(std::uint64_t virtualEnd) {
  if (virtualEnd <= releasedHead_) return true;
  CollectReleases();
  return virtualEnd <= releasedHead_;
}

std::uint8_t* SendBufferRing::AllocateFromHeap(std::size_t bytes) {
  auto* block = new std::uint8_t[bytes];
  deferred_.push_back(HeapBlock{block, fenceBack_, served_});
  served_ += bytes;
  ++heapFallbacks_;
  return block;
}

void SendBufferRing::CollectReleases() {
  while (fenceFront_ != fenceBack_) {
    RingFence& fence = fences_[fenceFront_ % kMaxOpenFences];
    if (fence.remaining_.load(std::memory_order_acquire) != 0) break;
    releasedHead_ = fence.head_;
    ++fenceFront_;
  }
  if (deferred_.empty()) return;
  std::erase_if(deferred_, [this](const HeapBlock& b) {
    const bool flushed = !tracking_ || b.fence < fenceFront_;
    if (!flushed || served_ - b.served < size_) return false;
    delete[] b.block;
    return true;
  });
}

RingFence* SendBufferRing::OpenFence(int tasks, Clock::time_point now) {
  std::lock_guard guard(lock_);
  CollectReleases();
  const std::uint64_t head = lapStart_ + static_cast<std::uint64_t>(cursor_ - base_);  // virtual cursor
  if (fenceBack_ - fenceFront_ == kMaxOpenFences) {
    // Every fence is open (a transport far behind, or flush tasks queued up):
    // the newest one, which cannot have been collected, covers this flush
    // too. Waiting here would stall the thread that flushes, the main loop.
    RingFence& newest = fences_[(fenceBack_ - 1) % kMaxOpenFences];
    newest.remaining_.fetch_add(tasks, std::memory_order_acq_rel);
    newest.head_ = head;
    joinedFences_.fetch_add(1, std::memory_order_relaxed);
    return &newest;
  }
  RingFence& fence = fences_[fenceBack_ % kMaxOpenFences];
  fence.head_ = head;
  fence.opened_ = now;
  fence.remaining_.store(tasks, std::memory_order_release);
  ++fenceBack_;
  if (tasks == 0) CollectReleases();
  return &fence;
}

SendBufferRing::Clock::duration SendBufferRing::OldestOpenFor(Clock::time_point now) {
  std::lock_guard guard(lock_);
  CollectReleases();
  if (fenceFront_ == fenceBack_) return Clock::duration::zero();
  return std::max(Clock::duration::zero(), now - fences_[fenceFront_ % kMaxOpenFences].opened_);
}

}  // namespace server
