#pragma once
// What the network sync thread knows of each player slot: the main thread's
// last accepted vehicle, seat and weapon of the player (so the sync thread can
// relay his next sync packets itself), his ping and address, his stream row,
// his voice targets and his outgoing sync batch. With sync compression on, the
// sync thread's relays to a player are packed into batch messages (135) of at
// most the entry's budget and sent every fourth pass.
//
// Entries are set up by the player's constructor and cleared by his
// destructor (main thread); the batch is appended to and flushed by the sync
// thread. Each list has its own spin lock; no two are held at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "raknet/RakNetTypes.h"
#include "server/network/SpinLock.h"

namespace qor {

struct StreamRow;

struct SyncCacheEntry {
  static constexpr std::size_t kBatchBytes = 2007;
  static constexpr std::uint8_t kBatchId = 135;  // ID_MULTI_PACKET
  static constexpr int kCapacityCap = 1492;
  static constexpr int kCapacityOverhead = 71;
  static constexpr int kBudgetReserve = 50;
  static constexpr std::uint8_t kBatchChannel = 10;

  SyncCacheEntry() { batch[0] = kBatchId; }
  SyncCacheEntry(const SyncCacheEntry&) = delete;
  SyncCacheEntry& operator=(const SyncCacheEntry&) = delete;

  std::atomic<std::uint8_t> enabled{0};
  std::atomic<std::uint8_t> outgoingSyncDisabled{0};
  server::SpinLock batchLock;
  std::uint8_t batch[kBatchBytes] = {};
  std::size_t writePosition = 1;  // next free byte of batch
  int batchCapacity = kCapacityCap - kCapacityOverhead;
  RakNet::SystemAddress address;
  std::atomic<std::uint32_t> acceptedWeapon{0};
  std::atomic<std::uint16_t> acceptedVehicle{0xFFFF};
  std::atomic<std::uint8_t> acceptedSeat{255};
  std::atomic<std::uint16_t> ping{0};
  std::atomic<StreamRow*> streamRow{nullptr};
  std::vector<std::uint16_t> voiceTargets;
  server::SpinLock voiceLock;
  // The sender's packets the sync thread could relay so far (sync thread
  // only): relay shedding keeps every n-th of them.
  std::uint32_t relaysOffered = 0;

  // Adds one relayed message to the batch; a message over the budget goes
  // alone, a batch that would overflow goes first. Sync thread.
  void Append(std::span<const std::uint8_t> message);
  // Sends the batch when it holds a message. Sync thread.
  void Flush();

  int Budget() const { return batchCapacity - kBudgetReserve; }
};

class SyncCache {
 public:
  // The cache of `maxPlayers` slots; created by the first call.
  static SyncCache& Instance();
  static bool Exists();

  // The slot's entry, or the (disabled) spare entry at or above the limit.
  static SyncCacheEntry& Get(std::uint16_t index);
  // Sets an entry up (enabled) or marks it unused. Ignored at or above the
  // limit and when `enabled` does not change.
  static void SetEntry(std::uint16_t index, bool enabled, StreamRow* row, std::uint16_t mtu,
                       const RakNet::SystemAddress& address);
  static void SetPing(std::uint16_t index, std::uint16_t ping);
  static void SetOutgoingSyncDisabled(std::uint16_t index, bool disabled);
  // The main thread's copy of a player's voice targets (under the voice lock).
  static void SetVoiceTargets(std::uint16_t index, std::span<const std::uint16_t> targets);
  // A player left: no entry keeps him as a voice target.
  static void ForgetVoiceTarget(std::uint16_t id);

  std::uint16_t Slots() const { return slots_; }

 private:
  explicit SyncCache(std::uint16_t slots);

  std::uint16_t slots_;
  std::unique_ptr<SyncCacheEntry[]> entries_;
};

// Network start-up stores the switches and the slot count once.
void InitializeSyncSettings(bool syncCompression, bool threadedSync, std::uint16_t maxPlayers);
bool IsThreadedSyncMode();
bool IsSyncCompressionEnabled();
std::uint16_t SyncSlotCount();

// The script switch of sync compression. Switching on sets up the entry of
// every connected player; switching off leaves the entries as they are (the
// open batches go out with the next slot cycle and relaying goes on).
void SetSyncCompressionEnabled(bool on);

// Milliseconds since the first use of the tick count (32-bit arithmetic).
std::int32_t GetTickCount();
std::uint32_t GetTickCountBase();

}  // namespace qor
