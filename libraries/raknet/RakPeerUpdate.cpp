#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "raknet/GetTime.h"
#include "raknet/RakMemoryOverride.h"
#include "raknet/RakPeer.h"

namespace RakNet {

namespace {

constexpr std::uint64_t kHandshakeTimeoutMs = 10000;
constexpr std::uint64_t kOccasionalPingIntervalMs = 5000;
// The update thread's longest sleep while no connection has anything to do.
constexpr std::uint64_t kIdleWaitLimitMs = 1000;
constexpr int kMaximumMTU = kMaximumDatagramBytes;

using Mode = RakPeer::RemoteSystemStruct::ConnectMode;

bool IsClosing(Mode mode)
{
    return mode == Mode::DISCONNECT_ASAP || mode == Mode::DISCONNECT_ASAP_SILENTLY ||
           mode == Mode::DISCONNECT_ON_NO_ACK;
}

bool IsHandshaking(Mode mode)
{
    return mode == Mode::REQUESTED_CONNECTION || mode == Mode::HANDLING_CONNECTION_REQUEST ||
           mode == Mode::UNVERIFIED_SENDER;
}

bool IsStaleUnreliableSend(const BufferedCommandStruct& command, std::uint64_t staleBefore)
{
    // No receipt is owed for these reliabilities, and a send that also
    // changes the connection's mode always runs.
    return command.command == BCS_SEND && command.queuedUS < staleBefore &&
           (command.reliability == UNRELIABLE || command.reliability == UNRELIABLE_SEQUENCED) &&
           command.connectionMode == Mode::NO_ACTION;
}

// A send that only puts its message into the queues of its recipients;
// the shards of a cycle can split it among themselves.
bool IsShardableCommand(const BufferedCommandStruct* command)
{
    return command->command == BCS_SEND && command->connectionMode == Mode::NO_ACTION;
}

// Below this many active connections per shard, splitting a cycle costs
// more in wake-ups than it saves.
constexpr std::uint32_t kConnectionsPerShard = 64;
// A split cycle hands every message's stream, payload and command between
// the cycle's thread and a helper: their cache lines and the pools' locks
// cross cores for each message. With one message per recipient that costs
// more than the helper takes off the cycle's thread (an echo server at 128
// connections in two shards spent twice the CPU per message of one thread,
// and echoed less); it pays once one thread can no longer serve its
// connections. Without shards set by hand, a shard takes this many.
constexpr std::uint32_t kConnectionsPerShardByDefault = 256;
// A shard is worth its helper's wake-up (a few tens of microseconds on a
// virtual machine, for the helper and for the join) only with at least this
// much work of the cycle's: a datagram to take in or a recipient to queue a
// message for counts one, a connection's update one sixteenth (most
// connections of a cycle have nothing due and return at once).
constexpr std::size_t kWorkPerShard = 64;
constexpr std::size_t kConnectionsPerWork = 16;

}  // namespace

// ---------------------------------------------------------------------------
// One update cycle

bool RakPeer::RunUpdateCycle(BitStream& updateBitStream)
{
    {
        // The network simulator sees the datagrams of this cycle while it is
        // on; what it held back leaves once due, even after it went off.
        NetworkSimulator* simulator = networkSimulator.IsActive() ? &networkSimulator : nullptr;
        const std::uint64_t now = simulator != nullptr || networkSimulator.IsHolding() ? NowMS() : 0;
        for (SendChain& chain : sendBatch) {
            chain.simulator = simulator;
            chain.simulatorTimeMS = now;
        }
        networkSimulator.SendDue(now);
    }

    PopAllBufferedPackets(updateRecords);
    TakeBufferedCommands();
    bool attemptsQueued;
    {
        std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
        attemptsQueued = !requestedConnectionQueue.empty();
    }

    cycleShards = ShardsForCycle();
    if (cycleShards > 1 && !attemptsQueued &&
        std::all_of(updateCommands.begin(), updateCommands.end(), IsShardableCommand)) {
        RunShardedCycle(updateBitStream);
    } else {
        // A cycle that may change the table between its steps (a close, an
        // address change, a connection attempt) runs them one after the
        // other, each split among the shards on its own.
        ReceiveDatagrams(updateBitStream);
        ExecuteCommands();
        if (attemptsQueued)
            ProcessConnectionAttempts(NowMS());
        UpdateConnections();
    }

    // A user update callback takes this cycle's packets at the start of the
    // next cycle, which follows at once (UpdateNetworkLoop); the answers it
    // sends then usually leave with this cycle's acknowledgements in one
    // batch, so the chains wait for that one cycle, never longer.
    const bool hold = !sendBatchHeld && userUpdateThreadPtr != nullptr && packetsPushed.load(std::memory_order_relaxed);
    if (!hold) {
        for (SendChain& chain : sendBatch)
            chain.HandOver();
    }
    sendBatchHeld = hold;
    return true;
}

unsigned RakPeer::ShardsForCycle() const
{
    // The simulator's queue of held datagrams belongs to one thread.
    if (shardCrew == nullptr || networkSimulator.IsActive() || networkSimulator.IsHolding())
        return 1;
    const std::uint32_t active = activeSystemListSize.load(std::memory_order_relaxed);
    const std::uint32_t perShard = updateShards != 0 ? kConnectionsPerShard : kConnectionsPerShardByDefault;
    const unsigned byConnections = std::clamp<unsigned>(active / perShard, 1, shardCrew->MaxShards());
    // Shards set by hand split every cycle the connections allow.
    if (byConnections == 1 || updateShards != 0)
        return byConnections;
    std::size_t work = updateRecords.size() + active / kConnectionsPerWork;
    for (const BufferedCommandStruct* command : updateCommands) {
        if (command->command != BCS_SEND)
            continue;
        work += command->targetCount > 0 ? command->targetCount : command->broadcast ? active : 1;
        if (work >= kWorkPerShard * byConnections)
            break;
    }
    return std::clamp<unsigned>(static_cast<unsigned>(work / kWorkPerShard), 1, byConnections);
}

void RakPeer::RunShardedCycle(BitStream& updateBitStream)
{
    // One fork-join for the whole cycle: each shard takes in the datagrams
    // of its connections, queues the cycle's sends to them and updates
    // their reliability layers, which is each connection's order in a
    // cycle run by one thread. What may change the table runs before (the
    // offline handshake, on every datagram in arrival order) and after
    // (time-outs, closes, received messages), on this thread.
    ClaimConnectedDatagrams();
    const std::uint64_t timeUS = ConnectionsClock();
    DropStaleSends(timeUS);
    const std::uint64_t timeMS = timeUS / 1000;
    const unsigned shards = cycleShards;
    const std::uint32_t active = activeSystemListSize.load(std::memory_order_relaxed);
    auto work = [this, shards, active, timeUS, timeMS, &updateBitStream](unsigned shard) {
        ReceiveConnectedShard(shard, shards, shard == 0 ? updateBitStream : *shardBitStreams[shard - 1]);
        for (const BufferedCommandStruct* command : updateCommands) {
            if (command->data != nullptr)
                ExecuteSend(*command, timeUS, shard, shards);
        }
        UpdateLayersShard(shard, shards, active, timeUS, timeMS);
    };
    shardCrew->Run(shards, work);
    FinishDatagrams();
    FinishCommands();
    UpdateConnectionStates(timeMS);
}

void RakPeer::TakeBufferedCommands()
{
    std::lock_guard<SpinLock> guard(bufferedCommandQueueLock);
    while (!bufferedCommandQueue.IsEmpty())
        updateCommands.push_back(bufferedCommandQueue.Pop());
}

std::uint64_t RakPeer::StaleSendsBefore(std::uint64_t nowUS) const
{
    // An unreliable message queued longer ago than the unreliable
    // time-out would only be culled unsent later: it is dropped before it
    // costs a send per recipient. On a host that gives this thread too
    // little time, cycles grow long; sending every stale relay then
    // makes the next cycle longer still, until handshakes and
    // acknowledgements wait for seconds and every connection times out.
    const std::uint64_t timeoutUS = unreliableTimeout * 1000ull;
    return unreliableTimeout > 0 && nowUS > timeoutUS ? nowUS - timeoutUS : 0;
}

void RakPeer::DropStaleSends(std::uint64_t nowUS)
{
    // A dropped send gives up its stream first: the shards skip it.
    const std::uint64_t staleBefore = StaleSendsBefore(nowUS);
    for (BufferedCommandStruct* command : updateCommands) {
        if (IsStaleUnreliableSend(*command, staleBefore)) {
            staleSendsDropped.fetch_add(1, std::memory_order_relaxed);
            command->ReleaseTargets();
            command->data.reset();
        }
    }
}

void RakPeer::FinishCommands()
{
    for (BufferedCommandStruct* command : updateCommands) {
        command->ReleaseTargets();
        command->data.reset();
    }
    std::lock_guard<SpinLock> guard(bufferedCommandPoolLock);
    for (BufferedCommandStruct* command : updateCommands)
        bufferedCommandPool->Release(command);
    updateCommands.clear();
}

void RakPeer::ExecuteCommands()
{
    if (updateCommands.empty())
        return;
    const unsigned shards = cycleShards;
    if (shards > 1 && std::all_of(updateCommands.begin(), updateCommands.end(), IsShardableCommand)) {
        // Each shard runs every command for its own recipients, so each
        // connection still gets its messages in the order they were queued.
        const std::uint64_t sendTime = NowUS();
        DropStaleSends(sendTime);
        auto work = [this, sendTime, shards](unsigned shard) {
            for (const BufferedCommandStruct* command : updateCommands) {
                if (command->data != nullptr)
                    ExecuteSend(*command, sendTime, shard, shards);
            }
        };
        shardCrew->Run(shards, work);
    } else {
        // One clock read serves the stale check and the sends.
        const std::uint64_t sendTime = NowUS();
        const std::uint64_t staleBefore = StaleSendsBefore(sendTime);
        for (BufferedCommandStruct* command : updateCommands) {
            if (IsStaleUnreliableSend(*command, staleBefore))
                staleSendsDropped.fetch_add(1, std::memory_order_relaxed);
            else
                ExecuteCommand(*command, sendTime);
            command->ReleaseTargets();
            command->data.reset();
        }
    }
    FinishCommands();
}

std::uint64_t RakPeer::ConnectionsClock()
{
    // A reliability layer's update does nothing when its clock has not moved
    // since its last one. The cycle that follows a user update callback at
    // once (RunCycles) can come within the same microsecond as the one
    // before it; the answers the callback queued would then wait for a
    // later cycle (a millisecond or more) instead of leaving now. The clock
    // moves on within the microsecond; a clock that does not (a test's) is
    // not waited for longer than that.
    std::uint64_t now = NowUS();
    if (now <= lastConnectionsUS) {
        const std::uint64_t start = GetTimeUS();
        while ((now = NowUS()) <= lastConnectionsUS && GetTimeUS() - start < 2)
            __builtin_ia32_pause();
    }
    lastConnectionsUS = std::max(lastConnectionsUS, now);
    return now;
}

// A connection with nothing due this cycle (no message to send, acknowledge
// or deliver, no timer come; NextVisitUs) is passed over: the update it would
// get finds nothing to do. With many connections most are idle in most
// cycles, and visiting them cost each cycle a walk over every record.
void RakPeer::UpdateLayersShard(unsigned shard, unsigned shards, std::uint32_t active, std::uint64_t timeUS,
                                std::uint64_t timeMS)
{
    alignas(8) unsigned char loopBuffer[kUpdateStreamBytes];
    BitStream loopStream(loopBuffer, sizeof(loopBuffer), false);
    loopStream.SetWriteOffset(0);
    for (std::uint32_t k = 0; k < active; ++k) {
        RemoteSystemStruct& record = *activeSystemList[k];
        if (record.remoteSystemIndex % shards != shard)
            continue;
        record.visitThisCycle = NextVisitUs(record, timeUS) <= timeUS;
        if (record.visitThisCycle)
            UpdateConnectionLayer(record, timeUS, timeMS, loopStream);
    }
}

void RakPeer::UpdateConnectionStates(std::uint64_t timeMS)
{
    for (std::uint32_t k = 0; k < activeSystemListSize.load(std::memory_order_relaxed);) {
        // A connection the shards passed over has nothing due here either.
        if (!activeSystemList[k]->visitThisCycle) {
            ++k;
            continue;
        }
        bool removed = false;
        UpdateConnectionState(k, timeMS, &removed);
        // A freed record's entry now holds the list's former last
        // record, which still needs its turn this cycle.
        if (!removed)
            ++k;
    }
}

void RakPeer::UpdateConnections()
{
    const std::uint64_t timeUS = ConnectionsClock();
    const std::uint64_t timeMS = timeUS / 1000;
    const unsigned shards = cycleShards;
    if (shards > 1) {
        // The table does not change until the shards are done: each takes
        // the connections of its slots.
        const std::uint32_t active = activeSystemListSize.load(std::memory_order_relaxed);
        auto work = [this, active, shards, timeUS, timeMS](unsigned shard) {
            UpdateLayersShard(shard, shards, active, timeUS, timeMS);
        };
        shardCrew->Run(shards, work);
        UpdateConnectionStates(timeMS);
        return;
    }
    alignas(8) unsigned char loopBuffer[kUpdateStreamBytes];
    BitStream loopStream(loopBuffer, sizeof(loopBuffer), false);
    loopStream.SetWriteOffset(0);
    for (std::uint32_t k = 0; k < activeSystemListSize.load(std::memory_order_relaxed);) {
        if (NextVisitUs(*activeSystemList[k], timeUS) > timeUS) {
            ++k;
            continue;
        }
        UpdateConnectionLayer(*activeSystemList[k], timeUS, timeMS, loopStream);
        bool removed = false;
        UpdateConnectionState(k, timeMS, &removed);
        if (!removed)
            ++k;
    }
}

void RakPeer::UpdateConnectionLayer(RemoteSystemStruct& record, std::uint64_t timeUS, std::uint64_t timeMS,
                                    BitStream& loopStream)
{
    const SystemAddress address = record.systemAddress;
    ReliabilityLayer& layer = record.reliabilityLayer;

    // Keep a reliable message on the wire at least every half time-out, so a
    // silent remote system is noticed.
    if (record.connectMode == Mode::CONNECTED && timeMS > record.lastReliableSend &&
        timeMS - record.lastReliableSend > layer.GetTimeoutTime() / 2 && layer.GetResendListDataSize() == 0) {
        PingInternal(address, true, RELIABLE);
        record.lastReliableSend = timeMS;
    }

    RakNetSocket2* socket = record.rakNetSocket != nullptr ? record.rakNetSocket : socketList[0];
    layer.Update(ChainOf(socket, record.remoteSystemIndex), socket, address, record.MTUSize, timeUS, maxOutgoingBPS,
                 loopStream);
}

void RakPeer::UpdateConnectionState(unsigned int position, std::uint64_t timeMS, bool* removed)
{
    RemoteSystemStruct& record = *activeSystemList[position];
    const SystemAddress address = record.systemAddress;
    ReliabilityLayer& layer = record.reliabilityLayer;
    const Mode mode = record.connectMode;
    const bool failed =
        layer.IsDeadConnection() ||
        ((mode == Mode::DISCONNECT_ASAP || mode == Mode::DISCONNECT_ASAP_SILENTLY) && !layer.IsOutgoingDataWaiting()) ||
        (IsHandshaking(mode) && timeMS > record.connectionTime &&
         timeMS - record.connectionTime > kHandshakeTimeoutMs) ||
        (mode == Mode::DISCONNECT_ON_NO_ACK &&
         (!layer.AreAcksWaiting() || layer.AckTimeout(static_cast<std::uint32_t>(timeMS))));
    if (failed) {
        if (mode == Mode::REQUESTED_CONNECTION)
            PushLocalNotice(ID_CONNECTION_ATTEMPT_FAILED, record);
        else if (mode == Mode::CONNECTED)
            PushLocalNotice(ID_CONNECTION_LOST, record);
        else if (mode == Mode::DISCONNECT_ASAP || mode == Mode::DISCONNECT_ON_NO_ACK)
            PushLocalNotice(ID_DISCONNECTION_NOTIFICATION, record);
        CloseConnectionInternal(AddressOrGUID(address), false, true, 0, LOW_PRIORITY);
        *removed = true;
        return;
    }

    if (mode == Mode::CONNECTED && timeMS > record.nextPingTime && (occasionalPing || record.lowestPing == 65535)) {
        record.nextPingTime = timeMS + kOccasionalPingIntervalMs;
        PingInternal(address, true, UNRELIABLE);
        quitAndDataEvents.SetEvent();
    }

    for (;;) {
        unsigned char* data = nullptr;
        const std::uint32_t bits = layer.Receive(&data);
        if (bits == 0)
            break;
        if (HandleConnectedMessage(record, data, bits))
            break;
    }
    // A message may have closed the connection (a sender that skipped the
    // connection request); the list's last record now sits at this position.
    if (!record.isActive)
        *removed = true;
}

void RakPeer::ExecuteCommand(BufferedCommandStruct& command, std::uint64_t sendTime)
{
    switch (command.command) {
    case BCS_SEND: {
        ExecuteSend(command, sendTime, 0, 1);
        if (command.connectionMode != Mode::NO_ACTION) {
            if (RemoteSystemStruct* record = GetRemoteSystem(command.systemIdentifier, true, true))
                record->connectMode = command.connectionMode;
        }
        break;
    }
    case BCS_CLOSE_CONNECTION:
        CloseConnectionInternal(command.systemIdentifier, false, true, command.orderingChannel, command.priority);
        break;
    case BCS_CHANGE_SYSTEM_ADDRESS: {
        AddressOrGUID byGuid;
        byGuid.rakNetGuid = command.systemIdentifier.rakNetGuid;
        RemoteSystemStruct* record = GetRemoteSystem(byGuid, true, true);
        if (record == nullptr)
            break;
        for (RemoteSystemIndex* node = remoteSystemLookup[RemoteSystemLookupHashIndex(record->systemAddress)];
             node != nullptr; node = node->next) {
            if (remoteSystemList[node->index].systemAddress == record->systemAddress) {
                ReferenceRemoteSystem(command.systemIdentifier.systemAddress, node->index);
                break;
            }
        }
        break;
    }
    case BCS_GET_SOCKET:
        AnswerSocketQuery(command.systemIdentifier);
        break;
    default:
        break;
    }
}

void RakPeer::ExecuteSend(const BufferedCommandStruct& command, std::uint64_t sendTime, unsigned shard,
                          unsigned shards)
{
    if (command.targetCount > 0)
        SendImmediateToIndexList(command.data, command.priority, command.reliability, command.orderingChannel,
                                 command.targets, command.targetCount, sendTime, command.receipt, shard, shards);
    else
        SendImmediate(command.data, command.priority, command.reliability, command.orderingChannel,
                      command.systemIdentifier, command.broadcast, false, sendTime, command.receipt, shard, shards);
}

SendChain& RakPeer::ChainOf(RakNetSocket2* socket, std::uint16_t slot)
{
    const std::size_t sockets = socketList.size();
    std::size_t index = socket->GetUserConnectionSocketIndex();
    if (index >= sockets)
        index = 0;
    return sendBatch[(cycleShards > 1 ? slot % cycleShards : 0) * sockets + index];
}

bool RakPeer::PopAllBufferedPackets(std::vector<RNS2RecvStruct*>& records)
{
    std::lock_guard<SpinLock> guard(bufferedPacketsQueueLock);
    records.reserve(records.size() + bufferedPacketsQueue.Size());
    while (!bufferedPacketsQueue.IsEmpty())
        records.push_back(bufferedPacketsQueue.Pop());
    return !records.empty();
}

void RakPeer::SendImmediate(const std::shared_ptr<BitStream>& data, PacketPriority priority,
                            PacketReliability reliability, std::uint8_t orderingChannel, const AddressOrGUID& target,
                            bool broadcast, bool, std::uint64_t currentTime, std::uint32_t receipt, unsigned shard,
                            unsigned shards)
{
    int slot = -1;
    if (target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS)
        slot = GetIndexFromSystemAddress(target.systemAddress, true);
    else if (target.rakNetGuid != UNASSIGNED_RAKNET_GUID)
        slot = GetSystemIndexFromGuid(target.rakNetGuid);

    auto sendTo = [&](RemoteSystemStruct& record) {
        record.reliabilityLayer.Send(data, priority, reliability, orderingChannel, record.MTUSize, currentTime,
                                     receipt);
        if (IsReliable(reliability))
            record.lastReliableSend = currentTime / 1000;
    };

    if (!broadcast) {
        if (slot == -1 || static_cast<unsigned>(slot) % shards != shard)
            return;
        RemoteSystemStruct& record = remoteSystemList[slot];
        if (record.isActive && !IsClosing(record.connectMode))
            sendTo(record);
        return;
    }
    for (std::uint32_t i = shard; i < maximumNumberOfPeers; i += shards) {
        RemoteSystemStruct& record = remoteSystemList[i];
        if (record.isActive && record.systemAddress != UNASSIGNED_SYSTEM_ADDRESS && static_cast<int>(i) != slot)
            sendTo(record);
    }
}

void RakPeer::SendImmediateToIndexList(const std::shared_ptr<BitStream>& data, PacketPriority priority,
                                       PacketReliability reliability, std::uint8_t orderingChannel,
                                       const std::uint16_t* systemIndices, std::uint16_t count,
                                       std::uint64_t currentTime, std::uint32_t receipt, unsigned shard,
                                       unsigned shards)
{
    if (systemIndices == nullptr)
        return;
    for (std::uint16_t n = 0; n < count; ++n) {
        const std::uint16_t slot = systemIndices[n];
        if (slot == 0xFFFF || slot >= maximumNumberOfPeers || slot % shards != shard)
            continue;
        RemoteSystemStruct& record = remoteSystemList[slot];
        if (!record.isActive || record.systemAddress == UNASSIGNED_SYSTEM_ADDRESS)
            continue;
        record.reliabilityLayer.Send(data, priority, reliability, orderingChannel, record.MTUSize, currentTime,
                                     receipt);
        if (IsReliable(reliability))
            record.lastReliableSend = currentTime / 1000;
    }
}

// ---------------------------------------------------------------------------
// Commands, streams and packets

std::shared_ptr<BitStream> RakPeer::AllocateBitStreamRef() { return streamPool.Acquire(); }

void RakPeer::AllocateBufferedCommands(BufferedCommandStruct** commands, unsigned count)
{
    std::lock_guard<SpinLock> guard(bufferedCommandPoolLock);
    for (unsigned i = 0; i < count; ++i)
        commands[i] = bufferedCommandPool->Allocate();
}

void RakPeer::PushBufferedCommands(BufferedCommandStruct** commands, unsigned count, bool wake)
{
    const bool inCallback = InUpdateCallback();
    std::uint64_t queued;  // one clock read per batch, or per callback
    if (!inCallback) {
        queued = NowUS();
    } else {
        if (callbackQueuedUS == 0)
            callbackQueuedUS = NowUS();
        queued = callbackQueuedUS;
    }
    for (unsigned i = 0; i < count; ++i)
        commands[i]->queuedUS = queued;
    {
        std::lock_guard<SpinLock> guard(bufferedCommandQueueLock);
        for (unsigned i = 0; i < count; ++i)
            bufferedCommandQueue.Push(commands[i]);
    }
    // A user update callback's commands are taken by the cycle that follows
    // it on the same thread: waking the update thread would only have it
    // wait for that cycle.
    if (inCallback)
        return;
    if (wake)
        quitAndDataEvents.SetEvent();
    else
        WakeIdleUpdateThread();
}

void RakPeer::SendBuffered(const char* data, BitSize_t numberOfBitsToSend, PacketPriority priority,
                           PacketReliability reliability, std::uint8_t orderingChannel, const AddressOrGUID& target,
                           bool broadcast, Mode connectionMode, std::uint32_t receipt)
{
    std::shared_ptr<BitStream> stream = AllocateBitStreamRef();
    stream->WriteBits(reinterpret_cast<const unsigned char*>(data), numberOfBitsToSend, true);
    QueueSend(std::move(stream), priority, reliability, orderingChannel, target, broadcast, nullptr, 0, connectionMode,
              receipt);
}

void RakPeer::PushControlCommand(BufferedCommand code, const AddressOrGUID& target, std::uint8_t orderingChannel,
                                 PacketPriority priority, bool wake)
{
    BufferedCommandStruct* command;
    AllocateBufferedCommands(&command, 1);
    command->data.reset();
    command->targets = nullptr;
    command->targetCount = 0;
    command->systemIdentifier = target;
    command->orderingChannel = orderingChannel;
    command->priority = priority;
    command->broadcast = false;
    command->connectionMode = Mode::NO_ACTION;
    command->command = code;
    PushBufferedCommands(&command, 1, wake);
}

Packet* RakPeer::AllocPacket(unsigned dataSize, unsigned char* data)
{
    Packet* packet;
    {
        std::lock_guard<SpinLock> guard(packetAllocationPoolLock);
        packet = packetAllocationPool.Allocate();
    }
    packet->systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
    packet->guid = UNASSIGNED_RAKNET_GUID;
    packet->length = dataSize;
    packet->bitSize = dataSize * 8;
    packet->data = data != nullptr ? data : payloadPool.Allocate(dataSize);
    packet->deleteData = true;
    packet->wasGeneratedLocally = false;
    packet->preHandled = 0;
    return packet;
}

void RakPeer::PushPacket(Packet* packet)
{
    {
        std::lock_guard<SpinLock> guard(packetReturnLock);
        packetReturnQueue.Push(packet);
    }
    packetsPushed.store(true, std::memory_order_relaxed);
    NoticePacket();
}

void RakPeer::PushLocalNotice(std::uint8_t id, const RemoteSystemStruct& record)
{
    Packet* packet = AllocPacket(1, nullptr);
    packet->data[0] = id;
    packet->systemAddress = record.systemAddress;
    packet->systemAddress.systemIndex = record.remoteSystemIndex;
    packet->guid = record.guid;
    packet->guid.systemIndex = record.remoteSystemIndex;
    PushPacket(packet);
}

void RakPeer::DeallocatePacket(Packet* packet)
{
    if (packet == nullptr)
        return;
    if (!packet->deleteData) {
        rakFree_Ex(packet, __FILE__, __LINE__);
        return;
    }
    payloadPool.Free(packet->data);
    std::lock_guard<SpinLock> guard(packetAllocationPoolLock);
    packetAllocationPool.Release(packet);
}

// ---------------------------------------------------------------------------
// Closing and pinging

void RakPeer::CloseConnectionInternal(const AddressOrGUID& target, bool sendDisconnectionNotification,
                                      bool performImmediate, std::uint8_t orderingChannel, PacketPriority priority)
{
    if ((target.rakNetGuid == UNASSIGNED_RAKNET_GUID && target.systemAddress == UNASSIGNED_SYSTEM_ADDRESS) ||
        remoteSystemList == nullptr || !IsActive())
        return;
    const SystemAddress address = target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS
                                      ? target.systemAddress
                                      : GetSystemAddressFromGuid(target.rakNetGuid);
    if (sendDisconnectionNotification) {
        NotifyAndFlagForShutdown(address, performImmediate, orderingChannel, priority);
        return;
    }
    if (performImmediate) {
        RemoteSystemStruct* record = GetRemoteSystemFromSystemAddressHashed(address);
        if (record == nullptr || !record->isActive)
            return;
        RemoveFromActiveSystemList(address);
        record->isActive = false;
        record->guid = UNASSIGNED_RAKNET_GUID;
        record->reliabilityLayer.Reset(false, record->MTUSize, false);
        record->rakNetSocket = nullptr;
        return;
    }
    PushControlCommand(BCS_CLOSE_CONNECTION, AddressOrGUID(address), orderingChannel, priority, false);
}

void RakPeer::NotifyAndFlagForShutdown(const SystemAddress& systemAddress, bool performImmediate,
                                       std::uint8_t orderingChannel, PacketPriority priority)
{
    const unsigned char notice = ID_DISCONNECTION_NOTIFICATION;
    if (performImmediate) {
        std::shared_ptr<BitStream> stream = AllocateBitStreamRef();
        stream->Write(notice);
        SendImmediate(stream, priority, RELIABLE_ORDERED, orderingChannel, AddressOrGUID(systemAddress), false,
                      false, NowUS(), 0);
        if (RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(systemAddress, true, true))
            record->connectMode = Mode::DISCONNECT_ASAP;
        return;
    }
    SendBuffered(reinterpret_cast<const char*>(&notice), 8, priority, RELIABLE_ORDERED, orderingChannel,
                 AddressOrGUID(systemAddress), false, Mode::DISCONNECT_ASAP, 0);
}

void RakPeer::PingInternal(const SystemAddress& target, bool performImmediate, PacketReliability reliability)
{
    if (!IsActive())
        return;
    std::shared_ptr<BitStream> stream = AllocateBitStreamRef();
    stream->Write(static_cast<unsigned char>(ID_CONNECTED_PING));
    stream->Write(NowMS());
    if (performImmediate) {
        SendImmediate(stream, IMMEDIATE_PRIORITY, reliability, 0, AddressOrGUID(target), false, false, NowUS(), 0);
        return;
    }
    const std::uint32_t receipt = IncrementNextSendReceipt();
    SendBuffered(reinterpret_cast<const char*>(stream->GetData()), stream->GetNumberOfBitsUsed(), IMMEDIATE_PRIORITY,
                 reliability, 0, AddressOrGUID(target), false, Mode::NO_ACTION, receipt);
}

// ---------------------------------------------------------------------------
// The remote-system table (update thread only)

RakPeer::RemoteSystemStruct* RakPeer::AssignSystemAddressToRemoteSystemList(
    const SystemAddress& systemAddress, Mode connectionMode, RakNetSocket2* incomingSocket,
    bool* thisIPConnectedRecently, const SystemAddress&, int incomingMTU, const RakNetGUID& guid, bool useSecurity)
{
    const std::uint64_t now = NowMS();
    *thisIPConnectedRecently = false;
    const bool ownAddress = IsLoopbackAddress(AddressOrGUID(systemAddress), false);
    if (limitOneConnectionPerIP && !ownAddress) {
        for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
            if (remoteSystemList[i].isActive && remoteSystemList[i].systemAddress.EqualsExcludingPort(systemAddress)) {
                *thisIPConnectedRecently = true;
                return nullptr;
            }
        }
    } else if (limitConnectionFrequencyFromTheSameIP && !ownAddress) {
        for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
            const RemoteSystemStruct& other = remoteSystemList[i];
            if (other.isActive && other.systemAddress.EqualsExcludingPort(systemAddress) &&
                other.connectionTime <= now && now - other.connectionTime < connectionFrequencyIntervalMS) {
                *thisIPConnectedRecently = true;
                return nullptr;
            }
        }
    }

    for (std::uint32_t i = 0; i < maximumNumberOfPeers; ++i) {
        RemoteSystemStruct& record = remoteSystemList[i];
        if (record.isActive)
            continue;
        ReferenceRemoteSystem(systemAddress, i);
        record.MTUSize = std::clamp(incomingMTU, defaultMTUSize, kMaximumMTU);
        record.guid = guid;
        record.guid.systemIndex = static_cast<std::uint16_t>(i);
        if (useSecurity)
            receiveThreadsDecrypt.store(true);
        // Before the record turns active: receive threads read the protection
        // of active records only.
        if (!record.protectionMade) {
            record.reliabilityLayer.SetDatagramProtection(CreateDatagramProtection());
            record.protectionMade = true;
        }
        record.reliabilityLayer.Reset(true, record.MTUSize, useSecurity, NowUS());
        record.reliabilityLayer.SetSplitMessageProgressInterval(splitMessageProgressInterval);
        record.reliabilityLayer.SetUnreliableTimeout(unreliableTimeout);
        record.reliabilityLayer.SetTimeoutTime(defaultTimeoutTime.load(std::memory_order_relaxed));
        record.reliabilityLayer.SetUseThreadedSend(true);  // gathered in the cycle's chains
        AddToActiveSystemList(i);
        record.rakNetSocket = incomingSocket;
        for (PingAndClockDifferential& sample : record.pingAndClockDifferential) {
            sample.pingTime = 65535;
            sample.clockDifferential = 0;
        }
        record.pingAndClockDifferentialWriteIndex = 0;
        record.lowestPing = 65535;
        record.nextPingTime = 0;
        record.weInitiatedTheConnection = false;
        record.connectMode = connectionMode;
        record.connectionTime = now;
        record.lastReliableSend = now;
        record.myExternalSystemAddress = UNASSIGNED_SYSTEM_ADDRESS;
        record.visitThisCycle = true;
        // Last, so receive threads never see a half-initialised record.
        record.isActive.store(true, std::memory_order_release);
        return &record;
    }
    return nullptr;
}

