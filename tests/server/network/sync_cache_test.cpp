// The sync cache as a player receives what the sync thread relays to him:
// batch packets (135) of at most the budget, a message too big for a batch
// alone on channel 10, the slot cycle that sends a quarter of the batches per
// pass, and the three checks that decide which sync packets the sync thread
// may relay itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "RecordingSink.h"
#include "server/network/NetSyncThread.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncPacketIds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nettest::Sent;

constexpr std::uint16_t kSlots = 16;
// MTU 576: capacity 576 - 71 = 505, budget 505 - 50 = 455 bytes.
constexpr std::uint16_t kMtu = 576;
constexpr std::size_t kBudget = 455;

RakNet::SystemAddress AddressOf(std::uint16_t slot) {
  return RakNet::SystemAddress("127.0.0.1", static_cast<std::uint16_t>(30000 + slot));
}

// The process-wide send path with a recording transport, sync compression on.
class SyncPath {
 public:
  static SyncPath& Get() {
    static SyncPath* path = new SyncPath();
    return *path;
  }

  // A freshly set-up entry for the slot.
  qor::SyncCacheEntry& Entry(std::uint16_t slot, std::uint16_t mtu = kMtu) {
    qor::SyncCache::SetEntry(slot, false, nullptr, 0, {});
    qor::SyncCache::SetEntry(slot, true, nullptr, mtu, AddressOf(slot));
    return qor::SyncCache::Get(slot);
  }

  // Everything the broadcast queue holds, as the transport receives it.
  std::vector<Sent> Flush() {
    const std::size_t before = sink_.Count();
    server::BroadcastQueue& queue = server::GetBroadcastQueue();
    const std::size_t held = queue.HeldCount();
    server::FlushBroadcast();
    EXPECT_TRUE(sink_.WaitForCommands(before + held));
    std::vector<Sent> sends;
    for (Sent& s : sink_.SentCopy())
      if (s.IsSend()) sends.push_back(std::move(s));
    sink_.Clear();
    return sends;
  }

 private:
  SyncPath() {
    qor::InitializeSyncSettings(true, true, kSlots);
    server::SendPathSettings settings;
    settings.maxPlayers = kSlots;
    settings.queueSizeMultiplier = 1;
    settings.threadedSync = true;
    settings.syncCompression = true;
    settings.flushThreads = 1;
    EXPECT_TRUE(server::ReserveSendPath(settings, &sink_));
  }

  nettest::RecordingSink sink_;
};

// A relayed message: the game message byte, then `fill`, `fill + 1`, ...
Bytes Message(std::size_t length, std::uint8_t fill) {
  Bytes m(length);
  for (std::size_t i = 0; i < length; ++i) m[i] = static_cast<std::uint8_t>(fill + i);
  if (length > 0) m[0] = 0xD2;
  return m;
}

void ExpectSyncDelivery(const Sent& s, std::uint16_t slot) {
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, UNRELIABLE_SEQUENCED);
  EXPECT_EQ(s.channel, qor::SyncCacheEntry::kBatchChannel);
  EXPECT_FALSE(s.broadcast);
  EXPECT_TRUE(s.address == AddressOf(slot));
  EXPECT_EQ(s.guid, RakNet::UNASSIGNED_RAKNET_GUID.g);
  EXPECT_TRUE(s.targets.empty());
  EXPECT_EQ(s.bits, s.bytes.size() * 8);
}

// The messages a batch packet carries, in order; empty when it is malformed.
std::vector<Bytes> Unbatch(const Bytes& batch) {
  std::vector<Bytes> out;
  std::size_t at = 1;
  while (at < batch.size()) {
    if (at + 2 > batch.size()) return {};
    const std::size_t bits = batch[at] | batch[at + 1] << 8;
    at += 2;
    if (bits % 8 != 0 || at + bits / 8 > batch.size()) return {};
    out.emplace_back(batch.begin() + static_cast<std::ptrdiff_t>(at),
                     batch.begin() + static_cast<std::ptrdiff_t>(at + bits / 8));
    at += bits / 8;
  }
  return out;
}

