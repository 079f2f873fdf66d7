#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "raknet/GetTime.h"
#include "raknet/RakPeer.h"
#include "raknet/RakSleep.h"
#include "raknet/RakThread.h"

namespace RakNet {

namespace {

constexpr std::uint32_t kLookupBucketsPerSlot = 8;
constexpr unsigned kStartPollMs = 10;
constexpr unsigned kStopPollMs = 15;
constexpr unsigned kUpdateWaitMs = 1;
// What the kernel may queue on a socket of the peer while the receive threads
// are off the processor (a busy host, a burst of joins): a few hundred
// milliseconds of one connection's traffic per slot (a datagram costs the
// kernel 1-2.5 KiB on loopback), up to 64 MiB. Only what waits takes memory.
constexpr std::uint32_t kReceiveBufferBytesPerSlot = 16 * 1024;
constexpr std::uint32_t kMaximumReceiveBufferBytes = 64u << 20;

StartupResult BindFailure(RNS2BindResult result)
{
    switch (result) {
    case BR_REQUIRES_RAKNET_SUPPORT_IPV6_DEFINE:
        return SOCKET_FAMILY_NOT_SUPPORTED;
    case BR_FAILED_SEND_TEST:
        return SOCKET_FAILED_TEST_SEND;
    default:
        return SOCKET_PORT_ALREADY_IN_USE;
    }
}

}  // namespace

StartupResult RakPeer::Startup(std::uint32_t maxConnections, SocketDescriptor* socketDescriptors,
                               std::uint32_t socketDescriptorCount, int threadPriority, int sendThreadCount,
                               std::uint32_t receiveThreadsPerSocket)
{
    if (IsActive())
        return RAKNET_ALREADY_STARTED;
    if (receiveThreadsPerSocket < 1 || receiveThreadsPerSocket > kMaximumReceiveThreadsPerSocket)
        receiveThreadsPerSocket = 1;
    if (myGuid.g == 0) {
        myGuid.g = NewGuidValue();
        if (myGuid.g == 0)
            return COULD_NOT_GENERATE_GUID;
    }
    sendThreadsEnabled = sendThreadCount != 0;
    if (threadPriority == -99999)
        threadPriority = 1000;

    FillIPList();

    if (socketDescriptors == nullptr || socketDescriptorCount == 0)
        return INVALID_SOCKET_DESCRIPTORS;
    if (maxConnections == 0)
        return INVALID_MAX_CONNECTIONS;
    // Every receive thread of the peer needs a cipher index of its own.
    if (socketDescriptorCount > kReceiveThreadIndexCount)
        return INVALID_SOCKET_DESCRIPTORS;
    receiveThreadsPerSocket = std::min(receiveThreadsPerSocket, kReceiveThreadIndexCount / socketDescriptorCount);

    DerefAllSockets();
    for (std::uint32_t i = 0; i < socketDescriptorCount; ++i) {
        const SocketDescriptor& descriptor = socketDescriptors[i];
        if (descriptor.socketFamily != AF_INET) {
            DerefAllSockets();
            return SOCKET_FAMILY_NOT_SUPPORTED;
        }
        auto* socket = static_cast<RNS2_Linux*>(RakNetSocket2Allocator::AllocRNS2());
        socket->SetUserConnectionSocketIndex(i);
        socket->SetRecvThreadCount(receiveThreadsPerSocket);
        socket->SetMinimumDatagramLength(minimumDatagramLength);
        socket->SetRemoteMinimumDatagramLength(remoteMinimumDatagramLength);

        RNS2_BerkleyBindParameters parameters;
        parameters.port = descriptor.port;
        parameters.hostAddress = descriptor.hostAddress;
        parameters.addressFamily = static_cast<std::uint16_t>(descriptor.socketFamily);
        parameters.type = SOCK_DGRAM;
        parameters.protocol = static_cast<int>(descriptor.extraSocketOptions);
        parameters.nonBlockingSocket = false;
        parameters.setBroadcast = 1;
        parameters.setIPHdrIncl = 0;
        parameters.doNotFragment = 0;
        parameters.pollingThreadPriority = threadPriority;
        parameters.eventHandler = this;
        parameters.remotePort = descriptor.remotePort;
        parameters.sharePort = sharePorts;
        parameters.receiveBufferBytes = static_cast<int>(
            std::min<std::uint64_t>(std::uint64_t{maxConnections} * kReceiveBufferBytesPerSlot, kMaximumReceiveBufferBytes));

        RNS2BindResult result = socket->Bind(&parameters, __FILE__, __LINE__);
        if (result != BR_SUCCESS) {
            RakNetSocket2Allocator::DeallocRNS2(socket);
            DerefAllSockets();
            return BindFailure(result);
        }
        socket->SetRecvEventHandler(this);
        socketList.push_back(socket);
    }

    if (maximumNumberOfPeers == 0) {
        if (maximumIncomingConnections > maxConnections)
            maximumIncomingConnections = maxConnections;
        maximumNumberOfPeers = maxConnections;
        remoteSystemList = new RemoteSystemStruct[maxConnections];
        activeSystemList = new RemoteSystemStruct*[maxConnections];
        remoteSystemLookup = new RemoteSystemIndex*[std::size_t{maxConnections} * kLookupBucketsPerSlot]();
        for (std::uint32_t i = 0; i < maxConnections; ++i) {
            RemoteSystemStruct& record = remoteSystemList[i];
            record.isActive = false;
            record.systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
            record.myExternalSystemAddress = UNASSIGNED_SYSTEM_ADDRESS;
            record.guid = UNASSIGNED_RAKNET_GUID;
            record.connectMode = RemoteSystemStruct::NO_ACTION;
            record.MTUSize = defaultMTUSize;
            record.remoteSystemIndex = static_cast<std::uint16_t>(i);
            record.reliabilityLayer.SetPayloadPool(&payloadPool);
            activeSystemList[i] = &record;
        }
    }
    // Every datagram of a cycle is gathered per socket and leaves at the
    // cycle's end: through the send threads when the peer has them, else
    // from the update thread, a whole chain with one system call.
    // With many connections a cycle's per-connection work is split over a
    // few threads, each gathering its own chains; a stepped peer runs its
    // cycles on the stepping thread alone.
    const unsigned shards =
        stepped ? 1 : updateShards != 0 ? updateShards : ShardCrew::ShardsForCores(RakThread::UsableCores());
    if (shards <= 1)
        shardCrew.reset();
    else if (shardCrew == nullptr || shardCrew->MaxShards() != std::min(shards, ShardCrew::kMostShards))
        shardCrew = std::make_unique<ShardCrew>(shards);
    const unsigned chainShards = shardCrew != nullptr ? shardCrew->MaxShards() : 1;
    shardBitStreams.clear();
    for (unsigned shard = 1; shard < chainShards; ++shard)
        shardBitStreams.push_back(std::make_unique<BitStream>(kUpdateStreamBytes));
    static_assert(ShardCrew::kMostShards <= SendToThread::kFirstWorkerCipherIndex,
                  "a shard's chains and a send worker would share a cipher instance");
    SendChain empty;
    empty.sendHere = sendThreadCount == 0;
    sendBatch.assign(socketList.size() * chainShards, empty);
    for (unsigned shard = 0; shard < chainShards; ++shard) {
        for (std::size_t socket = 0; socket < socketList.size(); ++socket)
            sendBatch[shard * socketList.size() + socket].cipherIndex = static_cast<int>(shard);
    }
    sendBatchHeld = false;
    cycleShards = 1;
    lastConnectionsUS = 0;

    // Taken before any thread runs, so no chain is ever produced for a pool
    // that is not there.
    if (sendThreadCount != 0) {
        if (!SendToThread::AddRef(sendThreadCount)) {
            Shutdown(0, 0, LOW_PRIORITY);
            return FAILED_TO_CREATE_NETWORK_THREAD;
        }
        holdsSendThreadReference = true;
    }

    for (RakNetSocket2* socket : socketList) {
        if (stepped)
            break;
        if (static_cast<RNS2_Berkley*>(socket)->CreateRecvPollingThread(threadPriority) != 0) {
            Shutdown(0, 0, LOW_PRIORITY);
            return FAILED_TO_CREATE_NETWORK_THREAD;
        }
    }

    const std::uint16_t boundPort = socketList[0]->GetBoundAddress().GetPort();
    for (SystemAddress& address : ipList) {
        if (address == UNASSIGNED_SYSTEM_ADDRESS)
            break;
        address.SetPortHostOrder(boundPort);
    }

    if (endThreads.load()) {
        endThreads.store(false);
        firstExternalID = UNASSIGNED_SYSTEM_ADDRESS;
        ClearBufferedCommands();
        RecycleBufferedPackets();
        if (!stepped) {
            if (!isMainLoopThreadActive.load()) {
                if (RakThread::Create(&RakPeer::UpdateNetworkLoop, this, threadPriority) != 0) {
                    Shutdown(0, 0, LOW_PRIORITY);
                    return FAILED_TO_CREATE_NETWORK_THREAD;
                }
            }
            while (!isMainLoopThreadActive.load())
                RakSleep(kStartPollMs);
        }
    }
    return RAKNET_STARTED;
}

void RakPeer::Shutdown(std::uint32_t blockDuration, std::uint8_t orderingChannel,
                       PacketPriority disconnectionNotificationPriority)
{
    const std::uint32_t n = maximumNumberOfPeers;
    if (blockDuration > 0 && n > 0 && IsActive()) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (remoteSystemList[i].isActive)
                NotifyAndFlagForShutdown(remoteSystemList[i].systemAddress, false, orderingChannel,
                                         disconnectionNotificationPriority);
        }
        const std::uint64_t start = GetTime();
        auto anyActive = [&] {
            for (std::uint32_t i = 0; i < n; ++i) {
                if (remoteSystemList[i].isActive)
                    return true;
            }
            return false;
        };
        // A stepped peer's notices leave, and their acknowledgements come
        // back, only while somebody steps it.
        while (GetTime() - start < blockDuration && anyActive()) {
            Step();
            RakSleep(stepped ? kUpdateWaitMs : kStopPollMs);
        }
    }

    activeSystemListSize.store(0);
    quitAndDataEvents.SetEvent();
    endThreads.store(true);

    for (RakNetSocket2* socket : socketList)
        static_cast<RNS2_Berkley*>(socket)->SignalStopRecvFromLoop();
    while (isMainLoopThreadActive.load()) {
        endThreads.store(true);
        RakSleep(kStopPollMs);
    }
    if (stepped) {
        // What the update thread does on its way out: datagrams held for a
        // next cycle leave now.
        std::lock_guard<std::mutex> guard(cycleLock);
        for (SendChain& chain : sendBatch)
            chain.HandOver();
    }
    for (RakNetSocket2* socket : socketList)
        static_cast<RNS2_Berkley*>(socket)->BlockOnStopRecvFromLoop();
    steppedSenderCache.reset();
    // No cycle runs any more: what the simulator still holds never leaves.
    networkSimulator.DropHeld();

    if (holdsSendThreadReference) {
        SendToThread::Deref();
        holdsSendThreadReference = false;
    }
    // The pool may live on for other peers; chains of ours still queued there
    // must be gone before our sockets are.
    for (RakNetSocket2* socket : socketList)
        SendToThread::WaitUntilIdle(socket);

    for (std::uint32_t i = 0; i < n; ++i) {
        RemoteSystemStruct& record = remoteSystemList[i];
        record.isActive = false;
        record.reliabilityLayer.Reset(false, record.MTUSize, false);
        record.rakNetSocket = nullptr;
    }
    maximumNumberOfPeers = 0;

    FreePacketQueue();
    {
        std::lock_guard<SpinLock> guard(packetAllocationPoolLock);
        // Packets the application still holds keep their pages.
        if (packetAllocationPool.InUse() == 0)
            packetAllocationPool.Clear();
    }
    streamPool.ReleaseIdle();
    payloadPool.ReleaseIdle();
    DerefAllSockets();
    ClearBufferedCommands();
    ClearBufferedPackets();
    {
        std::lock_guard<SpinLock> guard(requestedConnectionQueueLock);
        for (RequestedConnectionStruct* attempt : requestedConnectionQueue)
            delete attempt;
        requestedConnectionQueue.clear();
    }
    {
        std::lock_guard<SpinLock> guard(socketQueryOutputLock);
        socketQueryOutput.clear();
    }

    delete[] remoteSystemList;
    remoteSystemList = nullptr;
    delete[] activeSystemList;
    activeSystemList = nullptr;
    ClearRemoteSystemLookup();
    sendBatch.clear();

    std::lock_guard<SpinLock> guard(sendReceiptSerialLock);
    sendReceiptSerial = 1;
}

