#pragma once
// A send queue: a ring of send records and a pool of bit streams, sized once
// from the player count. Taking a record costs a pointer bump and a pooled
// stream; the queue's flusher hands the written records to the transport.
//
// The ring is sized for a full server at its busiest, so most of it is never
// reached by a quiet one: records are built when the cursor first reaches
// them (the memory under the rest is never touched), and the stream pool
// starts small and grows to what is in flight. The cursor goes round a lap
// that starts at kFirstLapRecords and grows only when a record a lap back is
// still on its way to the transport: the queue then moves on to records
// never used instead of waiting, and so touches only what its traffic needs.
//
// A writer that comes round to a record whose flush has not run yet submits
// everything written so far and waits. With the force-free switch it stops
// waiting after a while and takes the record back, but only from a flush
// that has not started on it: the flush then skips it (the record's serial
// has moved on) and the message it held is dropped.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "server/network/NetFlusher.h"
#include "server/network/PacketInfo.h"
#include "server/network/SpinLock.h"
#include "server/network/StreamPool.h"

namespace server {

inline constexpr std::size_t kBytesPerSendRecord = 376;
inline constexpr std::size_t kExtraIdleStreams = 8192;
inline constexpr std::size_t kPrefilledStreams = 4096;
inline constexpr std::size_t kFirstLapRecords = 16384;
inline constexpr char kQueueFullHint[] =
    "Queue is full. Waiting... (hint: increase queue size by configuring \"net-queue-size-multiplier\": 1-30)\n";

// T is the record type; with PooledStreams false every record gets a stream
// of its own (no pool).
template <class T, bool PooledStreams>
class PacketAllocator {
 public:
  explicit PacketAllocator(NetFlusher<T>& flusher) : flusher_(flusher) {}
  PacketAllocator(const PacketAllocator&) = delete;
  PacketAllocator& operator=(const PacketAllocator&) = delete;
  ~PacketAllocator() {
    if (base_ == nullptr) return;
    std::destroy(base_, built_);
    ::operator delete(static_cast<void*>(base_), std::align_val_t{alignof(T)});
  }

  static std::size_t RecordCountFor(std::size_t budgetBytes) { return budgetBytes / kBytesPerSendRecord + 1; }

  // Sizes the ring and the stream pool for a memory budget. Prints
  // "Out of ram!" and returns false when the heap cannot supply them; the
  // queue then refuses every allocation.
  bool Reserve(std::size_t budgetBytes) {
    if (base_ != nullptr) return true;
    const std::size_t count = RecordCountFor(budgetBytes);
    try {
      // Raw memory: a block this large comes straight from the system, whose
      // pages stay untouched until a record is built on them.
      T* ring = static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{alignof(T)}));
      try {
        if constexpr (PooledStreams) streams_.Reserve(std::min(count, kPrefilledStreams), count + kExtraIdleStreams);
      } catch (...) {
        ::operator delete(static_cast<void*>(ring), std::align_val_t{alignof(T)});
        throw;
      }
      base_ = ring;
      built_ = ring;
    } catch (const std::exception&) {
      std::cout << "Out of ram!" << std::endl;
      return false;
    }
    cursor_ = base_;
    end_ = base_ + count;
    lapEnd_ = base_ + std::min(count, kFirstLapRecords);
    flusher_.Restart(base_);
    return true;
  }

  // The next record, carrying `stream`. Valid until the queue's next flush.
  T* Allocate(std::shared_ptr<RakNet::BitStream> stream) { return Allocate(std::move(stream), false); }

  std::shared_ptr<RakNet::BitStream> AllocateBitStream() {
    if constexpr (PooledStreams) {
      return streams_.Acquire();
    } else {
      return std::make_shared<RakNet::BitStream>();
    }
  }

  // A record with a fresh stream (the common entry).
  T* AllocateFresh() { return Allocate(AllocateBitStream(), false); }
  // The same under the allocation lock, for worker tasks.
  T* AllocateFreshLocked() {
    // This worker's previous record is complete; say so before queueing for
    // the lock, whose holder may be waiting for a flush that needs it.
    FinishFillingOnThisThread();
    std::lock_guard guard(lock_);
    return Allocate(AllocateBitStream(), true);
  }

  // Gives the last record back, unless the cursor is at the ring base (it
  // cannot step into the previous lap) or a flush has already taken it.
  void UndoLast() {
    if (cursor_ == base_ || !flusher_.UndoLast()) return;
    --cursor_;
    cursor_->Reset();
    cursor_->Release();
  }

 private:
  T* Allocate(std::shared_ptr<RakNet::BitStream> stream, bool byWorker) {
    if (cursor_ == lapEnd_) {
      if (base_ == nullptr) throw std::logic_error("send queue used before it was sized");
      flusher_.Wrap(base_);
      cursor_ = base_;
    }
    if (cursor_ != built_ && !cursor_->IsFree() && built_ != end_) {
      // A lap too short for the traffic: continue on records never used and
      // make the lap twice as long rather than wait for this one.
      flusher_.Wrap(built_);
      cursor_ = built_;
      lapEnd_ = base_ + std::min(Capacity(), 2 * static_cast<std::size_t>(built_ - base_) + 1);
    }
    if (cursor_ == built_) {
      ::new (static_cast<void*>(built_)) T();
      ++built_;
    }
    T* record = cursor_;
    // Wait before the record joins the written range, so that the flush the
    // wait submits never includes the record being waited for.
    if (!record->IsFree()) WaitForSlot(*record);
    const std::uint64_t serial = flusher_.Extend(cursor_ + 1);
    if (!byWorker || !BeginFillingOnThisThread(*record, serial)) record->Take(serial);
    ++cursor_;
    record->stream = std::move(stream);
    return record;
  }

 public:
  // The writer came round to a record a flush still holds.
  void WaitForSlot(T& record) {
    flusher_.FlushCurrentNetRange(true);
    for (int i = 0; i < 20 && !record.IsFree(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (record.IsFree()) return;
    *log_ << kQueueFullHint << std::flush;
    if (forceFree_) {
      for (int i = 0; i < 2 && !record.IsFree(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      while (!record.IsFree()) {
        if (record.Reclaim()) {
          record.Discard();
          return;
        }
        std::this_thread::yield();  // a flush task is reading it right now
      }
      return;
    }
    while (!record.IsFree()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }

  SpinLock& AllocationLock() { return lock_; }
  void SetForceFree(bool on) { forceFree_ = on; }
  // Where the queue-full hint goes (standard output by default).
  void SetLog(std::ostream& out) { log_ = &out; }

  bool IsReserved() const { return base_ != nullptr; }
  std::size_t Capacity() const { return static_cast<std::size_t>(end_ - base_); }
  // Records built so far (the cursor's furthest reach).
  std::size_t Built() const { return static_cast<std::size_t>(built_ - base_); }
  // Records taken and not yet given back by their flush.
  std::size_t HeldCount() const {
    std::size_t held = 0;
    for (const T* r = base_; r != built_; ++r) held += r->IsFree() ? 0 : 1;
    return held;
  }
  T* Base() const { return base_; }
  StreamPool& Streams() { return streams_; }
  NetFlusher<T>& Flusher() { return flusher_; }

 private:
  SpinLock lock_;
  T* base_ = nullptr;
  T* built_ = nullptr;
  T* lapEnd_ = nullptr;  // where the cursor goes back to the base
  T* cursor_ = nullptr;
  T* end_ = nullptr;
  StreamPool streams_;
  NetFlusher<T>& flusher_;
  bool forceFree_ = false;
  std::ostream* log_ = &std::cout;
};

}  // namespace server
