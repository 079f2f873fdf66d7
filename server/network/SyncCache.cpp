/*
 * Keeps what the sync thread needs to know of each player slot and packs relayed messages into one
 * batch per receiver. The main thread prepares a slot with SetEntry and publishes it through the
 * enabled flag. Append then collects messages under the batch lock and hands a full batch to the
 * broadcast queue, and Flush sends what is left. InitializeSyncSettings must run before the first
 * Instance call, because the slot array is sized once from the stored count.
 */
#include "server/network/SyncCache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "server/CommandLine.h"
#include "server/network/SendQueues.h"
#include "server/network/VoiceBitStreamAllocator.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/PlayerPeer.h"
#include "server/world/StreamTables.h"

namespace qor {

namespace {

std::atomic<bool> g_syncCompression{false};
bool g_threadedSync = true;
std::uint16_t g_slots = 100;

VoiceBitStreamAllocator& BatchStreams() {
  static VoiceBitStreamAllocator* pool = new VoiceBitStreamAllocator();  // outlives every record
  return *pool;
}

// One message to the entry's player, on the broadcast queue (sync thread).
void SendAlone(const SyncCacheEntry& entry, const std::uint8_t* bytes, std::size_t length) {
  std::shared_ptr<RakNet::BitStream> stream = BatchStreams().AllocateBitStream();
  server::BroadcastPacketInfo* record = server::AllocateBroadcastPacketWithStream(stream);
  stream->Write(bytes, static_cast<unsigned>(length));
  stream->SetWriteOffset(static_cast<RakNet::BitSize_t>(length * 8));
  // Unreliable and sequenced: a lost batch is not sent again, and one that arrives after a newer
  // one on this channel is dropped.
  record->Set(HIGH_PRIORITY, UNRELIABLE_SEQUENCED, SyncCacheEntry::kBatchChannel, false, entry.address);
}

}  // namespace

void SyncCacheEntry::Append(std::span<const std::uint8_t> message) {
  // Pairs with the release store at the end of SetEntry: once the flag is seen set, the address
  // and capacity written before it are visible too.
  if (!enabled.load(std::memory_order_acquire)) return;
  std::lock_guard guard(batchLock);
  // A tiny MTU makes the budget negative (100 - 71 - 50 = -21). Without the clamp the cast would
  // turn it into a huge size and every message would seem to fit. The largest budget, 1492 - 71 -
  // 50 = 1371, stays below the 2007 bytes of the array.
  const std::size_t budget = static_cast<std::size_t>(std::max(Budget(), 0));
  const std::size_t needed = message.size() + 2;
  // A message that would not fit even an empty batch (its leading byte
  // counted) goes alone; otherwise an empty batch would be sent ahead of it
  // and the batch it starts would end one byte over the budget.
  if (1 + needed > budget) {
    SendAlone(*this, message.data(), message.size());
    return;
  }
  // With a budget of 1371 and the position at 1300, a message of 80 bytes needs 82 and would end
  // at 1382. The 1300 bytes go out first and the message then takes bytes 1 to 82.
  if (writePosition + needed > budget) {
    SendAlone(*this, batch, writePosition);
    writePosition = 1;
  }
  // The length prefix counts bits, low byte first: 80 bytes are 640 bits, stored as 0x80, 0x02.
  // Two bytes are enough, since longer messages have already gone alone.
  const std::uint32_t bits = static_cast<std::uint32_t>(message.size() * 8);
  batch[writePosition] = static_cast<std::uint8_t>(bits);
  batch[writePosition + 1] = static_cast<std::uint8_t>(bits >> 8);
  // An empty message may come with no buffer at all, which memcpy must not be given.
  if (!message.empty()) std::memcpy(batch + writePosition + 2, message.data(), message.size());
  writePosition += needed;
}

void SyncCacheEntry::Flush() {
  if (!enabled.load(std::memory_order_acquire)) return;
  std::lock_guard guard(batchLock);
  // Position 1 means that only the leading id byte is there.
  if (writePosition <= 1) return;
  SendAlone(*this, batch, writePosition);
  writePosition = 1;
}

SyncCache::SyncCache(std::uint16_t slots) : slots_(slots), entries_(std::make_unique<SyncCacheEntry[]>(slots)) {}

namespace {
std::atomic<SyncCache*> g_cache{nullptr};
std::once_flag g_cacheOnce;
}  // namespace

SyncCache& SyncCache::Instance() {
  // The slot count is read here once; a later change of g_slots does not resize the array.
  std::call_once(g_cacheOnce, [] { g_cache.store(new SyncCache(g_slots)); });
  return *g_cache.load();
}

bool SyncCache::Exists() { return g_cache.load() != nullptr; }

SyncCacheEntry& SyncCache::Get(std::uint16_t index) {
  SyncCache& cache = Instance();
  if (index < cache.slots_) return cache.entries_[index];
  // One spare serves all indexes out of range. It stays disabled, as SetEntry ignores those
  // indexes, so Append on it drops the message.
  static SyncCacheEntry* spare = new SyncCacheEntry();
  return *spare;
}

void SyncCache::SetEntry(std::uint16_t index, bool on, StreamRow* row, std::uint16_t mtu,
                         const RakNet::SystemAddress& address) {
  SyncCache& cache = Instance();
  if (index >= cache.slots_) return;
  SyncCacheEntry& entry = cache.entries_[index];
  // An entry that is already on keeps its open batch and accepted values, so switching compression
  // on again does not disturb connected players.
  if ((entry.enabled.load() != 0) == on) return;
  if (on) {
    {
      std::lock_guard guard(entry.batchLock);
      entry.writePosition = 1;
      entry.batchCapacity = std::min<int>(mtu, SyncCacheEntry::kCapacityCap) - SyncCacheEntry::kCapacityOverhead;
      entry.address = address;
    }
    // The values of the slot's previous player must be gone before the flag is set below.
    entry.acceptedWeapon.exchange(0);
    entry.acceptedVehicle.exchange(0xFFFF);
    entry.acceptedSeat.exchange(255);
    entry.ping.store(0);
    entry.outgoingSyncDisabled.store(0);
    if (row != nullptr) {
      std::lock_guard guard(row->lock);
      entry.streamRow.store(row);
    } else {
      entry.streamRow.store(nullptr);
    }
    {
      std::lock_guard guard(entry.voiceLock);
      entry.voiceTargets.clear();
    }
  }
  entry.enabled.store(on ? 1 : 0, std::memory_order_release);
}

void SyncCache::SetPing(std::uint16_t index, std::uint16_t ping) {
  // The range check keeps the write off the shared spare entry.
  if (index < Instance().slots_) Get(index).ping.store(ping);
}

void SyncCache::SetOutgoingSyncDisabled(std::uint16_t index, bool disabled) {
  if (index < Instance().slots_) Get(index).outgoingSyncDisabled.store(disabled ? 1 : 0);
}

void SyncCache::SetVoiceTargets(std::uint16_t index, std::span<const std::uint16_t> targets) {
  if (index >= Instance().slots_) return;
  SyncCacheEntry& entry = Get(index);
  std::lock_guard guard(entry.voiceLock);
  entry.voiceTargets.assign(targets.begin(), targets.end());
}

void SyncCache::ForgetVoiceTarget(std::uint16_t id) {
  SyncCache& cache = Instance();
  for (std::uint16_t index = 0; index < cache.slots_; ++index) {
    SyncCacheEntry& entry = cache.entries_[index];
    std::lock_guard guard(entry.voiceLock);
    // Lists hold plain ids, so a stale one would also match the next player in that slot.
    std::erase(entry.voiceTargets, id);
  }
}

void InitializeSyncSettings(bool syncCompression, bool threadedSync, std::uint16_t maxPlayers) {
  g_syncCompression.store(syncCompression);
  g_threadedSync = threadedSync;
  g_slots = maxPlayers;
}

bool IsThreadedSyncMode() { return g_threadedSync; }
bool IsSyncCompressionEnabled() { return g_syncCompression.load(std::memory_order_relaxed); }
std::uint16_t SyncSlotCount() { return g_slots; }

void SetSyncCompressionEnabled(bool on) {
  if (on == g_syncCompression.load()) return;
  // The entries are set up before the flag is stored at the end. Otherwise a relay could choose
  // batching for a receiver whose entry is still disabled, and Append would drop it.
  if (on) {
    SyncCache::Instance();
    PlayerPeer* peer = GetPlayerPeer();
    auto& players = EntityRegistry<Player>::Get();
    for (std::uint16_t id = 0; id < g_slots; ++id) {
      Player* player = players.At(id);
      if (player == nullptr) continue;
      // Without a peer an MTU of 576 is assumed, which gives a budget of 455 bytes.
      const int mtu = peer != nullptr ? peer->GetMTUSize(player->GetAddress()) : 576;
      SyncCache::SetEntry(id, true, player->GetStreamRow(), static_cast<std::uint16_t>(mtu), player->GetAddress());
      // Comes after SetEntry, which resets the ping to 0 when it enables the entry.
      SyncCache::SetPing(id, static_cast<std::uint16_t>(player->GetPing()));
    }
  }
  // Switching off keeps every entry enabled: a disabled entry would make the
  // sync thread drop the relays of everyone connected now until they
  // reconnect. Open batches still go out with the slot cycle.
  g_syncCompression.store(on);
}

std::uint32_t GetTickCountBase() {
  static const std::uint32_t base = GetMilliseconds();
  return base;
}

// Unsigned subtraction stays right when the clock wraps: base 0xFFFFFFF0 and now 0x10 give 32.
std::int32_t GetTickCount() { return static_cast<std::int32_t>(GetMilliseconds() - GetTickCountBase()); }

}  // namespace qor