unsigned RakPeer::UpdateWaitMs(std::uint64_t nowUS)
{
    // Datagrams the network simulator holds back leave from the cycles.
    if (sendBatchHeld || networkSimulator.IsHolding())
        return kBusyUpdateWaitMs;
    {
        std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
        if (!requestedConnectionQueue.empty())
            return kBusyUpdateWaitMs;
    }
    std::uint64_t due = nowUS + kIdleWaitLimitMs * 1000;
    const std::uint32_t size = activeSystemListSize.load(std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < size && due > nowUS; ++k)
        due = std::min(due, NextVisitUs(*activeSystemList[k], nowUS));
    if (due <= nowUS)
        return kBusyUpdateWaitMs;
    const std::uint64_t waitMs = (due - nowUS + 999) / 1000;
    return static_cast<unsigned>(std::max<std::uint64_t>(waitMs, kBusyUpdateWaitMs));
}

std::uint64_t RakPeer::NextVisitUs(const RemoteSystemStruct& record, std::uint64_t nowUS) const
{
    const ReliabilityLayer& layer = record.reliabilityLayer;
    if (IsClosing(record.connectMode) || layer.IsDeadConnection())
        return nowUS;
    std::uint64_t due = layer.NextTimerUs(nowUS);
    // A timer of the cycle fires in the first cycle whose clock is past it.
    const auto dueAfterMs = [&](std::uint64_t atMS) { due = std::min(due, (atMS + 1) * 1000); };
    if (IsHandshaking(record.connectMode))
        dueAfterMs(record.connectionTime + kHandshakeTimeoutMs);
    if (record.connectMode == Mode::CONNECTED) {
        dueAfterMs(record.lastReliableSend + layer.GetTimeoutTime() / 2);
        if (occasionalPing || record.lowestPing == 65535)
            dueAfterMs(record.nextPingTime);
    }
    return std::max(due, nowUS);
}

