/*
 * Collects messages in record_.stream and queues them as one packet. Start reserves the first
 * length field, Allocate closes the entry just written and hands out the same record for the next
 * one, and End closes the last entry and queues the stream. While a batch is open, a message is
 * therefore finished only by the following Allocate or End.
 */
#include "server/network/MessageBatch.h"

#include <cstdint>

namespace server {

void MessageBatch::Start() {
  End();
  record_.Reset();
  record_.stream = queue_.AllocateBitStream();
  record_.stream->Write(ID_MULTI_PACKET);
  entryStart_ = 1;
  record_.stream->Write(std::uint16_t{0});  // the first entry's length, patched on close
  open_ = true;
}

OutgoingPacketInfo* MessageBatch::Allocate() {
  if (!open_) return queue_.AllocateFresh();
  CloseEntry();
  // Bytes of the entries so far, without the length reserved for the next.
  if (record_.stream->GetNumberOfBytesUsed() - 2 > kBatchSoftLimitBytes) {
    End();
    Start();
  }
  return &record_;
}

void MessageBatch::CloseEntry() {
  if (!open_) return;
  RakNet::BitStream& stream = *record_.stream;
  const RakNet::BitSize_t bodyStart = static_cast<RakNet::BitSize_t>((entryStart_ + 2) * 8);
  const RakNet::BitSize_t used = stream.GetNumberOfBitsUsed();
  // When nothing was written, the reserved length stays in place for the next message.
  if (used > bodyStart) {
    const RakNet::BitSize_t bodyBits = used - bodyStart;
    if (!record_.IsBroadcastToAll() || record_.rawPayload != nullptr ||
        (bodyBits + 7) / 8 > kMaxBatchEntryBytes) {
      SendEntryAlone(bodyBits);
      // Rewinds over the body just sent on its own, so its reserved length serves the next entry.
      stream.SetWriteOffset(bodyStart);
    } else {
      stream.AlignWriteToByteBoundary();
      const std::size_t bytes = stream.GetNumberOfBytesUsed();
      // For a first message of 5 bytes, entryStart_ is 1 and bytes is 8, so the length is 40 bits;
      // the next entry then starts at byte 8.
      const auto lengthBits = static_cast<std::uint16_t>((bytes - entryStart_ - 2) * 8);
      stream.GetData()[entryStart_] = static_cast<unsigned char>(lengthBits & 0xFF);
      stream.GetData()[entryStart_ + 1] = static_cast<unsigned char>(lengthBits >> 8);
      entryStart_ = bytes;
      stream.Write(std::uint16_t{0});
    }
  }
  // The next sender starts from a record that sends nothing, like a fresh one.
  record_.ClearDelivery();
}

void MessageBatch::SendEntryAlone(unsigned int bodyBits) {
  OutgoingPacketInfo* alone = queue_.AllocateFresh();
  // Copies the exact bit count, so a message that ends inside a byte is not padded here.
  alone->stream->WriteBits(record_.stream->GetData() + entryStart_ + 2, bodyBits, false);
  alone->rawPayload = record_.rawPayload;
  alone->recipients = record_.recipients;
  alone->target = record_.target;
  alone->rawLength = record_.rawLength;
  alone->recipientCount = record_.recipientCount;
  alone->priority = record_.priority;
  alone->reliability = record_.reliability;
  alone->broadcast = record_.broadcast;
  alone->orderingChannel = record_.orderingChannel;
  alone->rawCopy = record_.rawCopy;
}

void MessageBatch::End() {
  if (!open_) return;
  CloseEntry();
  open_ = false;
  const std::size_t bytes = record_.stream->GetNumberOfBytesUsed();
  // Three bytes are the identifier and one reserved length, which is an empty batch.
  if (bytes > 3) {
    // The packet is the batch stream without its last, unused length field.
    OutgoingPacketInfo* packet = queue_.Allocate(record_.stream);
    packet->stream->SetWriteOffset(static_cast<RakNet::BitSize_t>((bytes - 2) * 8));
    packet->Set(MEDIUM_PRIORITY, RELIABLE_ORDERED, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  }
  record_.Reset();
}

}  // namespace server
