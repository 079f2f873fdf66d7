#include <memory>
#include <mutex>

#include "raknet/DatagramHeaderFormat.h"
#include "raknet/OfflineMessage.h"
#include "raknet/RakPeer.h"
#include "raknet/SenderCache.h"

namespace RakNet {

namespace {

// Received datagrams waiting for the update thread. Past this many, new ones
// are dropped, so a flood cannot grow the queue without bound.
constexpr unsigned kMaximumQueuedDatagrams = 32768;
// Records kept for reuse once the update thread has worked a backlog off;
// the rest go back to the heap. Kept, every stall of the update thread (a
// descheduled process) would leave its backlog's records idle for good.
constexpr unsigned kKeptIdleRecords = 2048;

enum class Shape { Drop, Offline, Connected };

// Set while one of a peer's receive threads hands over the datagrams of one
// receive call: their wake-up (or the cycle that takes them) waits for the
// batch's end.
thread_local RakPeer* receivingBatchFor = nullptr;
thread_local bool batchQueuedAny = false;
// Acknowledgements among the batch's datagrams, counted once at its end.
thread_local RakNetSocket2* batchSocket = nullptr;
thread_local unsigned batchAcknowledgements = 0;

// What a datagram is, judged by its first byte, its length and where the
// offline marker sits. Unconnected pings matter only to a peer that answers
// them, pongs only to one that has sent pings.
Shape ShapeOf(const char* data, int length, bool answersPings, bool awaitsPongs)
{
    const auto id = static_cast<unsigned char>(data[0]);
    if ((id == ID_UNCONNECTED_PING || id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS) &&
        HasOfflineMarker(data, length, 25, 9))
        return answersPings && length >= 33 ? Shape::Offline : Shape::Drop;
    if (id == ID_INCOMPATIBLE_PROTOCOL_VERSION && length == 26 && HasOfflineMarker(data, length, 26, 2))
        return Shape::Drop;
    if (id == ID_UNCONNECTED_PONG && HasOfflineMarker(data, length, 33, 17))
        return awaitsPongs ? Shape::Offline : Shape::Drop;
    if (IsOfflineReplyId(id) && HasOfflineMarker(data, length, 25, 1))
        return Shape::Offline;
    if (id == ID_OUT_OF_BAND_INTERNAL && HasOfflineMarker(data, length, 25, 9))
        return Shape::Offline;
    return Shape::Connected;
}

}  // namespace

void RakPeer::OnRNS2Recv(RNS2RecvStruct* record, unsigned receiveThreadIndex)
{
    if (record->bytesRead < 3) {
        DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
        return;
    }
    const Shape shape = ShapeOf(record->data, record->bytesRead, answersPings.load(std::memory_order_relaxed),
                                awaitsPongs.load(std::memory_order_relaxed));
    if (shape == Shape::Drop) {
        DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
        return;
    }
    if (shape == Shape::Connected && receiveThreadsDecrypt.load(std::memory_order_relaxed)) {
        thread_local std::unique_ptr<SenderCache<RemoteSystemStruct>> threadCache;
        std::unique_ptr<SenderCache<RemoteSystemStruct>>& cache = stepped ? steppedSenderCache : threadCache;
        if (cache == nullptr)
            cache = std::make_unique<SenderCache<RemoteSystemStruct>>(maximumNumberOfPeers);
        RemoteSystemStruct* sender = cache->Resolve(record->systemAddress, remoteSystemList, maximumNumberOfPeers);
        if (sender == nullptr) {
            DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
            return;
        }
        record->systemAddress.systemIndex = sender->remoteSystemIndex;
        if (sender->reliabilityLayer.UsesSecurity()) {
            int length = record->bytesRead;
            DatagramProtection* protection = ProtectionOf(*sender);
            if (protection == nullptr ||
                !protection->Unprotect(reinterpret_cast<std::uint8_t*>(record->data), &length,
                                       static_cast<int>(receiveThreadIndex))) {
                DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
                return;
            }
            record->bytesRead = length;
        }
    }
    if (shape == Shape::Connected && IsAcknowledgementDatagram(record->data, record->bytesRead)) {
        if (receivingBatchFor == this && (batchSocket == nullptr || batchSocket == record->socket)) {
            batchSocket = record->socket;
            ++batchAcknowledgements;
        } else {
            record->socket->CountAcknowledgementsIn(1);
        }
    }
    {
        std::lock_guard<SpinLock> guard(bufferedPacketsQueueLock);
        if (bufferedPacketsQueue.Size() < kMaximumQueuedDatagrams) {
            bufferedPacketsQueue.Push(record);
            record = nullptr;
        }
    }
    if (record != nullptr) {
        DeallocRNS2RecvStruct(record, __FILE__, __LINE__);
        return;
    }
    if (receivingBatchFor == this)
        batchQueuedAny = true;
    else
        quitAndDataEvents.SetEvent();
}

void RakPeer::OnRNS2RecvBatchBegin(unsigned)
{
    receivingBatchFor = this;
    batchQueuedAny = false;
}

void RakPeer::OnRNS2RecvBatchEnd(unsigned)
{
    receivingBatchFor = nullptr;
    if (batchAcknowledgements > 0) {
        batchSocket->CountAcknowledgementsIn(batchAcknowledgements);
        batchAcknowledgements = 0;
    }
    batchSocket = nullptr;
    // Step runs the cycle that takes them next.
    if (stepped) {
        batchQueuedAny = false;
        return;
    }
    if (!batchQueuedAny)
        return;
    batchQueuedAny = false;
    // The thread that queued the datagrams runs the cycle that takes them
    // when no other cycle runs: the datagrams are handled (and a user update
    // callback gets their packets) without waking the update thread and
    // waiting for it to be scheduled. Otherwise the running cycle's owner is
    // told that more came.
    std::unique_lock<std::mutex> guard(cycleLock, std::try_to_lock);
    if (guard.owns_lock() && isMainLoopThreadActive.load() && !endThreads.load()) {
        RunCycles();
        // A timer this cycle set (a resend, a ping) that falls due before
        // the sleeping update thread means to wake needs it earlier.
        bool wake = false;
        if (const std::uint64_t idleUntil = updateThreadIdleUntil.load(); idleUntil != 0) {
            const std::uint64_t now = NowUS();
            wake = now + UpdateWaitMs(now) * 1000ull < idleUntil;
        }
        guard.unlock();
        // The update thread found the cycle taken while this one ran.
        if (cycleWanted.exchange(false) || wake)
            quitAndDataEvents.SetEvent();
        return;
    }
    quitAndDataEvents.SetEvent();
}

DatagramProtection* RakPeer::ProtectionOf(RemoteSystemStruct& record)
{
    return record.reliabilityLayer.GetDatagramProtection();
}

void RakPeer::OnRNS2RecvBatch(RNS2RecvStruct** records, unsigned count)
{
    PushBufferedPackets(records, count);
    quitAndDataEvents.SetEvent();
}

void RakPeer::DeallocRNS2RecvStruct(RNS2RecvStruct* record, const char*, unsigned)
{
    DeallocRNS2RecvStructs(&record, 1);
}

void RakPeer::DeallocRNS2RecvStructs(RNS2RecvStruct** records, unsigned count)
{
    unsigned kept = 0;
    {
        std::lock_guard<SpinLock> guard(bufferedPacketsFreePoolLock);
        for (; kept < count && bufferedPacketsFreePool.Size() < kKeptIdleRecords; ++kept)
            bufferedPacketsFreePool.Push(records[kept]);
    }
    for (unsigned i = kept; i < count; ++i)
        delete records[i];
}

unsigned RakPeer::GetIdleReceiveRecordCount()
{
    std::lock_guard<SpinLock> guard(bufferedPacketsFreePoolLock);
    return static_cast<unsigned>(bufferedPacketsFreePool.Size());
}

SocketTraffic RakPeer::GetSocketTraffic() const
{
    SocketTraffic total;
    for (const RakNetSocket2* socket : socketList)
        total += socket->Traffic();
    return total;
}

RNS2RecvStruct* RakPeer::AllocRNS2RecvStruct(const char*, unsigned)
{
    {
        std::lock_guard<SpinLock> guard(bufferedPacketsFreePoolLock);
        if (!bufferedPacketsFreePool.IsEmpty())
            return bufferedPacketsFreePool.Pop();
    }
    return new RNS2RecvStruct();
}

void RakPeer::AllocRNS2RecvStructs(unsigned count, std::vector<RNS2RecvStruct*>& out, const char*, unsigned)
{
    unsigned taken = 0;
    {
        std::lock_guard<SpinLock> guard(bufferedPacketsFreePoolLock);
        while (taken < count && !bufferedPacketsFreePool.IsEmpty()) {
            out.push_back(bufferedPacketsFreePool.Pop());
            ++taken;
        }
    }
    for (; taken < count; ++taken)
        out.push_back(new RNS2RecvStruct());
}

void RakPeer::PushBufferedPacket(RNS2RecvStruct* record)
{
    std::lock_guard<SpinLock> guard(bufferedPacketsQueueLock);
    bufferedPacketsQueue.Push(record);
}

void RakPeer::PushBufferedPackets(RNS2RecvStruct** records, unsigned count)
{
    std::lock_guard<SpinLock> guard(bufferedPacketsQueueLock);
    for (unsigned i = 0; i < count; ++i)
        bufferedPacketsQueue.Push(records[i]);
}

RNS2RecvStruct* RakPeer::PopBufferedPacket()
{
    std::lock_guard<SpinLock> guard(bufferedPacketsQueueLock);
    return bufferedPacketsQueue.IsEmpty() ? nullptr : bufferedPacketsQueue.Pop();
}

unsigned RakPeer::GetReceiveBufferSize()
{
    std::lock_guard<SpinLock> guard(bufferedPacketsQueueLock);
    return static_cast<unsigned>(bufferedPacketsQueue.Size());
}

RakPeer::RemoteSystemStruct* RakPeer::ConnectionOfDatagram(const SystemAddress& systemAddress, const char* data,
                                                           int length, RakNetSocket2* socket, std::uint64_t timeRead)
{
    bool isOfflineMessage = false;
    if (ProcessOfflineNetworkPacket(systemAddress, data, length, socket, &isOfflineMessage, timeRead))
        return nullptr;
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS || isOfflineMessage)
        return nullptr;
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddressHashed(systemAddress);
    return record != nullptr && record->isActive ? record : nullptr;
}