bool RakPeer::CycleWorkQueued()
{
    {
        std::lock_guard<SpinLock> guard(bufferedCommandQueueLock);
        if (!bufferedCommandQueue.IsEmpty())
            return true;
    }
    std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
    return !requestedConnectionQueue.empty();
}

unsigned int RakPeer::RemoteSystemLookupHashIndex(const SystemAddress& systemAddress) const
{
    return SystemAddress::ToInteger(systemAddress) % (maximumNumberOfPeers * 8u);
}

void RakPeer::ReferenceRemoteSystem(const SystemAddress& systemAddress, unsigned int remoteSystemListIndex)
{
    const SystemAddress previous = remoteSystemList[remoteSystemListIndex].systemAddress;
    if (previous != UNASSIGNED_SYSTEM_ADDRESS) {
        RemoteSystemIndex** link = &remoteSystemLookup[RemoteSystemLookupHashIndex(previous)];
        for (; *link != nullptr; link = &(*link)->next) {
            if ((*link)->index == remoteSystemListIndex) {
                RemoteSystemIndex* node = *link;
                *link = node->next;
                remoteSystemIndexPool.Release(node);
                break;
            }
        }
    }
    RemoteSystemIndex** link = &remoteSystemLookup[RemoteSystemLookupHashIndex(systemAddress)];
    while (*link != nullptr) {
        if (remoteSystemList[(*link)->index].systemAddress == systemAddress) {
            RemoteSystemIndex* node = *link;
            *link = node->next;
            remoteSystemIndexPool.Release(node);
        } else {
            link = &(*link)->next;
        }
    }
    remoteSystemList[remoteSystemListIndex].systemAddress = systemAddress;
    RemoteSystemIndex* node = remoteSystemIndexPool.Allocate();
    node->index = remoteSystemListIndex;
    node->next = nullptr;
    *link = node;
}