void* RakPeer::UpdateNetworkLoop(void* arguments)
{
    auto* peer = static_cast<RakPeer*>(arguments);
    peer->isMainLoopThreadActive.store(true);
    // The thread sleeps between cycles rather than polling: a poll that
    // yields hands the core to whatever else runs there, and on a busy host
    // that costs far more than the wake-up it saves.
    while (!peer->endThreads.load()) {
        unsigned waitMs = kBusyUpdateWaitMs;
        std::uint64_t cyclesSeen = 0;
        {
            // While a receive thread runs a cycle this thread does not queue
            // up behind it: it asks that thread for a signal when it is done
            // (OnRNS2RecvBatchEnd) and waits for that, or its time-out, as
            // usual. The second try covers a cycle that ended in between.
            std::unique_lock<std::mutex> guard(peer->cycleLock, std::try_to_lock);
            if (!guard.owns_lock()) {
                peer->cycleWanted.store(true);
                guard.try_lock();
            }
            if (guard.owns_lock()) {
                peer->cycleWanted.store(false);
                peer->RunCycles();
                waitMs = peer->UpdateWaitMs(peer->NowUS());
                cyclesSeen = peer->cyclesRun.load();
            }
        }
        // With nothing to do before the next timer the thread sleeps until
        // then; whoever queues work, or runs a cycle that leaves some,
        // meanwhile sees the flag and wakes it. Work queued, or a cycle run
        // elsewhere, between this cycle and the flag is not slept on.
        if (waitMs > kBusyUpdateWaitMs) {
            peer->updateThreadIdleUntil.store(peer->NowUS() + waitMs * 1000ull);
            if (peer->CycleWorkQueued() || peer->cyclesRun.load() != cyclesSeen)
                waitMs = kBusyUpdateWaitMs;
        }
        peer->quitAndDataEvents.WaitOnEvent(static_cast<int>(waitMs));
        peer->updateThreadIdleUntil.store(0);
    }
    {
        // Datagrams held for a next cycle that did not come leave now. A
        // receive thread runs no cycle once endThreads is set.
        std::lock_guard<std::mutex> guard(peer->cycleLock);
        for (SendChain& chain : peer->sendBatch)
            chain.HandOver();
    }
    peer->isMainLoopThreadActive.store(false);
    return nullptr;
}