void RakPeer::ProcessNetworkPacket(const SystemAddress& systemAddress, const char* data, int length,
                                   RakNetSocket2* socket, std::uint64_t timeRead, BitStream& updateBitStream)
{
    RemoteSystemStruct* record = ConnectionOfDatagram(systemAddress, data, length, socket, timeRead);
    if (record == nullptr)
        return;
    record->reliabilityLayer.HandleSocketReceiveFromConnectedPlayer(ChainOf(socket, record->remoteSystemIndex), data,
                                                                    static_cast<unsigned>(length), systemAddress,
                                                                    record->MTUSize, socket, timeRead,
                                                                    updateBitStream);
}

void RakPeer::ReceiveDatagrams(BitStream& updateBitStream)
{
    if (updateRecords.empty())
        return;
    const unsigned shards = cycleShards;
    if (shards <= 1) {
        for (RNS2RecvStruct* record : updateRecords)
            ProcessNetworkPacket(record->systemAddress, record->data, record->bytesRead, record->socket,
                                 record->timeRead, updateBitStream);
    } else {
        ClaimConnectedDatagrams();
        auto work = [this, shards, &updateBitStream](unsigned shard) {
            ReceiveConnectedShard(shard, shards, shard == 0 ? updateBitStream : *shardBitStreams[shard - 1]);
        };
        shardCrew->Run(shards, work);
    }
    FinishDatagrams();
}

