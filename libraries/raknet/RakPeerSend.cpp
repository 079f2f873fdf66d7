// The application's side of the peer's queues: sends become commands for the
// update thread (or local deliveries when addressed to ourselves), received
// packets are taken out with their time stamps moved into our clock.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "raknet/RakMemoryOverride.h"
#include "raknet/RakPeer.h"

namespace RakNet {

namespace {

// One identifier byte plus the eight bytes of a 64-bit time: 1 + 8 = 9. A shorter packet cannot
// hold a whole time stamp, so its bytes must not be read as one.
constexpr std::uint32_t kTimestampedMinimumBytes = 9;

// Relies on the order of the enumerators: whatever sorts after RELIABLE_SEQUENCED counts as asking
// for a receipt, so a reliability added to the enum has to go on the right side of it.
bool AsksForReceipt(PacketReliability reliability) { return reliability > RELIABLE_SEQUENCED; }

}  // namespace

// ---------------------------------------------------------------------------
// Receipts

std::uint32_t RakPeer::GetNextSendReceipt()
{
    // This is a peek and reserves nothing: another thread may draw the number before the caller's
    // own send does.
    std::lock_guard<SpinLock> guard(sendReceiptSerialLock);
    return sendReceiptSerial;
}

std::uint32_t RakPeer::IncrementNextSendReceipt()
{
    std::lock_guard<SpinLock> guard(sendReceiptSerialLock);
    const std::uint32_t receipt = sendReceiptSerial;
    // The serial wraps from 0xFFFFFFFF to 1 and skips 0, because the send methods return 0 for a
    // refused send and read a forced number of 0 as "draw one for me".
    sendReceiptSerial = sendReceiptSerial == 0xFFFFFFFFu ? 1 : sendReceiptSerial + 1;
    return receipt;
}

// Numbers handed out before the reset can come up again afterwards, so receipts still awaited from
// earlier sends become ambiguous.
void RakPeer::ResetSendReceipt()
{
    std::lock_guard<SpinLock> guard(sendReceiptSerialLock);
    sendReceiptSerial = 1;
}

// ---------------------------------------------------------------------------
// Sending

std::uint32_t RakPeer::Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                            std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                            std::uint32_t forceReceiptNumber)
{
    if (bitStream == nullptr)
        return 0;
    return SendBits(reinterpret_cast<const char*>(bitStream->GetData()), bitStream->GetNumberOfBitsUsed(), priority,
                    reliability, orderingChannel, target, broadcast, forceReceiptNumber);
}

std::uint32_t RakPeer::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                            std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                            std::uint32_t forceReceiptNumber)
{
    // A negative length would turn into a huge unsigned bit count in the cast below. A length of 0
    // passes here and is refused by SendBits, which rejects zero bits.
    if (length < 0)
        return 0;
    return SendBits(data, static_cast<BitSize_t>(length) * 8, priority, reliability, orderingChannel, target,
                    broadcast, forceReceiptNumber);
}

std::uint32_t RakPeer::SendBits(const char* data, BitSize_t bits, PacketPriority priority,
                                PacketReliability reliability, std::uint8_t orderingChannel,
                                const AddressOrGUID& target, bool broadcast, std::uint32_t forceReceiptNumber)
{
    // The checks come before a receipt number is drawn, so a refused send uses none up. An
    // undefined target is accepted for a broadcast alone.
    if (data == nullptr || bits == 0 || remoteSystemList == nullptr || !IsActive() ||
        (!broadcast && target.IsUndefined()))
        return 0;
    const std::uint32_t receipt = forceReceiptNumber != 0 ? forceReceiptNumber : IncrementNextSendReceipt();
    // A message to ourselves skips the command queue and goes straight to the receive queue. The
    // test is not made for broadcasts.
    if (!broadcast && IsLoopbackAddress(target, true)) {
        // Packets are measured in whole bytes, so the bit count is rounded up: 13 bits give (13 +
        // 7) / 8 = 2 bytes. The exact bit length is not passed on.
        SendLoopback(data, static_cast<int>((bits + 7) / 8));
        // No remote system will acknowledge a local delivery, so the notice is made here, after
        // the message itself has been pushed.
        if (AsksForReceipt(reliability))
            SendLoopbackReceipt(receipt);
        return receipt;
    }
    SendBuffered(data, bits, priority, reliability, orderingChannel, target, broadcast,
                 RemoteSystemStruct::NO_ACTION, receipt);
    return receipt;
}

