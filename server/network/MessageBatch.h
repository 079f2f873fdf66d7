#pragma once
// Packs small messages for every player into batch packets: the byte 135
// (ID_MULTI_PACKET), then entries of a 16-bit little-endian bit length and the
// message, back to back. A batch is open between Start and End, and is ended
// early once it has passed 500 bytes.
//
// Only messages for every connected system join a batch: a sender that
// addresses its message to one player, to a list, or to all but one gets its
// message sent as a record of its own with exactly the delivery it chose.

#include <cstddef>

#include "server/network/PacketAllocator.h"
#include "server/network/PacketInfo.h"

namespace server {

inline constexpr unsigned char ID_MULTI_PACKET = 135;
// A batch is ended before the next message once it holds more than this.
inline constexpr std::size_t kBatchSoftLimitBytes = 500;
// The longest message an entry's 16-bit bit length can describe.
inline constexpr std::size_t kMaxBatchEntryBytes = 8191;

class MessageBatch {
 public:
  using Queue = PacketAllocator<OutgoingPacketInfo, true>;

  explicit MessageBatch(Queue& queue) : queue_(queue) {}
  MessageBatch(const MessageBatch&) = delete;
  MessageBatch& operator=(const MessageBatch&) = delete;

  // Opens a batch, ending an open one first.
  void Start();
  // Ends the open batch, if any, and queues its packet (nothing when empty).
  void End();
  // The record to write one batchable message into: a fresh queue record
  // when no batch is open, else the batch record.
  OutgoingPacketInfo* Allocate();
  // Closes the entry being written (internal step of Allocate and End).
  void CloseEntry();

  bool IsOpen() const { return open_; }

 private:
  void SendEntryAlone(unsigned int bodyBits);

  Queue& queue_;
  OutgoingPacketInfo record_;
  bool open_ = false;
  std::size_t entryStart_ = 0;  // byte index of the current entry's length
};

}  // namespace server
