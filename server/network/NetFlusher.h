#pragma once
// Turns the records written into a send queue into transport commands. The
// flusher of a queue keeps the range of records written since its last flush
// (and the ranges left behind at ring wraps); a submitting flush hands each
// range as one task to the flush pool, where it becomes one batch of commands.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raknet/RakMemoryOverride.h"
#include "server/network/PacketInfo.h"
#include "server/network/SendBufferRing.h"
#include "server/network/StreamPool.h"
#include "server/network/ThreadPool.h"
#include "server/network/TransportSink.h"

namespace server {

// Builds the transport command for one record and gives the record back to
// its writer. A record that a writer has taken over since (its serial moved
// on) becomes a do-nothing command and is left alone.
void BuildSendCommand(OutgoingPacketInfo& record, std::uint64_t serial, RakNet::BufferedCommandStruct& command,
                      RingFence* fence);
// Without a transport: frees what the record owns and gives it back.
void DiscardRecord(OutgoingPacketInfo& record, std::uint64_t serial);

template <class T>
class NetFlusher {
 public:
  struct Range {
    T* first;
    T* end;
    std::uint64_t firstSerial;
  };

  NetFlusher() { pending_.reserve(100); }
  NetFlusher(const NetFlusher&) = delete;
  NetFlusher& operator=(const NetFlusher&) = delete;

  // Where flush tasks run (null: on the flushing thread itself), where their
  // commands go (null: the records are dropped) and which ring their recipient
  // lists live in (null: no lap protection).
  void Bind(thread::Pool* pool, TransportSink* sink, SendBufferRing* ring) {
    pool_ = pool;
    sink_.store(sink, std::memory_order_release);
    ring_ = ring;
    if (ring_ != nullptr) ring_->TrackReleases();
  }
  void SetSink(TransportSink* sink) { sink_.store(sink, std::memory_order_release); }

  // --- driven by the queue's allocator, on the queue's writing thread ---
  void Restart(T* base) {
    rangeStart_ = rangeEnd_ = base;
    rangeStartSerial_ = nextSerial_;
  }
  // The record before newEnd was taken; returns its serial.
  std::uint64_t Extend(T* newEnd) {
    rangeEnd_ = newEnd;
    return nextSerial_++;
  }
  // The ring wrapped: the range written so far waits for the next submit.
  void Wrap(T* base) {
    FlushCurrentNetRange(false);
    Restart(base);
  }
  // Gives back the last record taken, when no flush has seen it yet.
  bool UndoLast() {
    if (rangeEnd_ == rangeStart_) return false;
    --rangeEnd_;
    --nextSerial_;
    return true;
  }

  // submit false: keep the written range as pending. submit true: hand every
  // pending range and the written range to the flush pool, oldest first.
  void FlushCurrentNetRange(bool submit) {
    const bool written = rangeStart_ != rangeEnd_;
    if (!submit) {
      if (!written) return;
      pending_.push_back(Range{rangeStart_, rangeEnd_, rangeStartSerial_});
      rangeStart_ = rangeEnd_;
      rangeStartSerial_ = nextSerial_;
      return;
    }
    // Pending ranges go even when nothing was written since: a writer waiting
    // for a record of such a range right after a wrap depends on it.
    const int tasks = static_cast<int>(pending_.size()) + (written ? 1 : 0);
    RingFence* fence = ring_ != nullptr ? ring_->OpenFence(tasks) : nullptr;
    for (const Range& range : pending_) Submit(range, fence);
    pending_.clear();
    if (written) {
      Submit(Range{rangeStart_, rangeEnd_, rangeStartSerial_}, fence);
      rangeStart_ = rangeEnd_;
      rangeStartSerial_ = nextSerial_;
    }
  }

  T* RangeStart() const { return rangeStart_; }
  T* RangeEnd() const { return rangeEnd_; }
  std::size_t PendingRanges() const { return pending_.size(); }

  // One flush task: every record of the range becomes exactly one command, so
  // the count handed to the transport always equals the range length.
  static void FlushRange(Range range, TransportSink* sink, RingFence* fence) {
    struct FenceDone {
      RingFence* fence;
      ~FenceDone() {
        if (fence != nullptr) fence->Unpin();
      }
    } done{fence};
    const auto n = static_cast<std::size_t>(range.end - range.first);
    if (sink == nullptr) {
      for (std::size_t i = 0; i < n; ++i) DiscardRecord(range.first[i], range.firstSerial + i);
      return;
    }
    static thread_local std::vector<RakNet::BufferedCommandStruct*> commands;
    if (commands.size() < n) commands.resize(n);
    sink->AllocateBufferedCommands(commands.data(), static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i) BuildSendCommand(range.first[i], range.firstSerial + i, *commands[i], fence);
    sink->PushBufferedCommands(commands.data(), static_cast<unsigned>(n), true);
  }

 private:
  void Submit(Range range, RingFence* fence) {
    TransportSink* sink = sink_.load(std::memory_order_acquire);
    if (pool_ == nullptr) {
      FlushRange(range, sink, fence);
      return;
    }
    pool_->Post(&NetFlusher::FlushRange, range, sink, fence);
  }

  T* rangeStart_ = nullptr;
  T* rangeEnd_ = nullptr;
  std::uint64_t rangeStartSerial_ = 1;
  std::uint64_t nextSerial_ = 1;
  std::vector<Range> pending_;
  thread::Pool* pool_ = nullptr;
  std::atomic<TransportSink*> sink_{nullptr};
  SendBufferRing* ring_ = nullptr;
};

}  // namespace server