void RakPeer::ClaimConnectedDatagrams()
{
    // The offline handshake, which may change the table, sees every
    // datagram first, in arrival order.
    for (RNS2RecvStruct* record : updateRecords) {
        if (RemoteSystemStruct* connection = ConnectionOfDatagram(record->systemAddress, record->data,
                                                                  record->bytesRead, record->socket, record->timeRead))
            updateConnected.emplace_back(record, connection);
    }
}

void RakPeer::ReceiveConnectedShard(unsigned shard, unsigned shards, BitStream& scratch)
{
    // Each connection's datagrams in arrival order. A record the handshake
    // freed or gave to another address meanwhile takes nothing.
    for (const auto& [record, connection] : updateConnected) {
        if (connection->remoteSystemIndex % shards != shard || !connection->isActive ||
            connection->systemAddress != record->systemAddress)
            continue;
        connection->reliabilityLayer.HandleSocketReceiveFromConnectedPlayer(
            ChainOf(record->socket, connection->remoteSystemIndex), record->data,
            static_cast<unsigned>(record->bytesRead), record->systemAddress, connection->MTUSize, record->socket,
            record->timeRead, scratch);
    }
}

void RakPeer::FinishDatagrams()
{
    updateConnected.clear();
    if (updateRecords.empty())
        return;
    DeallocRNS2RecvStructs(updateRecords.data(), static_cast<unsigned>(updateRecords.size()));
    updateRecords.clear();
}

}  // namespace RakNet
