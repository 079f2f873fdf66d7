#pragma once
// The send record: one game message on its way from a sender to the flush
// that hands it to the transport. Senders take records from a send queue,
// write the message into the record's stream and fill the delivery fields.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "raknet/BitStream.h"
#include "raknet/PacketPriority.h"
#include "raknet/RakNetTypes.h"

namespace server {

struct OutgoingPacketInfo {
  // Recipient-list value meaning "nothing to send" (never dereferenced).
  static std::uint16_t* DropMarker() { return reinterpret_cast<std::uint16_t*>(std::uintptr_t{10}); }

  OutgoingPacketInfo() { Reset(); }
  OutgoingPacketInfo(const OutgoingPacketInfo&) = delete;
  OutgoingPacketInfo& operator=(const OutgoingPacketInfo&) = delete;

  std::shared_ptr<RakNet::BitStream> stream;
  // Optional bytes outside the stream: appended as a copy when rawCopy is 1,
  // lent to the stream (and released through rakFree_Ex) when it is 0.
  std::uint8_t* rawPayload = nullptr;
  // Null: deliver by target and broadcast. Otherwise the player identifiers
  // (transport slot indices) to send to, or DropMarker().
  std::uint16_t* recipients = nullptr;
  RakNet::AddressOrGUID target;
  std::uint32_t rawLength = 0;
  std::int32_t recipientCount = 0;
  std::uint8_t priority = 0;     // PacketPriority
  std::uint8_t reliability = 0;  // PacketReliability
  std::uint8_t broadcast = 0;    // to every connected system but the target
  std::uint8_t orderingChannel = 0;
  std::uint8_t rawCopy = 0;

  // Delivery to one system, or with broadcast to all but it (all of them for
  // the unassigned address); clears the recipient list.
  void Set(PacketPriority priority, PacketReliability reliability, std::uint8_t channel, bool broadcast,
           const RakNet::SystemAddress& address);
  // Releases the stream and clears every other field to a record that sends
  // nothing. Leaves the ownership state alone.
  void Reset();
  // Every field but the stream back to "nothing to send".
  void ClearDelivery();
  void Drop() {
    recipients = DropMarker();
    recipientCount = 0;
  }
  // Reset that also releases a payload lent to the record (one it owns
  // because it was never sent).
  void Discard();

  // True when the delivery is "every connected system": no list, broadcast
  // set, no excluded target.
  bool IsBroadcastToAll() const;

  // --- ownership between the writer and the flush task that sends it ---
  // The state word is (serial << 2) | phase. The serial tells which lap of the
  // queue the record was written in, so a flush task of an older lap can
  // never take a record a writer has since taken over.
  bool IsFree() const { return (state_.load(std::memory_order_acquire) & kPhaseMask) == kFree; }
  void Take(std::uint64_t serial) { state_.store(serial << 2 | kHeld, std::memory_order_relaxed); }
  // A worker task's record stays "being filled" until that worker takes its
  // next record or its task ends; a flush that reaches it waits until then.
  void TakeForFilling(std::uint64_t serial) { state_.store(serial << 2 | kFilling, std::memory_order_relaxed); }
  void FinishFilling(std::uint64_t serial) {
    std::uint64_t expected = serial << 2 | kFilling;
    state_.compare_exchange_strong(expected, serial << 2 | kHeld, std::memory_order_release);
  }
  // False when the record has been taken over by a writer since.
  bool BeginFlush(std::uint64_t serial) {
    for (;;) {
      std::uint64_t expected = serial << 2 | kHeld;
      if (state_.compare_exchange_strong(expected, serial << 2 | kFlushing, std::memory_order_acquire)) return true;
      if (expected != (serial << 2 | kFilling)) return false;
      std::this_thread::yield();  // its worker is still writing it
    }
  }
  void EndFlush(std::uint64_t serial) { state_.store(serial << 2 | kFree, std::memory_order_release); }
  void Release() { state_.store(state_.load(std::memory_order_relaxed) & ~kPhaseMask, std::memory_order_release); }
  // Takes a record back from a flush task that has not started on it yet;
  // false while a flush task is reading it.
  bool Reclaim() {
    std::uint64_t current = state_.load(std::memory_order_acquire);
    if ((current & kPhaseMask) != kHeld) return false;
    return state_.compare_exchange_strong(current, current & ~kPhaseMask, std::memory_order_acq_rel);
  }

 private:
  static constexpr std::uint64_t kPhaseMask = 3, kFree = 0, kHeld = 1, kFlushing = 2, kFilling = 3;
  std::atomic<std::uint64_t> state_{0};
};

// The broadcast queue's record: the same layout, its own type so that each
// queue has its own flusher.
struct BroadcastPacketInfo : OutgoingPacketInfo {};

// Worker tasks write records taken under a queue's lock while other workers
// may submit flushes. Marks `record` as being filled by this thread until the
// thread takes its next record or its pool task ends; false (the record is
// then simply taken) on a thread outside the flush pool.
bool BeginFillingOnThisThread(OutgoingPacketInfo& record, std::uint64_t serial);
// The record this thread was filling is complete.
void FinishFillingOnThisThread();

}  // namespace server
