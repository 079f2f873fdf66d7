#pragma once
// A send queue: a ring of send records and a pool of bit streams, sized once
// from the player count. Taking a record costs a pointer bump and a pooled
// stream; the queue's flusher hands the written records to the transport.
//
// A writer that comes round to a record whose flush has not run yet submits
// everything written so far and waits. With the force-free switch it stops
// waiting after a while and takes the record back, but only from a flush
// that has not started on it: the flush then skips it (the record's serial
// has moved on) and the message it held is dropped.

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
  ~PacketAllocator() { delete[] base_; }

  static std::size_t RecordCountFor(std::size_t budgetBytes) { return budgetBytes / kBytesPerSendRecord + 1; }

  // Sizes the ring and the stream pool for a memory budget. Prints
  // "Out of ram!" and returns false when the heap cannot supply them; the
  // queue then refuses every allocation.
  bool Reserve(std::size_t budgetBytes) {
    if (base_ != nullptr) return true;
    const std::size_t count = RecordCountFor(budgetBytes);
    try {
      T* ring = new T[count];
      try {
        if constexpr (PooledStreams) streams_.Reserve(count, count + kExtraIdleStreams);
      } catch (...) {
        delete[] ring;
        throw;
      }
      base_ = ring;
    } catch (const std::exception&) {
      std::cout << "Out of ram!" << std::endl;
      return false;
    }
    cursor_ = base_;
    end_ = base_ + count;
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
    if (cursor_ == end_) {
      if (base_ == nullptr) throw std::logic_error("send queue used before it was sized");
      flusher_.Wrap(base_);
      cursor_ = base_;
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
  T* Base() const { return base_; }
  StreamPool& Streams() { return streams_; }
  NetFlusher<T>& Flusher() { return flusher_; }

 private:
  SpinLock lock_;
  T* base_ = nullptr;
  T* cursor_ = nullptr;
  T* end_ = nullptr;
  StreamPool streams_;
  NetFlusher<T>& flusher_;
  bool forceFree_ = false;
  std::ostream* log_ = &std::cout;
};

}  // namespace server