bool RakPeer::SetStepped(bool on)
{
    if (IsActive())
        return false;
    stepped = on;
    return true;
}

bool RakPeer::SetUpdateShards(unsigned shards)
{
    if (IsActive())
        return false;
    updateShards = shards;
    return true;
}

unsigned RakPeer::Step()
{
    if (!stepped || !IsActive())
        return 0;
    unsigned received = 0;
    for (RakNetSocket2* socket : socketList)
        received += static_cast<RNS2_Berkley*>(socket)->ReceiveWaiting(0);
    std::lock_guard<std::mutex> guard(cycleLock);
    RunCycles();
    return received;
}

void RakPeer::RunCycles()
{
    cyclesRun.fetch_add(1);
    while (!endThreads.load()) {
        const UpdateThreadCallback callback = userUpdateThreadPtr;
        if (callback != nullptr) {
            callbackQueuedUS = 0;
            updateCallbackThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
            callback(this, userUpdateThreadData);
            updateCallbackThread.store(std::thread::id(), std::memory_order_relaxed);
        }
        packetsPushed.store(false, std::memory_order_relaxed);
        RunUpdateCycle(cycleBitStream);
        // A callback that serves the application from the cycle's thread
        // gets the packets of this cycle at once instead of after the wait;
        // a cycle that delivered nothing ends the run, so this never spins.
        if (callback == nullptr || !packetsPushed.load(std::memory_order_relaxed))
            return;
    }
}