// The result is a plain success flag: 1 when queued, 0 when refused. No number is drawn from the
// receipt serial, so the 1 must not be matched against receipts of other sends.
std::uint32_t RakPeer::SendToIndexList(const BitStream* bitStream, PacketPriority priority,
                                       PacketReliability reliability, std::uint8_t orderingChannel,
                                       const std::uint16_t* systemIndices, std::uint16_t count)
{
    if (bitStream == nullptr || bitStream->GetNumberOfBitsUsed() == 0 || remoteSystemList == nullptr ||
        !IsActive() || systemIndices == nullptr || count == 0 || count > maximumNumberOfPeers)
        return 0;
    // The bits are copied into a stream of the command's own, which leaves the caller free to
    // change or destroy the original after the call.
    std::shared_ptr<BitStream> data = AllocateBitStreamRef();
    data->WriteBits(bitStream->GetData(), bitStream->GetNumberOfBitsUsed(), true);
    QueueSend(std::move(data), priority, reliability, orderingChannel, UNASSIGNED_SYSTEM_ADDRESS, false,
              systemIndices, count, RemoteSystemStruct::NO_ACTION, 1);
    return 1;
}

// Works like SendToIndexList but hands the caller's stream to the command without copying it. The
// stream is taken by value, so it is destroyed even when the send is refused, and a caller cannot
// retry with it.
std::uint32_t RakPeer::SendOwnedToIndexList(std::unique_ptr<BitStream> bitStream, PacketPriority priority,
                                            PacketReliability reliability, std::uint8_t orderingChannel,
                                            const std::uint16_t* systemIndices, std::uint16_t count)
{
    if (bitStream == nullptr || bitStream->GetNumberOfBitsUsed() == 0 || remoteSystemList == nullptr ||
        !IsActive() || systemIndices == nullptr || count == 0 || count > maximumNumberOfPeers)
        return 0;
    QueueSend(std::shared_ptr<BitStream>(std::move(bitStream)), priority, reliability, orderingChannel,
              UNASSIGNED_SYSTEM_ADDRESS, false, systemIndices, count, RemoteSystemStruct::NO_ACTION, 1);
    return 1;
}

// The receipt number comes from the caller and goes into the command as it is; the serial is not
// touched. As in SendOwnedToIndexList, the stream is consumed whether or not the send is accepted.
bool RakPeer::SendToAll(std::unique_ptr<BitStream> bitStream, PacketPriority priority, PacketReliability reliability,
                        std::uint8_t orderingChannel, RemoteSystemStruct::ConnectMode connectionMode,
                        std::uint32_t receipt)
{
    if (bitStream == nullptr || bitStream->GetNumberOfBitsUsed() == 0 || remoteSystemList == nullptr || !IsActive())
        return false;
    QueueSend(std::shared_ptr<BitStream>(std::move(bitStream)), priority, reliability, orderingChannel,
              UNASSIGNED_SYSTEM_ADDRESS, true, nullptr, 0, connectionMode, receipt);
    return true;
}

std::uint32_t RakPeer::SendStreams(const BitStream* const* bitStreams, unsigned count, PacketPriority priority,
                                   PacketReliability reliability, std::uint8_t orderingChannel,
                                   const AddressOrGUID& target, bool broadcast, std::uint32_t forceReceiptNumber)
{
    // The limit protects the fixed arrays below. It is applied to the count as passed, so null and
    // empty entries use up room too.
    if (bitStreams == nullptr || count > kMaximumSendStreams || remoteSystemList == nullptr || !IsActive() ||
        (!broadcast && target.IsUndefined()))
        return 0;
    // Null and empty streams carry no message; they are passed over.
    const BitStream* messages[kMaximumSendStreams];
    unsigned n = 0;
    // Closes the gaps while keeping the order: {A, null, empty, B} becomes {A, B} with n = 2.
    for (unsigned i = 0; i < count; ++i) {
        if (bitStreams[i] != nullptr && bitStreams[i]->GetNumberOfBitsUsed() > 0)
            messages[n++] = bitStreams[i];
    }
    if (n == 0)
        return 0;
    // One number covers the whole group. It is drawn after the empty-group test, so a group
    // without messages costs none.
    const std::uint32_t receipt = forceReceiptNumber != 0 ? forceReceiptNumber : IncrementNextSendReceipt();
    if (!broadcast && IsLoopbackAddress(target, true)) {
        for (unsigned i = 0; i < n; ++i) {
            SendLoopback(reinterpret_cast<const char*>(messages[i]->GetData()),
                         static_cast<int>(messages[i]->GetNumberOfBytesUsed()));
            // A notice follows each message, all with the shared number: three messages to
            // ourselves give three notices.
            if (AsksForReceipt(reliability))
                SendLoopbackReceipt(receipt);
        }
        return receipt;
    }
    BufferedCommandStruct* commands[kMaximumSendStreams];
    // The commands for the group are obtained in one call and later pushed in one call, instead of
    // going through QueueSend once per message.
    AllocateBufferedCommands(commands, n);
    for (unsigned i = 0; i < n; ++i) {
        std::shared_ptr<BitStream> data = AllocateBitStreamRef();
        data->WriteBits(messages[i]->GetData(), messages[i]->GetNumberOfBitsUsed(), true);
        commands[i]->SetSend(std::move(data), priority, reliability, orderingChannel, target, broadcast, nullptr, 0,
                             RemoteSystemStruct::NO_ACTION, receipt);
    }
    // Pushed after the last SetSend, since the update thread may take a command as soon as it is
    // queued.
    PushBufferedCommands(commands, n, priority == IMMEDIATE_PRIORITY);
    return receipt;
}

