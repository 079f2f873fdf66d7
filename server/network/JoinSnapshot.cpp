#include "server/network/JoinSnapshot.h"

#include <cryptopp/osrng.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/RakMemoryOverride.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/network/Executor.h"
#include "server/network/JoinQueue.h"
#include "server/network/SendQueues.h"
#include "server/network/ThreadPool.h"
#include "server/resources/ResourceTransfer.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/Marker.h"
#include "server/world/Object.h"
#include "server/world/Ped.h"
#include "server/world/Pickup.h"
#include "server/world/Player.h"
#include "server/world/RecipientList.h"
#include "server/world/TextLabel.h"
#include "server/world/Vehicle.h"
#include "server/world/World.h"

namespace qor {

namespace {

constexpr std::size_t kParts = 1 + kJoinSnapshotKinds;
constexpr std::size_t kDigestBytes = sizeof(std::uint64_t) * kJoinSnapshotKinds;
// Wait id the scheduler watchdog reports for the parts.
constexpr std::uint64_t kJoinSnapshotWaitId = 2;
constexpr std::uint8_t kFirstCycle = 1;  // advanced before use: the first cycle is 2
constexpr std::uint8_t kHeaderMark = 1;
constexpr std::uint8_t kMainDownloadServer = 1;
constexpr std::uint8_t kSecondaryDownloadServer = 2;

// Message id of each part, in the order of the parts (and of the blob and
// the digests).
constexpr std::array<GameMessageId, kParts> kPartIds = {
    GameMessageId::JoinSnapshotHeader, GameMessageId::PlayersSnapshot,     GameMessageId::VehiclesSnapshot,
    GameMessageId::ObjectsSnapshot,    GameMessageId::PickupsSnapshot,     GameMessageId::BlipsSnapshot,
    GameMessageId::CheckpointsSnapshot, GameMessageId::MarkersSnapshot,    GameMessageId::ColshapesSnapshot,
    GameMessageId::TextLabelsSnapshot, GameMessageId::PedsSnapshot,        GameMessageId::DummyEntitiesSnapshot,
};

using Key = std::array<std::uint8_t, kJoinSnapshotKeyBytes>;

void FreePart(SnapshotPart& part) {
  if (part.bytes != nullptr) rakFree_Ex(part.bytes, __FILE__, __LINE__);
  part = {};
}

// The players of each cycle whose blob the download service still holds, by
// cycle number. A client fetches its blob before it reports ready, so a blob
// is needed until each of its players has reported ready or left; kept
// longer, it would stay until its number comes round again 255 cycles later,
// and a busy server would hold 255 snapshots of its world.
struct ServedBlobs {
  std::array<std::vector<AsyncHandlers::PlayerEntry>, 255> players;
  std::vector<std::uint8_t> open;  // the cycle numbers with a blob held
};

// Process-wide state of the cycles, made on the first cycle. The main thread
// owns it; the part tasks read the cycle number, key and settings and each
// writes only its own stream and part.
struct Cycles {
  Cycles() : random(std::make_unique<CryptoPP::AutoSeededRandomPool>()) {
    if (const ServerConfig* config = GetServerConfig()) {
      port = config->GetPort();
      secondaryServer = config->GetBool(config->GetDocument(), config_key::kEnableSecondaryHttpServer, false);
      maxPacketLoss = config->GetMaxPacketLoss();
      maxPing = config->GetMaxPing();
      minFps = config->GetMinFps();
    }
  }

