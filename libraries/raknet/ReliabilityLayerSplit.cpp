// Cutting large messages into datagram-sized pieces and putting them together
// again on receipt.

#include <algorithm>
#include <cstring>

#include "raknet/BitStream.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/RakMemoryOverride.h"
#include "raknet/ReliabilityLayer.h"

namespace RakNet {

namespace {
// One ID byte plus three 32-bit numbers: 1 + 3 * 4 = 13.
constexpr uint32_t kProgressHeaderBytes = 13;

// Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(unsigned char* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace

// Queues one packet per block of the message. The pieces point into the message's stream, so no
// payload is copied here. They share one ID and count, and the index tells the receiver where each
// piece's bytes belong. The message packet is released at the end, so callers must not use p
// afterwards.
void ReliabilityLayer::SplitPacket(InternalPacket* p) {
    const uint32_t block = GetMaxMessageBytesSentWhole();
    const uint32_t bytes = p->PayloadBytes();
    // Rounds up: with 1,000-byte blocks, 2,500 bytes give 2499 / 1000 + 1 = 3 pieces, while 2,000
    // bytes give exactly 2.
    const uint32_t count = (bytes - 1) / block + 1;

    for (uint32_t i = 0; i < count; ++i) {
        InternalPacket* piece = AllocateFromInternalPacketPool();
        piece->reliability = p->reliability;
        piece->orderingChannel = p->orderingChannel;
        piece->orderingIndex = p->orderingIndex;
        piece->sequencingIndex = p->sequencingIndex;
        piece->priority = p->priority;
        piece->sendReceiptSerial = p->sendReceiptSerial;
        piece->creationTime = p->creationTime;
        piece->stream = p->stream;  // pieces are views into the message's stream
        piece->allocationScheme = InternalPacket::SHARED_STREAM;
        piece->data = p->data + static_cast<size_t>(i) * block;
        // Full pieces carry whole blocks; only a shorter last piece keeps the
        // message's odd bit count.
        const bool full = bytes - i * block >= block;
        // With 1,000-byte blocks, a 2,500-byte message of 19,997 bits gives two pieces of 8,000
        // bits and a last one of 19,997 - 16,000 = 3,997 bits.
        piece->dataBitLength = full ? block * 8 : p->dataBitLength - i * block * 8;
        piece->splitPacketIndex = i;
        piece->splitPacketId = splitPacketId;
        piece->splitPacketCount = count;
        PushToSendHeap(piece);
    }
    // Advances once per message, after all its pieces have taken the same ID.
    ++splitPacketId;
    ReleaseToInternalPacketPool(p);
}

// Binary search, so the list must stay sorted by ID. On a miss, position is where a channel with
// this ID has to be inserted: with IDs 3, 7 and 9, looking for 8 returns null and position 2.
SplitPacketChannel* ReliabilityLayer::FindSplitChannel(SplitPacketIdType id, size_t* position) {
    auto it = std::lower_bound(splitPacketChannelList.begin(), splitPacketChannelList.end(), id,
                               [](const SplitPacketChannel* c, SplitPacketIdType v) { return c->splitPacketId < v; });
    *position = static_cast<size_t>(it - splitPacketChannelList.begin());
    return it != splitPacketChannelList.end() && (*it)->splitPacketId == id ? *it : nullptr;
}

// Abandons a partly received message. Slots still null belong to pieces that never arrived.
// Subtracting heldBytes keeps splitPacketBytes equal to the sum over the remaining channels.
void ReliabilityLayer::DeleteSplitChannel(size_t position) {
    SplitPacketChannel* channel = splitPacketChannelList[position];
    for (InternalPacket* piece : channel->pieces)
        if (piece) Drop(piece, true);
    splitPacketBytes -= channel->heldBytes;
    splitPacketChannelList.erase(splitPacketChannelList.begin() + static_cast<ptrdiff_t>(position));
    delete channel;
}

void ReliabilityLayer::ExpireSplitChannels(uint64_t time) {
    // Runs from the back because a deletion shifts the later entries down; the indexes still to be
    // visited stay valid.
    for (size_t i = splitPacketChannelList.size(); i-- > 0;) {
        if (time - splitPacketChannelList[i]->lastUpdateTime > kSplitChannelTimeout) DeleteSplitChannel(i);
    }
}

// Files one piece under its message's channel, creating the channel on the first arrival, in
// whatever order the pieces come. A refused piece also ends its channel, since the message could
// no longer be completed. BuildPacketFromSplitPacketList can take the message once received equals
// the count.
void ReliabilityLayer::InsertIntoSplitPacketList(InternalPacket* p, uint64_t time) {
    size_t position = 0;
    SplitPacketChannel* channel = FindSplitChannel(p->splitPacketId, &position);
    if (!channel) {
        // The pointer table is charged before it is allocated, so a huge announced count is
        // refused without reserving memory. Widening the count to 64 bits keeps the product from
        // wrapping where size_t has 32 bits.
        const uint64_t tableBytes = sizeof(SplitPacketChannel) + uint64_t{p->splitPacketCount} * sizeof(InternalPacket*);
        if (splitPacketChannelList.size() >= kMaxSplitChannels || splitPacketBytes + tableBytes > kMaxSplitBytes) {
            ViolatedLimit(p);
            return;
        }
        channel = new SplitPacketChannel;
        channel->splitPacketId = p->splitPacketId;
        channel->splitPacketCount = p->splitPacketCount;
        // The first piece to arrive, which need not be index 0; firstPacket below is the one with
        // index 0.
        channel->earliest = p;
        channel->pieces.assign(p->splitPacketCount, nullptr);
        channel->heldBytes = tableBytes;
        splitPacketBytes += tableBytes;
        splitPacketChannelList.insert(splitPacketChannelList.begin() + static_cast<ptrdiff_t>(position), channel);
    }

    // Every index must come exactly once, all pieces agreeing on the count;
    // anything else would rebuild the message from the wrong bytes.
    if (p->splitPacketCount != channel->splitPacketCount || channel->pieces[p->splitPacketIndex] != nullptr) {
        // This piece is not in the channel's table, so deleting the channel would not drop it.
        Drop(p, true);
        DeleteSplitChannel(position);
        return;
    }
    const uint64_t pieceBytes = sizeof(InternalPacket) + p->PayloadBytes();
    if (splitPacketBytes + pieceBytes > kMaxSplitBytes) {
        ViolatedLimit(p);
        DeleteSplitChannel(position);
        return;
    }
    channel->pieces[p->splitPacketIndex] = p;
    // Both totals grow by the same amount, so that removing the channel later takes back exactly
    // what it added.
    channel->heldBytes += pieceBytes;
    splitPacketBytes += pieceBytes;
    ++channel->received;
    channel->lastUpdateTime = time;
    if (p->splitPacketIndex == 0) channel->firstPacket = p;

    const InternalPacket* first = channel->firstPacket;
    // Progress needs piece 0, whose bytes it carries, and is not reported for the final piece.
    // With an interval of 4 and 10 pieces, reports come at 4 and 8 received, provided piece 0 has
    // arrived by then.
    if (splitMessageProgressInterval > 0 && first && channel->received != first->splitPacketCount &&
        channel->received % static_cast<uint32_t>(splitMessageProgressInterval) == 0) {
        const uint32_t firstBytes = first->PayloadBytes();
        InternalPacket* progress = AllocateLocalPacket(kProgressHeaderBytes + firstBytes, time);
        progress->data[0] = ID_DOWNLOAD_PROGRESS;
        PutU32(progress->data + 1, channel->received);
        PutU32(progress->data + 5, p->splitPacketCount);
        PutU32(progress->data + 9, firstBytes);
        std::memcpy(progress->data + kProgressHeaderBytes, first->data, firstBytes);
        outputQueue.Push(progress);
    }
}

// Returns null until every piece is in. Otherwise it joins them in index order into a newly
// allocated packet, removes the channel and hands the packet to the caller. The channel pointer
// and position are found before SendACKs and used after it, so that call must not alter the
// channel list.
InternalPacket* ReliabilityLayer::BuildPacketFromSplitPacketList(SplitPacketIdType id, uint64_t time,
                                                                 SendChain& chain, RakNetSocket2* s,
                                                                 const SystemAddress& systemAddress,
                                                                 BitStream& updateBitStream) {
    size_t position = 0;
    SplitPacketChannel* channel = FindSplitChannel(id, &position);
    if (!channel || channel->received != channel->splitPacketCount) return nullptr;

    // Rebuilding a large message can take a while; let the sender know first.
    SendACKs(chain, s, systemAddress, time, updateBitStream);

    const InternalPacket* earliest = channel->earliest;
    uint64_t totalBits = 0, totalBytes = 0;
    for (const InternalPacket* piece : channel->pieces) {
        // Bits and bytes are summed separately because the last piece may end inside a byte: 8,000
        // bits plus 13 bits need 1,002 bytes but make 8,013 bits.
        totalBits += piece->dataBitLength;
        totalBytes += piece->PayloadBytes();
    }

    InternalPacket* whole = AllocateLocalPacket(static_cast<uint32_t>(totalBytes), time);
    whole->nextActionTime = 0;
    // These fields are copied before the loop below releases the pieces, as earliest is one of
    // them.
    whole->reliableMessageNumber = earliest->reliableMessageNumber;
    whole->orderingIndex = earliest->orderingIndex;
    whole->sequencingIndex = earliest->sequencingIndex;
    whole->orderingChannel = earliest->orderingChannel;
    whole->priority = earliest->priority;
    whole->reliability = earliest->reliability;
    whole->dataBitLength = static_cast<uint32_t>(totalBits);

    size_t offset = 0;
    for (InternalPacket* piece : channel->pieces) {
        const uint32_t bytes = piece->PayloadBytes();
        std::memcpy(whole->data + offset, piece->data, bytes);
        offset += bytes;
        ReleaseToInternalPacketPool(piece);
    }
    // The pieces are already released, so only the table, the byte accounting and the channel
    // itself remain to be removed.
    channel->pieces.clear();
    splitPacketBytes -= channel->heldBytes;
    splitPacketChannelList.erase(splitPacketChannelList.begin() + static_cast<ptrdiff_t>(position));
    delete channel;
    return whole;
}

}  // namespace RakNet
