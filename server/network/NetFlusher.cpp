#include "server/network/NetFlusher.h"

#include <algorithm>

#include "raknet/RakPeer.h"

namespace server {

namespace {

void SetDoNothing(RakNet::BufferedCommandStruct& command) {
  command.command = RakNet::BCS_DO_NOTHING;
  command.targets = nullptr;
  command.targetCount = 0;
  command.targetsDone = nullptr;
  command.targetsOwner = nullptr;
}

}  // namespace

void BuildSendCommand(OutgoingPacketInfo& record, std::uint64_t serial, RakNet::BufferedCommandStruct& c,
                      RingFence* fence) {
  if (!record.BeginFlush(serial)) {
    // Taken over by its writer after a long wait: that writer owns it now.
    SetDoNothing(c);
    c.systemIdentifier = RakNet::AddressOrGUID();
    return;
  }
  c.priority = static_cast<PacketPriority>(record.priority);
  c.reliability = static_cast<PacketReliability>(record.reliability);
  c.orderingChannel = record.orderingChannel;
  c.broadcast = record.broadcast != 0;
  c.connectionMode = RakNet::RakPeer::RemoteSystemStruct::NO_ACTION;
  c.receipt = 1;
  c.command = RakNet::BCS_SEND;
  c.targets = nullptr;
  c.targetCount = 0;

  bool dropped = false;
  if (record.recipients != nullptr) {
    c.systemIdentifier = RakNet::AddressOrGUID();
    if (record.recipientCount > 0) {
      c.targets = record.recipients;
      c.targetCount = static_cast<std::uint16_t>(std::min<std::int32_t>(record.recipientCount, 0xFFFF));
    } else {
      SetDoNothing(c);
      dropped = true;
    }
  } else {
    c.systemIdentifier = record.target;
  }

  RakNet::BitStream* stream = record.stream.get();
  if (record.rawPayload != nullptr && record.rawCopy != 0) {
    if (!dropped) {
      if (record.rawLength > 0 && stream != nullptr) {
        stream->WriteBits(record.rawPayload, record.rawLength * 8, true);
        c.data = record.stream;
      } else {
        SetDoNothing(c);
      }
    }
  } else if (record.rawPayload != nullptr) {
    if (dropped || stream == nullptr) {
      rakFree_Ex(record.rawPayload, "", __LINE__);
      if (!dropped) SetDoNothing(c);
    } else {
      StreamPool::Lend(record.stream, record.rawPayload, record.rawLength);
      c.data = record.stream;
    }
  } else if (!dropped) {
    if (stream != nullptr && stream->GetNumberOfBitsUsed() > 0) {
      c.data = record.stream;
    } else {
      SetDoNothing(c);
    }
  }

  // The command reads the recipient list after this task is done; the ring
  // memory under it stays until the transport has run the command (not until
  // the message is acknowledged: a reliable message may wait seconds for that).
  c.targetsDone = nullptr;
  c.targetsOwner = nullptr;
  if (c.targetCount > 0 && c.command == RakNet::BCS_SEND && fence != nullptr) {
    fence->Pin();
    c.targetsDone = &RingFence::UnpinCallback;
    c.targetsOwner = fence;
  }

  record.Reset();
  record.EndFlush(serial);
}

void DiscardRecord(OutgoingPacketInfo& record, std::uint64_t serial) {
  if (!record.BeginFlush(serial)) return;
  record.Discard();
  record.EndFlush(serial);
}

}  // namespace server
