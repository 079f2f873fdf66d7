#pragma once
// The process-wide send path: the outgoing queue (main thread, and worker
// tasks under its lock), the broadcast queue (network sync thread), their
// flushers, the flush pool, the send buffer rings and the message batch, with
// the entry points every sender uses. Everything is sized once by
// ReserveSendPath before the first send.

#include <cstddef>
#include <memory>

#include "server/network/MessageBatch.h"
#include "server/network/NetFlusher.h"
#include "server/network/PacketAllocator.h"
#include "server/network/PacketInfo.h"
#include "server/network/SendBufferRing.h"
#include "server/network/ThreadPool.h"
#include "server/network/TransportSink.h"

namespace server {

using OutgoingQueue = PacketAllocator<OutgoingPacketInfo, true>;
using BroadcastQueue = PacketAllocator<BroadcastPacketInfo, true>;

struct SendPathSettings {
  int maxPlayers = 100;           // maxplayers
  int queueSizeMultiplier = 5;    // net-queue-size-multiplier, before its range rule
  bool threadedSync = true;       // broadcast queue and sync ring exist
  bool syncCompression = false;   // sync compression default
  int flushThreads = 4;           // flush pool workers (at least one is started)
  bool queueForceFree = false;    // writers stop waiting for a full queue after a while
};

// net-queue-size-multiplier outside 1..50 becomes 5.
int NormalizeQueueSizeMultiplier(int multiplier);
// Budgets in bytes; players / 20 in integer division.
std::size_t OutgoingQueueBudget(int multiplier, int maxPlayers);
std::size_t BroadcastQueueBudget(int multiplier, int maxPlayers, bool syncCompression);
std::size_t SendBufferRingSize(int multiplier, int maxPlayers);

// Sizes the queues and rings, connects the flushers to the pool, the rings and
// `sink`, and starts the flush pool. False after "Out of ram!": nothing may be
// sent then.
bool ReserveSendPath(const SendPathSettings& settings, TransportSink* sink);
// Connects the transport (the network object does once its peer exists).
void SetTransportSink(TransportSink* sink);

OutgoingQueue& GetOutgoingQueue();
BroadcastQueue& GetBroadcastQueue();
NetFlusher<OutgoingPacketInfo>& GetOutgoingFlusher();
NetFlusher<BroadcastPacketInfo>& GetBroadcastFlusher();
thread::Pool& GetFlushPool();
MessageBatch& GetMessageBatch();
SendBufferRing& GetMainSendBuffer();
SendBufferRing& GetSyncSendBuffer();

// --- entry points of the senders ---
OutgoingPacketInfo* AllocateOutgoingPacket();        // main thread
OutgoingPacketInfo* AllocateOutgoingPacketLocked();  // worker tasks
OutgoingPacketInfo* AllocateOutgoingPacketWithStream(std::shared_ptr<RakNet::BitStream> stream);
BroadcastPacketInfo* AllocateBroadcastPacket();  // network sync thread
BroadcastPacketInfo* AllocateBroadcastPacketWithStream(std::shared_ptr<RakNet::BitStream> stream);
BroadcastPacketInfo* AllocateBroadcastPacketLocked();
void UndoLastOutgoingPacket();

// Batching (main thread only).
void StartBatch();
void EndBatch();
OutgoingPacketInfo* AllocateBatchedPacket();
void CloseBatchEntry();

// End of a main-loop iteration: ends an open batch and submits the outgoing
// queue. The network sync thread submits the broadcast queue with
// FlushBroadcast. Neither waits for the flush tasks.
void FlushOutgoing();
void FlushBroadcast();

}  // namespace server

namespace qor {

// Sets up the main ring and, when asked (threaded sync mode), the sync ring
// of the same size.
bool ReserveSendBuffer(std::size_t size, bool withSyncRing);
std::uint8_t* AllocateSendBuffer(std::size_t length);        // main thread
std::uint8_t* AllocateSendBufferLocked(std::size_t length);  // worker tasks
std::uint8_t* AllocateSyncSendBuffer(std::size_t length);    // network sync thread
std::uint8_t* AllocateSyncSendBufferLocked(std::size_t length);

}  // namespace qor