bool RakPeer::InitializeSecurity(const char* publicKey, const char* privateKey, std::uint32_t variant,
                                 bool requireClientKey)
{
    if (IsActive())
        return false;
    requireClientPublicKey = requireClientKey;
    serverHandshake = publicKey != nullptr && privateKey != nullptr ? CreateServerHandshake() : nullptr;
    const bool accepted =
        serverHandshake != nullptr && serverHandshake->Initialize(reinterpret_cast<const std::uint8_t*>(publicKey),
                                                                  reinterpret_cast<const std::uint8_t*>(privateKey));
    if (accepted)
        std::memcpy(myPublicKey, publicKey, sizeof(myPublicKey));
    else
        serverHandshake.reset();
    usingSecurity = accepted;
    receiveThreadsDecrypt.store(accepted);
    handshakeVariant = accepted ? variant : 0;
    return accepted;
}

void RakPeer::DisableSecurity()
{
    serverHandshake.reset();
    usingSecurity = false;
    receiveThreadsDecrypt.store(false);
    handshakeVariant = 0;
}

void RakPeer::FillIPList()
{
    if (ipList[0] != UNASSIGNED_SYSTEM_ADDRESS)
        return;
    RNS2_Linux::GetMyIP(ipList);
    for (unsigned i = 0; i + 1 < MAXIMUM_NUMBER_OF_INTERNAL_IDS; ++i) {
        if (ipList[i] == UNASSIGNED_SYSTEM_ADDRESS)
            break;
        int lowest = -1;
        for (unsigned j = i + 1; j + 1 < MAXIMUM_NUMBER_OF_INTERNAL_IDS; ++j) {
            if (ipList[j] == UNASSIGNED_SYSTEM_ADDRESS)
                break;
            if (ipList[j] < ipList[i])
                lowest = static_cast<int>(j);
        }
        if (lowest != -1)
            std::swap(ipList[i], ipList[lowest]);
    }
}