  std::uint8_t cycle = kFirstCycle;
  Key key{};
  std::unique_ptr<CryptoPP::AutoSeededRandomPool> random;
  std::array<RakNet::BitStream, kParts> streams;
  std::array<SnapshotPart, kParts> parts{};
  std::array<std::uint64_t, kJoinSnapshotKinds> digests{};
  std::uint16_t port = 22005;
  bool secondaryServer = false;
  float maxPacketLoss = 30.0f;
  std::uint16_t maxPing = 350;
  std::uint16_t minFps = 30;
  ServedBlobs served;
};

Cycles& TheCycles() {
  static Cycles cycles;
  return cycles;
}

// One worker: blobs are packed one after another, in cycle order.
thread::Pool& PackingPool() {
  static thread::Pool* pool = [] {
    auto* p = new thread::Pool();
    p->start(1);
    return p;
  }();
  return *pool;
}

// A cycle the packing task is done with, waiting for the main thread.
struct PackedCycle {
  SnapshotPart header;
  std::vector<AsyncHandlers::PlayerEntry> players;
  bool stored = false;
  std::uint8_t cycle = 0;
};

struct HandOver {
  std::mutex lock;
  std::vector<PackedCycle> cycles;
  std::atomic<bool> pending{false};
};

HandOver& TheHandOver() {
  static HandOver* handOver = new HandOver();
  return *handOver;
}

// --- part writers (flush-pool workers) ---

template <class T, class Write>
void WriteRecords(RakNet::BitStream& out, Write&& write) {
  const EntityRegistry<T>& registry = EntityRegistry<T>::Get();
  out.Write(registry.Count());
  registry.ForEach([&](T* entity) { write(*entity, out); });
}

template <class T>
void WriteSnapshots(RakNet::BitStream& out) {
  WriteRecords<T>(out, [](T& entity, RakNet::BitStream& stream) { entity.WriteSnapshot(stream); });
}

// The server keeps nothing for the two values around the amount.
void WritePickup(Pickup& pickup, RakNet::BitStream& out) {
  out.Write(pickup.GetId());
  out.Write(pickup.GetDimension());
  out.Write(pickup.GetModel());
  for (const _vector3<float>& v : {pickup.GetPosition(), pickup.GetRotation()}) {
    out.Write(v.x);
    out.Write(v.y);
    out.Write(v.z);
  }
  out.Write(std::uint32_t{0});
  out.Write(pickup.GetAmount());
  out.Write(std::uint32_t{0});
  pickup.WriteVariables(out);
}

void WriteHeader(RakNet::BitStream& out, const Cycles& c) {
  GetWorld().WriteSnapshot(out);
  out.Write(c.maxPacketLoss);
  out.Write(c.maxPing);
  out.Write(c.minFps);
  out.Write(kHeaderMark);
  if (c.secondaryServer) {
    out.Write(kSecondaryDownloadServer);
    out.Write(static_cast<std::uint16_t>(c.port - 1));
  } else {
    out.Write(kMainDownloadServer);
  }
  out.AlignWriteToByteBoundary();
  out.Write(c.key.data(), static_cast<unsigned>(c.key.size()));
  // Room for the digests, filled in once every part is done.
  static constexpr std::array<std::uint8_t, kDigestBytes> kNoDigests{};
  out.Write(kNoDigests.data(), static_cast<unsigned>(kNoDigests.size()));
}

void WriteBody(std::size_t index, RakNet::BitStream& out, const Cycles& c) {
  switch (index) {
    case 0: WriteHeader(out, c); break;
    case 1: WriteSnapshots<Player>(out); break;
    case 2: WriteSnapshots<Vehicle>(out); break;
    case 3: WriteSnapshots<Object>(out); break;
    case 4: WriteRecords<Pickup>(out, &WritePickup); break;
    case 5: WriteSnapshots<Blip>(out); break;
    case 6: WriteSnapshots<Checkpoint>(out); break;
    case 7: WriteSnapshots<Marker>(out); break;
    case 8: WriteSnapshots<Colshape>(out); break;
    case 9: WriteSnapshots<TextLabel>(out); break;
    case 10: WriteSnapshots<Ped>(out); break;
    case 11: WriteSnapshots<DummyEntity>(out); break;
  }
}

void WritePart(std::size_t index, Cycles& c) {
  RakNet::BitStream& out = c.streams[index];
  out.Reset();
  out.WriteGameMessageHeader(kPartIds[index]);
  out.Write(c.cycle);
  WriteBody(index, out, c);

  const std::uint32_t length = out.GetNumberOfBytesUsed();
  auto* copy = static_cast<std::uint8_t*>(rakMalloc_Ex(length, __FILE__, __LINE__));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, out.GetData(), length);
  // The bits after the last field up to the byte's end are zero (a reused
  // stream may hold older bits there).
  if (const unsigned used = out.GetNumberOfBitsUsed() % 8; used != 0)
    copy[length - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
  c.parts[index] = {copy, length};
  if (index > 0) c.digests[index - 1] = XXH64(copy, length, 0);
}

// --- main thread ---

// Takes the still-registered waiting players out of the registry for the
// parts and puts them back, in waiting-list order at the end of the
// enumeration, when it goes (after the executor has waited for the parts).
class WaitingPlayersOut {
 public:
  explicit WaitingPlayersOut(const std::vector<AsyncHandlers::PlayerEntry>& waiting) {
    EntityRegistry<Player>& registry = EntityRegistry<Player>::Get();
    for (const AsyncHandlers::PlayerEntry& entry : waiting)
      if (registry.At(entry.id) == entry.player && registry.TakeOut(entry.player)) out_.push_back(entry.player);
  }
  ~WaitingPlayersOut() {
    for (Player* player : out_) EntityRegistry<Player>::Get().PutBack(player);
  }
  WaitingPlayersOut(const WaitingPlayersOut&) = delete;
  WaitingPlayersOut& operator=(const WaitingPlayersOut&) = delete;