// Joins the pieces into a single message, unlike SendStreams, which keeps one message per stream.
// Null pieces and lengths of 0 or less are left out: lengths {2, 0, 3} make one message of 5
// bytes.
std::uint32_t RakPeer::SendList(const char** data, const int* lengths, int numParameters, PacketPriority priority,
                                PacketReliability reliability, std::uint8_t orderingChannel,
                                const AddressOrGUID& target, bool broadcast, std::uint32_t forceReceiptNumber)
{
    if (data == nullptr || lengths == nullptr || numParameters <= 0)
        return 0;
    BitStream joined;
    for (int i = 0; i < numParameters; ++i) {
        if (data[i] != nullptr && lengths[i] > 0)
            joined.Write(data[i], static_cast<unsigned>(lengths[i]));
    }
    // If every piece was left out, the joined stream has no bits and SendBits returns 0 without
    // drawing a number.
    return Send(&joined, priority, reliability, orderingChannel, target, broadcast, forceReceiptNumber);
}

// The single-command path shared by the index-list and send-to-all methods. It checks nothing
// itself, so callers must have validated the stream, the targets and the peer's state.
void RakPeer::QueueSend(std::shared_ptr<BitStream> data, PacketPriority priority, PacketReliability reliability,
                        std::uint8_t orderingChannel, const AddressOrGUID& target, bool broadcast,
                        const std::uint16_t* targets, std::uint16_t targetCount,
                        RemoteSystemStruct::ConnectMode connectionMode, std::uint32_t receipt)
{
    BufferedCommandStruct* command;
    AllocateBufferedCommands(&command, 1);
    command->SetSend(std::move(data), priority, reliability, orderingChannel, target, broadcast, targets, targetCount,
                     connectionMode, receipt);
    PushBufferedCommands(&command, 1, priority == IMMEDIATE_PRIORITY);
}

void RakPeer::SendLoopbackReceipt(std::uint32_t receipt)
{
    // The receipt names the number the send used, so the caller can match it
    // like any remote receipt.
    unsigned char notice[5];
    // The notice is one identifier byte followed by the four bytes of the number in the host's own
    // byte order.
    notice[0] = ID_SND_RECEIPT_ACKED;
    std::memcpy(notice + 1, &receipt, sizeof(receipt));
    SendLoopback(reinterpret_cast<const char*>(notice), sizeof(notice));
}

void RakPeer::SendLoopback(const char* data, int length)
{
    if (data == nullptr || length < 0)
        return;
    // The payload is copied, so the caller's buffer, such as the notice on SendLoopbackReceipt's
    // stack, may vanish on return. A length of 0 is allowed and gives an empty packet.
    Packet* packet = AllocPacket(static_cast<unsigned>(length), nullptr);
    std::memcpy(packet->data, data, static_cast<std::size_t>(length));
    packet->systemAddress = GetLoopbackAddress();
    packet->guid = myGuid;
    PushPacket(packet);
}

// ---------------------------------------------------------------------------
// Receiving

Packet* RakPeer::Receive()
{
    // Once the peer is inactive nothing is handed out, even if packets are still queued.
    if (!IsActive())
        return nullptr;
    Packet* packet;
    {
        // The lock covers just the pop. After that the packet belongs to this caller, so its time
        // stamp can be changed without holding up threads that push.
        std::lock_guard<SpinLock> guard(packetReturnLock);
        if (packetReturnQueue.IsEmpty())
            return nullptr;
        packet = packetReturnQueue.Pop();
    }
    if (packet->length >= kTimestampedMinimumBytes && packet->data[0] == ID_TIMESTAMP)
        ShiftIncomingTimestamp(packet->data + 1, packet->systemAddress);
    return packet;
}

