#pragma once
// The network sync thread (threaded sync mode): every pass it takes all
// received packets from the transport, pre-handles the high-rate sync
// packets (relaying them itself when the main thread's accepted state of the
// sender allows), hands the packets to the main thread as one batch, sends a
// quarter of the players' sync batches, flushes the broadcast queue and
// sleeps 1 ms. Once a few passes in a row found nothing (every slot's batch
// has been sent by then), it sleeps until the transport queues a packet. The
// main thread takes the batches with TakeHandedOverBatches.

#include <cstdint>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/common/WakeSignal.h"
#include "server/network/RelayShedding.h"
#include "server/network/SpinLock.h"

namespace qor {

struct SyncCacheEntry;

using PacketBatch = std::vector<RakNet::Packet*>;

// The batches the sync thread collected and the main thread has not taken.
class PacketHandOver {
 public:
  // Sync thread: one batch per pass; the vector's buffer moves over.
  void Append(PacketBatch&& batch);
  // Main thread: swaps the shared list with `mine` (which must be empty).
  void Exchange(std::vector<PacketBatch>& mine);
  // Main thread: sleeps until a batch is appended, the deadline passes or
  // `alsoReadable` (when 0 or more) can be read.
  void WaitForBatch(WakeSignal::Clock::time_point deadline, int alsoReadable) {
    appended_.WaitUntil(deadline, alsoReadable);
  }

 private:
  server::SpinLock lock_;
  std::vector<PacketBatch> batches_;
  WakeSignal appended_;
};

PacketHandOver& GetPacketHandOver();

// What the sync thread calls for the packets it may act on. A relay returns
// true when it relayed (or decided there is nothing to relay); without a
// relay the main thread handles the packet in full.
struct SyncRelays {
  bool (*onFoot)(RakNet::Packet& packet, SyncCacheEntry& sender) = nullptr;
  bool (*passenger)(RakNet::Packet& packet, SyncCacheEntry& sender) = nullptr;
  bool (*driver)(RakNet::Packet& packet, SyncCacheEntry& sender) = nullptr;
  bool (*tick)(RakNet::Packet& packet, std::uint32_t passTime) = nullptr;
  bool (*voice)(RakNet::Packet& packet) = nullptr;
};
// Set before the sync thread starts.
void SetSyncRelays(const SyncRelays& relays);

// The pre-handled flag for one packet (sync thread): 1 when the sync thread
// relayed or answered it, or nothing is to be relayed for it.
std::uint8_t PreHandlePacket(RakNet::Packet& packet, std::uint32_t passTime);

// The three checks, each reading the packet from its second byte on.
std::uint8_t PreHandlePlayerSync(RakNet::Packet& packet);
std::uint8_t PreHandlePassengerSync(RakNet::Packet& packet);
std::uint8_t PreHandleDriverSync(RakNet::Packet& packet);

// One slot cycle: increments the pass counter and flushes the batches of the
// slots s, s + 4, ... (s = counter mod 4) below `slots`. Returns s.
int FlushSyncSlots(std::uint16_t slots);

// How many of the senders' packets the sync thread relays while the
// transport lags (sync thread; read by the loop timing).
RelayShedding& SyncRelayShedding();

// One whole pass of the thread over `peer` (the thread's body, one turn).
// It first measures how long the relays of earlier passes have waited for
// the transport (the sync ring's oldest open fence) and sheds relays by that.
// True when it took packets.
bool RunSyncPass(RakNet::RakPeer& peer, PacketBatch& scratch);
// Passes run since the process started (wraps).
std::uint32_t SyncPassCount();

// Starts the thread (threaded sync mode only); nothing while it runs.
void LaunchNetSyncThread(RakNet::RakPeer* peer);
// Stops the thread and waits for it; nothing when it is not running.
void StopNetSyncThread();

}  // namespace qor