void RakPeer::DereferenceRemoteSystem(const SystemAddress& systemAddress)
{
    for (RemoteSystemIndex** link = &remoteSystemLookup[RemoteSystemLookupHashIndex(systemAddress)];
         *link != nullptr; link = &(*link)->next) {
        if (remoteSystemList[(*link)->index].systemAddress == systemAddress) {
            RemoteSystemIndex* node = *link;
            *link = node->next;
            remoteSystemIndexPool.Release(node);
            return;
        }
    }
}

RakPeer::RemoteSystemStruct* RakPeer::GetRemoteSystemFromSystemAddressHashed(const SystemAddress& systemAddress) const
{
    if (remoteSystemLookup == nullptr || systemAddress == UNASSIGNED_SYSTEM_ADDRESS)
        return nullptr;
    for (RemoteSystemIndex* node = remoteSystemLookup[RemoteSystemLookupHashIndex(systemAddress)]; node != nullptr;
         node = node->next) {
        if (remoteSystemList[node->index].systemAddress == systemAddress)
            return &remoteSystemList[node->index];
    }
    return nullptr;
}

void RakPeer::AddToActiveSystemList(unsigned int remoteSystemListIndex)
{
    const std::uint32_t size = activeSystemListSize.load(std::memory_order_relaxed);
    activeSystemList[size] = &remoteSystemList[remoteSystemListIndex];
    activeSystemListSize.store(size + 1, std::memory_order_release);
}

void RakPeer::RemoveFromActiveSystemList(const SystemAddress& systemAddress)
{
    const std::uint32_t size = activeSystemListSize.load(std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < size; ++k) {
        if (activeSystemList[k]->systemAddress == systemAddress) {
            activeSystemList[k] = activeSystemList[size - 1];
            activeSystemListSize.store(size - 1, std::memory_order_release);
            return;
        }
    }
}

unsigned int RakPeer::GetNumberOfRemoteInitiatedConnections() const
{
    unsigned int count = 0;
    const std::uint32_t size = activeSystemListSize.load();
    for (std::uint32_t k = 0; k < size; ++k) {
        const RemoteSystemStruct* record = activeSystemList[k];
        if (record->isActive && record->connectMode == Mode::CONNECTED && !record->weInitiatedTheConnection)
            ++count;
    }
    return count;
}

bool RakPeer::AllowIncomingConnections() const
{
    return GetNumberOfRemoteInitiatedConnections() < maximumIncomingConnections;
}

}  // namespace RakNet