void RakPeer::ReceiveAll(std::vector<Packet*>& packets)
{
    // Cleared before the activity check, so an inactive peer yields an empty list rather than the
    // previous batch. The old pointers are dropped, not freed; the caller must have released those
    // packets already.
    packets.clear();
    if (!IsActive())
        return;
    {
        std::lock_guard<SpinLock> guard(packetReturnLock);
        // Reserving first keeps the vector from growing step by step while the spin lock is held.
        packets.reserve(packetReturnQueue.Size());
        while (!packetReturnQueue.IsEmpty())
            packets.push_back(packetReturnQueue.Pop());
    }
    // Null entries have to go before the loop below, which dereferences each pointer.
    packets.erase(std::remove(packets.begin(), packets.end(), nullptr), packets.end());
    // Read once, so the whole batch uses the same hook and it cannot become null between the test
    // and the call.
    const PacketCountHook hook = packetCountHook.load(std::memory_order_relaxed);
    for (Packet* packet : packets) {
        if (packet->length >= kTimestampedMinimumBytes && packet->data[0] == ID_TIMESTAMP)
            ShiftIncomingTimestamp(packet->data + 1, packet->systemAddress);
        if (hook != nullptr)
            hook(packet->systemAddress);
    }
}

// Works in two passes: payloads are freed first without the pool's lock, then the packet records
// go back under a single lock. A packet may appear once in the array, and pointers left in it
// afterwards must not be used.
void RakPeer::DeallocatePackets(Packet** packets, unsigned count)
{
    if (packets == nullptr)
        return;
    for (unsigned i = 0; i < count; ++i) {
        Packet* packet = packets[i];
        if (packet == nullptr)
            continue;
        // Without deleteData the packet is released directly and its payload is not freed
        // separately. Its entry is set to null so that the second pass does not return it to the
        // pool as well.
        if (!packet->deleteData) {
            rakFree_Ex(packet, __FILE__, __LINE__);
            packets[i] = nullptr;
        } else {
            payloadPool.Free(packet->data);
        }
    }
    std::lock_guard<SpinLock> guard(packetAllocationPoolLock);
    for (unsigned i = 0; i < count; ++i) {
        if (packets[i] != nullptr)
            packetAllocationPool.Release(packets[i]);
    }
}

void RakPeer::PushBackPacket(Packet* packet, bool pushAtHead)
{
    if (packet == nullptr)
        return;
    std::lock_guard<SpinLock> guard(packetReturnLock);
    packetReturnQueue.Push(packet);
    if (pushAtHead) {
        // The new packet is swapped forward step by step, which keeps the others in order: [A, B,
        // X] becomes [A, X, B], then [X, A, B]. The cost grows with the queue and is paid under
        // the lock.
        for (std::size_t i = packetReturnQueue.Size() - 1; i > 0; --i)
            std::swap(packetReturnQueue[i], packetReturnQueue[i - 1]);
    }
}

Packet* RakPeer::AllocatePacket(unsigned dataSize)
{
    return AllocPacket(dataSize, nullptr);
}

void RakPeer::ShiftIncomingTimestamp(unsigned char* timeBytes, const SystemAddress& sender) const
{
    std::uint64_t time;
    // The time begins at the packet's second byte and may be misaligned, hence the copies in and
    // out instead of a cast.
    std::memcpy(&time, timeBytes, sizeof(time));
    // Unsigned arithmetic wraps, so a sender whose clock is behind works too. With a differential
    // of 200 a time of 1000 becomes 800; with -200, held as 2^64 - 200, it becomes 1200.
    time -= GetClockDifferentialInt(sender);
    std::memcpy(timeBytes, &time, sizeof(time));
}

std::uint64_t RakPeer::GetClockDifferentialInt(const SystemAddress& sender) const
{
    // A differential of 0 leaves the time stamp as it was sent.
    if (sender == UNASSIGNED_SYSTEM_ADDRESS || remoteSystemList == nullptr)
        return 0;
    // Application threads take the slot a packet carries rather than walking
    // the update thread's hash chains while it may relink them.
    const unsigned hint = sender.systemIndex;
    const RemoteSystemStruct* record = nullptr;
    // The bound is tested before the slot is read. The address must match as well, because a slot
    // can meanwhile belong to another system, whose clock would give a wrong shift; in that case
    // the lookup by address decides.
    if (hint < maximumNumberOfPeers && remoteSystemList[hint].isActive &&
        remoteSystemList[hint].systemAddress == sender)
        record = &remoteSystemList[hint];
    else
        record = GetRemoteSystemFromSystemAddress(sender, false, true);
    return record == nullptr ? 0 : BestClockDifferential(*record);
}

}  // namespace RakNet