TEST(SyncCache, AMessageOverTheBudgetGoesAloneOnChannelTenAndTheBatchStaysOpen) {
  SyncPath& path = SyncPath::Get();
  qor::SyncCacheEntry& entry = path.Entry(3);
  const Bytes small = Message(10, 1);
  const Bytes big = Message(kBudget - 2, 7);  // with its length it would fill the budget exactly
  entry.Append(small);
  entry.Append(big);
  std::vector<Sent> sent = path.Flush();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, big);  // as it is, no batch around it
  ExpectSyncDelivery(sent[0], 3);

  entry.Flush();
  sent = path.Flush();
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected{qor::ID_MULTI_PACKET, 80, 0};
  expected.insert(expected.end(), small.begin(), small.end());
  EXPECT_EQ(sent[0].bytes, expected);
  ExpectSyncDelivery(sent[0], 3);

  // Nothing open: a flush sends nothing.
  entry.Flush();
  EXPECT_TRUE(path.Flush().empty());
}

TEST(SyncCache, NoBatchIsLongerThanTheBudgetAndEveryMessageArrivesOnce) {
  SyncPath& path = SyncPath::Get();
  // Lengths around the edges: a message that fills an empty batch exactly
  // (1 + 2 + 452 = 455), one byte more (goes alone), tiny ones that fill a
  // batch, and a large one after a nearly full batch.
  const std::size_t lengths[] = {452, 453, 1, 1, 0, 200, 249, 250, 3, 452, 100, 454, 60, 60, 60, 60, 60, 60, 60, 5};
  qor::SyncCacheEntry& entry = path.Entry(6);
  std::vector<Bytes> appended;
  std::uint8_t fill = 0;
  for (std::size_t length : lengths) {
    appended.push_back(Message(length, fill += 17));
    entry.Append(appended.back());
  }
  entry.Flush();
  std::vector<Bytes> received;
  for (const Sent& s : path.Flush()) {
    ExpectSyncDelivery(s, 6);
    if (s.bytes.size() <= kBudget && !s.bytes.empty() && s.bytes[0] == qor::ID_MULTI_PACKET) {
      const std::vector<Bytes> inside = Unbatch(s.bytes);
      EXPECT_FALSE(inside.empty()) << "a batch packet without a message";
      received.insert(received.end(), inside.begin(), inside.end());
    } else {
      // Only a message that does not fit an empty batch goes alone.
      EXPECT_GT(1 + s.bytes.size() + 2, kBudget) << "a batch or lone message of " << s.bytes.size() << " bytes";
      received.push_back(s.bytes);
    }
  }
  // A lone message leaves before the batch that is open then, so compare
  // what arrived, not the order.
  std::vector<Bytes> expectedSorted = appended, receivedSorted = received;
  std::sort(expectedSorted.begin(), expectedSorted.end());
  std::sort(receivedSorted.begin(), receivedSorted.end());
  EXPECT_EQ(receivedSorted, expectedSorted);
}

TEST(SyncCache, ADisabledEntryKeepsAndSendsNothing) {
  SyncPath& path = SyncPath::Get();
  qor::SyncCacheEntry& entry = path.Entry(7);
  qor::SyncCache::SetEntry(7, false, nullptr, 0, {});
  entry.Append(Message(10, 0));
  entry.Append(Message(kBudget, 0));
  entry.Flush();
  EXPECT_TRUE(path.Flush().empty());
  // The spare entry above the limit is never enabled.
  qor::SyncCache::SetEntry(kSlots, true, nullptr, kMtu, AddressOf(kSlots));
  EXPECT_EQ(qor::SyncCache::Get(kSlots).enabled.load(), 0);
}

