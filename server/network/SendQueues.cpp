/*
 * Keeps the process-wide send objects in one static, built on first use, and gives access to them
 * through small free functions. A sender takes a record from the outgoing or broadcast queue and
 * buffer memory from a ring; a flush then has the flusher submit what was queued. ReserveSendPath
 * sizes the queues and rings and binds both flushers to the pool and the sink, so it has to
 * succeed before anything is sent. The accessors do not check this and return the objects either
 * way.
 */
#include "server/network/SendQueues.h"

#include <algorithm>

#include "server/common/UsableCpus.h"

namespace server {

namespace {

// Defined in one place so that they are built in this order and torn down in
// the reverse one: the pool stops (running its last flush tasks) while the
// queues, rings and flushers those tasks use still exist.
struct SendPath {
  SendBufferRing mainRing;
  SendBufferRing syncRing;
  NetFlusher<OutgoingPacketInfo> outgoingFlusher;
  NetFlusher<BroadcastPacketInfo> broadcastFlusher;
  // Each queue is built on its flusher and the batch on the outgoing queue, so these members have
  // to stay below the ones they refer to.
  OutgoingQueue outgoing{outgoingFlusher};
  BroadcastQueue broadcast{broadcastFlusher};
  MessageBatch batch{outgoing};
  thread::Pool pool;
};

SendPath& Path() {
  static SendPath path;
  return path;
}

}  // namespace

int NormalizeQueueSizeMultiplier(int multiplier) { return multiplier < 1 || multiplier > 50 ? 5 : multiplier; }

// m is widened first so that the product is not computed in int: 50 with 1000 players gives 50 *
// 1,500,000 * 51 = 3,825,000,000, too much for a 32-bit int. The player factor steps at multiples
// of 20: 19 players give 1, 20 give 2.
std::size_t OutgoingQueueBudget(int m, int players) {
  return static_cast<std::size_t>(m) * 1'500'000 * (static_cast<std::size_t>(players) / 20 + 1);
}

// With m = 5 and 100 players this is 27,000,000 bytes, or 4,500,000 with sync compression.
std::size_t BroadcastQueueBudget(int m, int players, bool syncCompression) {
  const std::size_t f = syncCompression ? 1 : 6;
  return static_cast<std::size_t>(m) * 150'000 * f * (static_cast<std::size_t>(players) / 20 + 1);
}

std::size_t SendBufferRingSize(int m, int players) {
  return static_cast<std::size_t>(m) * 750'000 * (static_cast<std::size_t>(players) / 20 + 1);
}

bool ReserveSendPath(const SendPathSettings& s, TransportSink* sink) {
  SendPath& path = Path();
  const int m = NormalizeQueueSizeMultiplier(s.queueSizeMultiplier);
  // A negative count would turn into a huge value when the budgets convert it to std::size_t.
  const int players = s.maxPlayers < 1 ? 1 : s.maxPlayers;
  bool ok = path.outgoing.Reserve(OutgoingQueueBudget(m, players));
  // Reserve stands left of && so that it runs even after the one before it failed; ok stays false
  // all the same.
  if (s.threadedSync) ok = path.broadcast.Reserve(BroadcastQueueBudget(m, players, s.syncCompression)) && ok;
  ok = qor::ReserveSendBuffer(SendBufferRingSize(m, players), s.threadedSync) && ok;
  path.outgoing.SetForceFree(s.queueForceFree);
  path.broadcast.SetForceFree(s.queueForceFree);
  path.outgoingFlusher.Bind(&path.pool, sink, &path.mainRing);
  // Without threaded sync the sync ring is not reserved here, so the flusher gets no ring rather
  // than an empty one.
  path.broadcastFlusher.Bind(&path.pool, sink, s.threadedSync ? &path.syncRing : nullptr);
  // No more flush workers than processors the process may use: more only
  // take turns on the same cores, and a worker that lost its core in the
  // middle of a task holds up whoever waits for that task.
  path.pool.start(std::min(s.flushThreads, static_cast<int>(qor::UsableCpus())));
  return ok;
}

void SetTransportSink(TransportSink* sink) {
  Path().outgoingFlusher.SetSink(sink);
  Path().broadcastFlusher.SetSink(sink);
}

OutgoingQueue& GetOutgoingQueue() { return Path().outgoing; }
BroadcastQueue& GetBroadcastQueue() { return Path().broadcast; }
NetFlusher<OutgoingPacketInfo>& GetOutgoingFlusher() { return Path().outgoingFlusher; }
NetFlusher<BroadcastPacketInfo>& GetBroadcastFlusher() { return Path().broadcastFlusher; }
thread::Pool& GetFlushPool() { return Path().pool; }
MessageBatch& GetMessageBatch() { return Path().batch; }
SendBufferRing& GetMainSendBuffer() { return Path().mainRing; }
SendBufferRing& GetSyncSendBuffer() { return Path().syncRing; }

OutgoingPacketInfo* AllocateOutgoingPacket() { return Path().outgoing.AllocateFresh(); }
OutgoingPacketInfo* AllocateOutgoingPacketLocked() { return Path().outgoing.AllocateFreshLocked(); }
OutgoingPacketInfo* AllocateOutgoingPacketWithStream(std::shared_ptr<RakNet::BitStream> stream) {
  return Path().outgoing.Allocate(std::move(stream));
}
BroadcastPacketInfo* AllocateBroadcastPacket() { return Path().broadcast.AllocateFresh(); }
BroadcastPacketInfo* AllocateBroadcastPacketWithStream(std::shared_ptr<RakNet::BitStream> stream) {
  return Path().broadcast.Allocate(std::move(stream));
}
BroadcastPacketInfo* AllocateBroadcastPacketLocked() { return Path().broadcast.AllocateFreshLocked(); }
void UndoLastOutgoingPacket() { Path().outgoing.UndoLast(); }

void StartBatch() { Path().batch.Start(); }
void EndBatch() { Path().batch.End(); }
OutgoingPacketInfo* AllocateBatchedPacket() { return Path().batch.Allocate(); }
void CloseBatchEntry() { Path().batch.CloseEntry(); }

// The batch is built on the outgoing queue, so it is ended before that queue's range is submitted.
void FlushOutgoing() {
  Path().batch.End();
  Path().outgoingFlusher.FlushCurrentNetRange(true);
}

void FlushBroadcast() { Path().broadcastFlusher.FlushCurrentNetRange(true); }

}  // namespace server

namespace qor {

bool ReserveSendBuffer(std::size_t size, bool withSyncRing) {
  bool ok = server::GetMainSendBuffer().Reserve(size);
  if (withSyncRing) ok = server::GetSyncSendBuffer().Reserve(size) && ok;
  return ok;
}

std::uint8_t* AllocateSendBuffer(std::size_t length) { return server::GetMainSendBuffer().Allocate(length); }
std::uint8_t* AllocateSendBufferLocked(std::size_t length) {
  return server::GetMainSendBuffer().AllocateLocked(length);
}
std::uint8_t* AllocateSyncSendBuffer(std::size_t length) { return server::GetSyncSendBuffer().Allocate(length); }
std::uint8_t* AllocateSyncSendBufferLocked(std::size_t length) {
  return server::GetSyncSendBuffer().AllocateLocked(length);
}

}  // namespace qor
