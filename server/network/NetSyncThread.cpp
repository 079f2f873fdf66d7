#include "server/network/NetSyncThread.h"
#include "server/network/SyncReaders.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "raknet/BitStreamView.h"
#include "server/CommandLine.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncPacketIds.h"
#include "server/network/SyncCache.h"

namespace qor {

namespace {

SyncRelays g_relays;
std::atomic<std::int32_t> g_passCounter{0};
RelayShedding g_shedding;

// Never destroyed while running: a process that ends without Shutdown must
// not trip over a joinable thread object. Deleted once joined, so the next
// network of the process (a restart, a test) launches its own.
std::thread* g_thread = nullptr;
std::atomic<bool> g_stop{false};

// The sender's entry when it may be relayed from, else null.
SyncCacheEntry* RelayableSender(const RakNet::Packet& packet) {
  SyncCacheEntry& entry = SyncCache::Get(packet.guid.systemIndex);
  if (!entry.enabled.load(std::memory_order_acquire) || entry.outgoingSyncDisabled.load(std::memory_order_relaxed))
    return nullptr;
  return &entry;
}

std::uint8_t Relay(bool (*relay)(RakNet::Packet&, SyncCacheEntry&), RakNet::Packet& packet, SyncCacheEntry& sender) {
  return relay != nullptr && relay(packet, sender) ? 1 : 0;
}

// Passes in a row without packets before the thread sleeps until one comes:
// by then the slot cycle has sent every batch the last packets filled.
constexpr int kQuietPassesBeforeSleep = 4;
// An idle sync thread has no timer of its own; it still looks round now and
// then in case a notice was never given (a transport without one).
constexpr auto kIdleCheck = std::chrono::seconds(1);

WakeSignal& PacketsQueued() {
  static WakeSignal* signal = new WakeSignal();  // the transport may still call in at exit
  return *signal;
}

void NoticePacket(void*) { PacketsQueued().Notify(); }

void SleepOneMillisecond() {
  timespec left{0, 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

void PacketHandOver::Append(PacketBatch&& batch) {
  {
    std::lock_guard guard(lock_);
    batches_.push_back(std::move(batch));
  }
  appended_.Notify();
}

void PacketHandOver::Exchange(std::vector<PacketBatch>& mine) {
  std::lock_guard guard(lock_);
  batches_.swap(mine);
}

PacketHandOver& GetPacketHandOver() {
  static PacketHandOver* handOver = new PacketHandOver();  // the sync thread may still use it at exit
  return *handOver;
}

void SetSyncRelays(const SyncRelays& relays) { g_relays = relays; }

std::uint8_t PreHandlePlayerSync(RakNet::Packet& packet) {
  SyncCacheEntry* sender = RelayableSender(packet);
  if (sender == nullptr) return 1;
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t flags = 0;
  in.Read(flags);
  if (flags & 0x0004) {
    if (flags & 0x0001) in.IgnoreBytes(12);
    if (flags & 0x0002) in.IgnoreBytes(4);
    std::uint32_t weapon = 0;
    std::uint16_t ammo = 0;
    in.Read(weapon);
    in.Read(ammo);
    // A new weapon: the main thread applies the change and relays.
    if (weapon != sender->acceptedWeapon.load(std::memory_order_relaxed)) return 0;
  }
  return Relay(g_relays.onFoot, packet, *sender);
}

std::uint8_t PreHandlePassengerSync(RakNet::Packet& packet) {
  SyncCacheEntry* sender = RelayableSender(packet);
  if (sender == nullptr) return 1;
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t vehicle = 0;
  std::uint8_t seat = 0;
  std::uint8_t extra = 0;
  std::uint16_t flags = 0;
  std::uint32_t weapon = 0;
  std::uint16_t ammo = 0;
  in.Read(vehicle);
  in.Read(seat);
  in.Read(extra);
  in.Read(flags);
  if (flags & 0x0004) {
    in.Read(weapon);
    in.Read(ammo);
  }
  if (vehicle != sender->acceptedVehicle.load(std::memory_order_relaxed) ||
      seat != sender->acceptedSeat.load(std::memory_order_relaxed))
    return 0;
  if ((flags & 0x0004) && weapon != sender->acceptedWeapon.load(std::memory_order_relaxed)) return 0;
  return Relay(g_relays.passenger, packet, *sender);
}

std::uint8_t PreHandleDriverSync(RakNet::Packet& packet) {
  SyncCacheEntry* sender = RelayableSender(packet);
  if (sender == nullptr) return 1;
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t vehicle = 0;
  std::uint16_t flags = 0;
  in.Read(vehicle);
  in.Read(flags);
  if (vehicle != sender->acceptedVehicle.load(std::memory_order_relaxed) ||
      sender->acceptedSeat.load(std::memory_order_relaxed) != 0)
    return 0;
  return Relay(g_relays.driver, packet, *sender);
}

std::uint8_t PreHandlePacket(RakNet::Packet& packet, std::uint32_t passTime) {
  if (packet.length == 0 || packet.data == nullptr) return 0;
  switch (packet.data[0]) {
    case ID_PLAYER_SYNC:
      return PreHandlePlayerSync(packet);
    case ID_TICK_SYNC:
      return g_relays.tick != nullptr && g_relays.tick(packet, passTime) ? 1 : 0;
    case ID_PASSENGER_SYNC:
      return PreHandlePassengerSync(packet);
    case ID_VEHICLE_SYNC:
      return PreHandleDriverSync(packet);
    case ID_VOICE_DATA:
      return g_relays.voice != nullptr && g_relays.voice(packet) ? 1 : 0;
    default:
      return 0;
  }
}

int FlushSyncSlots(std::uint16_t slots) {
  const int s = (g_passCounter.fetch_add(1, std::memory_order_relaxed) + 1) % 4;
  for (unsigned index = static_cast<unsigned>(s); index < slots; index += 4)
    SyncCache::Get(static_cast<std::uint16_t>(index)).Flush();
  return s;
}

RelayShedding& SyncRelayShedding() { return g_shedding; }

bool RunSyncPass(RakNet::RakPeer& peer, PacketBatch& scratch) {
  server::SendBufferRing& ring = server::GetSyncSendBuffer();
  if (ring.IsReserved()) {
    const auto now = RelayShedding::Clock::now();
    g_shedding.Update(ring.OldestOpenFor(now), now);
  }
  peer.ReceiveAll(scratch);
  const bool received = !scratch.empty();
  if (received) {
    const std::uint32_t passTime = GetMilliseconds();
    for (RakNet::Packet* packet : scratch) packet->preHandled = PreHandlePacket(*packet, passTime);
    GetPacketHandOver().Append(std::move(scratch));
    scratch = PacketBatch();
  }
  FlushSyncSlots(SyncSlotCount());
  server::FlushBroadcast();
  return received;
}

std::uint32_t SyncPassCount() { return static_cast<std::uint32_t>(g_passCounter.load(std::memory_order_relaxed)); }

void LaunchNetSyncThread(RakNet::RakPeer* peer) {
  if (!IsThreadedSyncMode() || peer == nullptr || g_thread != nullptr) return;
  SyncCache::Instance();
  g_stop.store(false);
  peer->SetPacketNotice(&NoticePacket, nullptr);
  g_thread = new std::thread([peer] {
    PacketBatch scratch;
    int quietPasses = 0;
    while (!g_stop.load(std::memory_order_acquire)) {
      quietPasses = RunSyncPass(*peer, scratch) ? 0 : quietPasses + 1;
      if (quietPasses < kQuietPassesBeforeSleep) {
        SleepOneMillisecond();
      } else {
        PacketsQueued().WaitUntil(WakeSignal::Clock::now() + kIdleCheck);
      }
    }
  });
}

void StopNetSyncThread() {
  if (g_thread == nullptr) return;
  g_stop.store(true, std::memory_order_release);
  PacketsQueued().Notify();
  g_thread->join();
  delete g_thread;
  g_thread = nullptr;
}

}  // namespace qor