TEST(SyncCache, ThePassesFlushSlotsOneFiveNineFirstThenEachQuarterInTurn) {
  SyncPath& path = SyncPath::Get();
  for (std::uint16_t slot = 0; slot < kSlots; ++slot) path.Entry(slot).Append(Message(4, static_cast<std::uint8_t>(slot)));
  const std::vector<std::vector<std::uint16_t>> passes = {{1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}, {0, 4, 8, 12}};
  const int firsts[] = {1, 2, 3, 0};
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    EXPECT_EQ(qor::FlushSyncSlots(kSlots), firsts[pass]);
    std::vector<std::uint16_t> flushed;
    for (const Sent& s : path.Flush()) flushed.push_back(static_cast<std::uint16_t>(s.address.GetPort() - 30000));
    std::sort(flushed.begin(), flushed.end());
    EXPECT_EQ(flushed, passes[pass]) << "pass " << pass + 1;
  }
}

// ---- the pre-handling checks ----

std::vector<int> g_relayed;  // which relay was called: 138, 142 or 144

bool RecordOnFoot(RakNet::Packet&, qor::SyncCacheEntry&) {
  g_relayed.push_back(138);
  return true;
}
bool RecordPassenger(RakNet::Packet&, qor::SyncCacheEntry&) {
  g_relayed.push_back(142);
  return true;
}
bool RecordDriver(RakNet::Packet&, qor::SyncCacheEntry&) {
  g_relayed.push_back(144);
  return true;
}

void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& b, std::uint32_t v) {
  PutU16(b, static_cast<std::uint16_t>(v));
  PutU16(b, static_cast<std::uint16_t>(v >> 16));
}

Bytes OnFoot(std::uint16_t flags, std::uint32_t weapon) {
  Bytes b{qor::ID_PLAYER_SYNC};
  PutU16(b, flags);
  if (flags & 0x0001) b.insert(b.end(), 12, 0xEE);
  if (flags & 0x0002) b.insert(b.end(), 4, 0xDD);
  if (flags & 0x0004) {
    PutU32(b, weapon);
    PutU16(b, 30);
  }
  return b;
}
Bytes Passenger(std::uint16_t vehicle, std::uint8_t seat, std::uint16_t flags, std::uint32_t weapon) {
  Bytes b{qor::ID_PASSENGER_SYNC};
  PutU16(b, vehicle);
  b.push_back(seat);
  b.push_back(0x55);
  PutU16(b, flags);
  if (flags & 0x0004) {
    PutU32(b, weapon);
    PutU16(b, 30);
  }
  return b;
}
Bytes Driver(std::uint16_t vehicle) {
  Bytes b{qor::ID_VEHICLE_SYNC};
  PutU16(b, vehicle);
  PutU16(b, 0x0007);
  return b;
}

struct Accepted {
  std::uint32_t weapon;
  std::uint16_t vehicle;
  std::uint8_t seat;
};

struct CheckCase {
  const char* name;
  Bytes packet;
  Accepted accepted;
  std::uint8_t flag;
  int relay;  // the relay called, 0 for none
};

