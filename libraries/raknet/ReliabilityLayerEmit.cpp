// The one place where the reliability layer's datagrams leave: straight
// through the socket, or as blocks of the send-thread chain.

#include <cstring>

#include "raknet/BitStream.h"
#include "raknet/DatagramProtection.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/ReliabilityLayer.h"
#include "raknet/SendToThread.h"

namespace RakNet {

// The caller may reuse bitStream once this returns: the threaded path copies the bytes into a
// block, and the direct path passes them to the socket within the call. In secure mode the direct
// path grows and encrypts the stream in place.
void ReliabilityLayer::SendBitStream(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress,
                                     BitStream& bitStream, uint64_t currentTime) {
    const uint32_t length = bitStream.GetNumberOfBytesUsed();
    if (useThreadedSend) {
        // Encryption happens later on this path, so the overhead is added to the count by hand.
        // The direct path counts sendLength after Protect has updated it.
        bps.Push(ACTUAL_BYTES_SENT, currentTime, length + (useSecurity ? kDatagramProtectionOverhead : 0));
        SendToThread::SendToThreadBlock* block = SendToThread::AllocateBlock();
        std::memcpy(block->dataToSend, bitStream.GetData(), length);
        block->dataWriteOffset = static_cast<uint16_t>(length);
        block->s = s;
        block->systemAddress = systemAddress;
        block->encryption = useSecurity ? protection.get() : nullptr;
        // A full chain is handed over before the append, so the new block starts the next batch.
        if (chain.count >= SendToThread::kChainHandOverBlocks) chain.HandOver();
        chain.Append(block);
        return;
    }

    int sendLength = static_cast<int>(length);
    if (useSecurity) {
        // The scratch stream leaves room for the protection overhead.
        bitStream.AddBitsAndReallocate(kDatagramProtectionOverhead * 8);
        const int capacity = static_cast<int>(BITS_TO_BYTES(bitStream.GetNumberOfBitsAllocated()));
        // A datagram that can't be protected is neither sent nor counted.
        if (!protection->Protect(bitStream.GetData(), capacity, &sendLength, 0)) return;
    }
    bps.Push(ACTUAL_BYTES_SENT, currentTime, static_cast<uint64_t>(sendLength));
    RNS2_SendParameters params;
    params.data = reinterpret_cast<char*>(bitStream.GetData());
    params.length = sendLength;
    params.systemAddress = systemAddress;
    params.ttl = 0;
    s->Send(&params, "", __LINE__);
}

}  // namespace RakNet