void RakPeer::DerefAllSockets()
{
    for (RakNetSocket2* socket : socketList)
        RakNetSocket2Allocator::DeallocRNS2(socket);
    socketList.clear();
}

void RakPeer::ClearBufferedCommands()
{
    std::lock_guard<SpinLock> queueGuard(bufferedCommandQueueLock);
    std::lock_guard<SpinLock> poolGuard(bufferedCommandPoolLock);
    while (!bufferedCommandQueue.IsEmpty()) {
        BufferedCommandStruct* command = bufferedCommandQueue.Pop();
        command->ReleaseTargets();
        bufferedCommandPool->Release(command);
    }
}

void RakPeer::RecycleBufferedPackets()
{
    std::lock_guard<SpinLock> queueGuard(bufferedPacketsQueueLock);
    std::lock_guard<SpinLock> freeGuard(bufferedPacketsFreePoolLock);
    while (!bufferedPacketsQueue.IsEmpty())
        bufferedPacketsFreePool.Push(bufferedPacketsQueue.Pop());
}

void RakPeer::ClearBufferedPackets()
{
    std::lock_guard<SpinLock> queueGuard(bufferedPacketsQueueLock);
    std::lock_guard<SpinLock> freeGuard(bufferedPacketsFreePoolLock);
    while (!bufferedPacketsQueue.IsEmpty())
        delete bufferedPacketsQueue.Pop();
    while (!bufferedPacketsFreePool.IsEmpty())
        delete bufferedPacketsFreePool.Pop();
    bufferedPacketsQueue.Release();
    bufferedPacketsFreePool.Release();
}

void RakPeer::ClearRemoteSystemLookup()
{
    delete[] remoteSystemLookup;
    remoteSystemLookup = nullptr;
    remoteSystemIndexPool.Clear();
}

void RakPeer::FreePacketQueue()
{
    std::lock_guard<SpinLock> guard(packetReturnLock);
    while (!packetReturnQueue.IsEmpty())
        DeallocatePacket(packetReturnQueue.Pop());
    if (packetReturnQueue.Capacity() > 32)
        packetReturnQueue.Release();
}

}  // namespace RakNet