TEST(SyncCache, ThePreHandlingChecksRelayOnlyWhatTheMainThreadAccepted) {
  SyncPath::Get();
  qor::SetSyncRelays({&RecordOnFoot, &RecordPassenger, &RecordDriver, nullptr, nullptr});
  constexpr std::uint32_t kWeapon = 0xA2719263;
  const Accepted onFoot{kWeapon, 0xFFFF, 255};
  const Accepted inSeat2{kWeapon, 40, 2};
  const Accepted driving{kWeapon, 40, 0};
  const CheckCase cases[] = {
      {"on foot without a weapon", OnFoot(0x0000, 0), onFoot, 1, 138},
      {"on foot, same weapon", OnFoot(0x0004, kWeapon), onFoot, 1, 138},
      {"on foot, same weapon after position and heading", OnFoot(0x0007, kWeapon), onFoot, 1, 138},
      {"on foot, new weapon", OnFoot(0x0004, 0x1B06D571), onFoot, 0, 0},
      {"on foot, new weapon after position and heading", OnFoot(0x0007, 0x1B06D571), onFoot, 0, 0},
      {"passenger, accepted vehicle and seat", Passenger(40, 2, 0, 0), inSeat2, 1, 142},
      {"passenger, same weapon", Passenger(40, 2, 0x0004, kWeapon), inSeat2, 1, 142},
      {"passenger, new weapon", Passenger(40, 2, 0x0004, 0x1B06D571), inSeat2, 0, 0},
      {"passenger, other seat", Passenger(40, 3, 0, 0), inSeat2, 0, 0},
      {"passenger, other vehicle", Passenger(41, 2, 0, 0), inSeat2, 0, 0},
      {"passenger, not accepted in a vehicle", Passenger(0xFFFF, 2, 0, 0), onFoot, 0, 0},
      {"driver of the accepted vehicle", Driver(40), driving, 1, 144},
      {"driver, accepted in another seat", Driver(40), inSeat2, 0, 0},
      {"driver, other vehicle", Driver(41), driving, 0, 0},
      {"driver, on foot", Driver(0xFFFF), onFoot, 0, 0},
      {"tick without its answer", Bytes{qor::ID_TICK_SYNC, 1, 2, 3, 4}, onFoot, 0, 0},
      {"another packet", Bytes{200, 1}, onFoot, 0, 0},
  };
  constexpr std::uint16_t kSlot = 9;
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    qor::SyncCacheEntry& entry = SyncPath::Get().Entry(kSlot);
    entry.acceptedWeapon.exchange(c.accepted.weapon);
    entry.acceptedVehicle.exchange(c.accepted.vehicle);
    entry.acceptedSeat.exchange(c.accepted.seat);
    Bytes bytes = c.packet;
    RakNet::Packet packet{};
    packet.data = bytes.data();
    packet.length = static_cast<unsigned>(bytes.size());
    packet.guid.systemIndex = kSlot;
    g_relayed.clear();
    EXPECT_EQ(qor::PreHandlePacket(packet, 0), c.flag);
    EXPECT_EQ(g_relayed, c.relay != 0 ? std::vector<int>{c.relay} : std::vector<int>{});

    // A sender the sync thread must not relay from: handled, never relayed.
    const bool relayable = bytes[0] == qor::ID_PLAYER_SYNC || bytes[0] == qor::ID_PASSENGER_SYNC ||
                           bytes[0] == qor::ID_VEHICLE_SYNC;
    if (!relayable) continue;
    g_relayed.clear();
    qor::SyncCache::SetOutgoingSyncDisabled(kSlot, true);
    EXPECT_EQ(qor::PreHandlePacket(packet, 0), 1) << "outgoing sync disabled";
    qor::SyncCache::SetEntry(kSlot, false, nullptr, 0, {});
    EXPECT_EQ(qor::PreHandlePacket(packet, 0), 1) << "entry not enabled";
    EXPECT_TRUE(g_relayed.empty());
  }

  // Until the relays exist the main thread relays everything it may.
  qor::SetSyncRelays({});
  for (const Bytes& bytes : {OnFoot(0, 0), Passenger(40, 2, 0, 0), Driver(40)}) {
    qor::SyncCacheEntry& entry = SyncPath::Get().Entry(kSlot);
    entry.acceptedVehicle.exchange(40);
    entry.acceptedSeat.exchange(bytes[0] == qor::ID_VEHICLE_SYNC ? 0 : 2);
    Bytes copy = bytes;
    RakNet::Packet packet{};
    packet.data = copy.data();
    packet.length = static_cast<unsigned>(copy.size());
    packet.guid.systemIndex = kSlot;
    EXPECT_EQ(qor::PreHandlePacket(packet, 0), 0) << int{bytes[0]};
  }
}

}  // namespace