 private:
  std::vector<Player*> out_;
};

bool StillThere(const AsyncHandlers::PlayerEntry& entry) {
  return entry.player != nullptr && EntityRegistry<Player>::Get().At(entry.id) == entry.player;
}

void Pack(std::uint8_t cycle, std::array<SnapshotPart, kJoinSnapshotKinds> kinds, Key key, PackedCycle packed) {
  HandshakeBlob blob = PackHandshakeBlob(kinds, key);
  for (SnapshotPart& part : kinds) FreePart(part);
  if (blob.bytes != nullptr) {
    try {
      server::ResourceTransfer::GetInstance()->SetHandshake(cycle, blob.bytes, blob.length);
      packed.stored = true;
    } catch (const std::exception&) {
      std::free(blob.bytes);
    }
  }
  HandOver& handOver = TheHandOver();
  std::lock_guard guard(handOver.lock);
  handOver.cycles.push_back(std::move(packed));
  handOver.pending.store(true, std::memory_order_release);
}

void KeepServed(std::uint8_t cycle, std::vector<AsyncHandlers::PlayerEntry> players) {
  ServedBlobs& blobs = TheCycles().served;
  blobs.players[cycle] = std::move(players);
  blobs.open.push_back(cycle);
}

// A new cycle of this number replaces the blob.
void ForgetServed(std::uint8_t cycle) {
  ServedBlobs& blobs = TheCycles().served;
  std::erase(blobs.open, cycle);
  blobs.players[cycle].clear();
}

bool LoadedOrGone(const AsyncHandlers::PlayerEntry& entry) {
  return !StillThere(entry) || entry.player->IsReady();
}

// Empties the slot of each cycle whose players have all loaded the world or
// left. The packing worker empties it, in turn with the blobs it stores, so
// a later cycle of the same number, packed after this, keeps its own blob.
void ReleaseLoadedBlobs() {
  ServedBlobs& blobs = TheCycles().served;
  std::erase_if(blobs.open, [&](std::uint8_t cycle) {
    std::vector<AsyncHandlers::PlayerEntry>& players = blobs.players[cycle];
    if (!std::all_of(players.begin(), players.end(), LoadedOrGone)) return false;
    try {
      PackingPool().Post([cycle] { server::ResourceTransfer::GetInstance()->ClearHandshake(cycle); });
    } catch (const std::exception&) {
      return false;  // tried again next time
    }
    players.clear();
    return true;
  });
}

void SendHeader(PackedCycle& packed) {
  std::size_t count = 0;
  for (const AsyncHandlers::PlayerEntry& entry : packed.players) count += StillThere(entry) ? 1 : 0;
  if (count == 0) {
    FreePart(packed.header);
    return;
  }
  std::uint16_t* ids = TakeIdList(count);
  std::size_t n = 0;
  for (const AsyncHandlers::PlayerEntry& entry : packed.players)
    if (StillThere(entry)) ids[n++] = entry.id;
  server::OutgoingPacketInfo* record = server::AllocateOutgoingPacket();
  // The bytes are lent to the record's stream, which frees them once sent.
  record->rawPayload = packed.header.bytes;
  record->rawLength = packed.header.length;
  record->rawCopy = 0;
  packed.header = {};
  DeliverToIdList(*record, ids, n, HIGH_PRIORITY, RELIABLE);
}

}  // namespace

HandshakeBlob PackHandshakeBlob(std::span<const SnapshotPart, kJoinSnapshotKinds> parts, const Key& key) {
  std::uint64_t total = 4 + 4 * kJoinSnapshotKinds;
  for (const SnapshotPart& part : parts) total += part.length;
  if (total > 0xFFFFFFFFu) return {};
  const auto containerSize = static_cast<std::uint32_t>(total);
  const std::size_t bound = ZSTD_compressBound(containerSize);
  const std::size_t rounded = (bound + 15) & ~std::size_t{15};

  std::unique_ptr<std::uint8_t, decltype(&std::free)> container(static_cast<std::uint8_t*>(std::malloc(rounded)),
                                                                 &std::free);
  std::unique_ptr<std::uint8_t, decltype(&std::free)> compressed(static_cast<std::uint8_t*>(std::malloc(rounded)),
                                                                  &std::free);
  if (!container || !compressed) return {};

  std::uint8_t* at = container.get();
  const auto put32 = [](std::uint8_t* to, std::uint32_t value) { std::memcpy(to, &value, sizeof value); };
  put32(at, containerSize);
  at += 4;
  for (const SnapshotPart& part : parts) {
    put32(at, part.length);
    at += 4;
    if (part.length > 0) std::memcpy(at, part.bytes, part.length);
    at += part.length;
  }

  const std::size_t frame = ZSTD_compress(compressed.get() + 4, bound - 4, container.get() + 4, containerSize - 4,
                                          ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(frame)) return {};
  put32(compressed.get(), containerSize);
  const std::size_t length = (frame + 19) & ~std::size_t{15};
  std::memset(compressed.get() + 4 + frame, 0, length - 4 - frame);
  server::ResourceTransfer::EncryptChunk(compressed.get(), container.get(), length, key, 0);
  return {container.release(), static_cast<std::uint32_t>(length)};
}

namespace AsyncHandlers {

void Pulse() {
  ReleaseLoadedBlobs();
  if (waitingPlayers.empty()) return;
  Cycles& c = TheCycles();
  c.random->GenerateBlock(c.key.data(), c.key.size());
  c.cycle = NextJoinCycle(c.cycle);
  for (SnapshotPart& part : c.parts) part = {};

  bool failed = false;
  {
    WaitingPlayersOut out(waitingPlayers);  // back in after the executor has waited
    thread::Executor executor(server::GetFlushPool());
    for (std::size_t index = 0; index < kParts; ++index) executor.Post(&WritePart, index, std::ref(c));
    executor.Wait(kJoinSnapshotWaitId);
    failed = executor.FirstError() != nullptr;
  }
  // A part that failed sends nothing this cycle: its players wait for the
  // next one, and no older copy of that part is used.
  if (failed) {
    for (SnapshotPart& part : c.parts) FreePart(part);
    return;
  }

  SnapshotPart& header = c.parts[0];
  std::uint8_t* digests = header.bytes + header.length - kDigestBytes;
  for (std::size_t i = 0; i < kJoinSnapshotKinds; ++i) std::memcpy(digests + 8 * i, &c.digests[i], 8);

  std::array<SnapshotPart, kJoinSnapshotKinds> kinds;
  std::copy(c.parts.begin() + 1, c.parts.end(), kinds.begin());
  try {
    PackedCycle packed{header, waitingPlayers, false, c.cycle};
    ForgetServed(c.cycle);
    PackingPool().Enqueue(&Pack, c.cycle, kinds, c.key, std::move(packed));
  } catch (const std::exception&) {
    for (SnapshotPart& part : c.parts) FreePart(part);
    return;
  }
  c.parts = {};
  waitingPlayers.clear();
}

void SendStoredJoinHeaders() {
  HandOver& handOver = TheHandOver();
  if (!handOver.pending.load(std::memory_order_acquire)) return;
  std::vector<PackedCycle> ready;
  {
    std::lock_guard guard(handOver.lock);
    ready.swap(handOver.cycles);
    handOver.pending.store(false, std::memory_order_relaxed);
  }
  for (PackedCycle& packed : ready) {
    if (packed.stored) {
      SendHeader(packed);
      KeepServed(packed.cycle, std::move(packed.players));
      continue;
    }
    // No blob: the players who are still there wait for the next cycle.
    FreePart(packed.header);
    for (const PlayerEntry& entry : packed.players)
      if (StillThere(entry)) waitingPlayers.push_back(entry);
  }
}

void WaitForJoinPacking() { PackingPool().WaitIdle(); }

}  // namespace AsyncHandlers

}  // namespace qor
