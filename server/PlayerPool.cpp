/*
 * Sends chat lines, client events and native calls to players, either to the whole server or to a
 * chosen group. Group methods first run a Select method, which fills the shared scratch_ list with
 * player ids, and pass the resulting span to SendToIds. Whole-server methods go through SendToAll,
 * which adds to a batch. Methods that take an event name hash it and continue in their CallHash
 * counterpart. Because selections share scratch_, which no lock guards, a span must be used up
 * before the next selection. The two TriggerClientEvent functions avoid this state and hand a
 * stream of their own to the given peer.
 */
#include "server/PlayerPool.h"

#include <atomic>

#include "raknet/RakPeer.h"
#include "server/ServerConfig.h"
#include "server/common/NameHash.h"
#include "server/world/ClientCalls.h"
#include "server/world/EntityMessage.h"
#include "server/world/TriggerCompression.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

constexpr std::uint16_t kDefaultMaxPlayers = 100;

// One message for a group of ids, encoded once; nothing when the group is
// empty.
template <class WritePayload>
void SendToIds(std::span<const std::uint16_t> ids, GameMessageId id, PacketReliability reliability, bool compress,
               WritePayload&& write) {
  if (ids.empty()) return;
  server::OutgoingPacketInfo& record = BeginDirectMessage(id);
  write(*record.stream);
  // Compression works on what is already in the stream, so it has to follow the payload. Client
  // events ask for it, chat and natives do not.
  if (compress) CompressTriggerMessage(*record.stream);
  DeliverToIds(record, ids, MEDIUM_PRIORITY, reliability);
}

// One batchable message for every player.
template <class WritePayload>
void SendToAll(GameMessageId id, bool compress, WritePayload&& write) {
  server::OutgoingPacketInfo& record = BeginBatchedMessage(id);
  RakNet::BitStream& out = *record.stream;
  // An open batch holds earlier messages before this one.
  const RakNet::BitSize_t start = out.GetNumberOfBitsUsed() - kGameMessageHeaderBytes * 8;
  // `start` has to be taken before this write: so far only the new message's header has been
  // added, so stepping back by the header's bits lands on the first bit of this message.
  write(out);
  if (compress) CompressTriggerMessage(out, start);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

// The writer keeps a reference to `text`, so the string must outlive it. The senders run the
// writer before they return, which satisfies this.
auto TextWriter(const std::string& text) {
  return [&text](RakNet::BitStream& out) { WriteWireText(out, text); };
}

// Copies the pointer, not the arguments behind it: the array must stay valid until the writer has
// run. The capture is by value because the parameters themselves are gone once this returns.
auto CallWriter(std::uint64_t hash, const zavo::arg_t* args, int count) {
  return [=](RakNet::BitStream& out) { WriteCallPayload(out, hash, args, count); };
}

// Writes the header itself because the direct senders start from a bare stream, not from a record
// that a Begin function prepared. The payload stays uncompressed on this path.
void WriteClientEvent(RakNet::BitStream& out, std::uint64_t eventHash, const zavo::arg_t* args, int count) {
  out.WriteGameMessageHeader(GameMessageId::TriggerClientEvent);
  WriteCallPayload(out, eventHash, args, count);
}

}  // namespace

// Creates all slots up front instead of reserving them: the selections write by index and take
// size() as their limit.
PlayerPool::PlayerPool(std::uint16_t maxPlayers) : scratch_(maxPlayers) {}

// --- group selection ---

std::span<const std::uint16_t> PlayerPool::SelectInRange(const _vector3<float>& position, float range,
                                                         std::uint32_t dimension) {
  // Squared once so that the distance test needs no square root: a range of 50 is compared as
  // 2500.
  const float rangeSquared = range * range;
  std::size_t n = 0;
  for (Entity* player : Registry().Live()) {
    // Checked before the write, so the index stays in bounds. With 100 slots, the ids fill 0 to 99
    // and the walk ends at n == 100, leaving out any further matches.
    if (n == scratch_.size()) break;
    // The dimension test comes first, so a player who fails it never has a position computed.
    if (InQueryDimension(dimension, player->GetDimension()) &&
        IsWithinRange(position, rangeSquared, player->GetEffectivePosition()))
      scratch_[n++] = player->GetId();
  }
  return {scratch_.data(), n};
}

std::span<const std::uint16_t> PlayerPool::SelectInDimension(std::uint32_t dimension) {
  std::size_t n = 0;
  for (Entity* player : Registry().Live()) {
    if (n == scratch_.size()) break;
    // Plain equality here, whereas SelectInRange leaves the decision to InQueryDimension.
    if (player->GetDimension() == dimension) scratch_[n++] = player->GetId();
  }
  return {scratch_.data(), n};
}

std::span<const std::uint16_t> PlayerPool::SelectList(const std::vector<zavo::IPlayer*>& players) {
  std::size_t n = 0;
  for (zavo::IPlayer* player : players) {
    if (n == scratch_.size()) break;
    // A null entry takes no slot, but duplicates are kept: players with ids 4, null, 4 give the
    // list 4, 4.
    if (player != nullptr) scratch_[n++] = player->GetId();
  }
  return {scratch_.data(), n};
}

// --- chat ---

void PlayerPool::Broadcast(const std::string& text) {
  SendToAll(GameMessageId::OutputChatBox, false, TextWriter(text));
}

void PlayerPool::BroadcastInRange(const std::string& text, const _vector3<float>& position, float range,
                                  std::uint32_t dimension) {
  // The selection finishes before SendToIds starts, and its span into scratch_ is consumed before
  // this method returns.
  SendToIds(SelectInRange(position, range, dimension), GameMessageId::OutputChatBox, RELIABLE, false,
            TextWriter(text));
}

void PlayerPool::BroadcastInDimension(const std::string& text, std::uint32_t dimension) {
  SendToIds(SelectInDimension(dimension), GameMessageId::OutputChatBox, RELIABLE, false, TextWriter(text));
}

// --- client events ---

void PlayerPool::Call(const std::string& eventName, const zavo::arg_t* args, int count) {
  // Only the hash goes on to the payload writer, so the name itself is not sent.
  CallHash(NameHashRt(eventName), args, count);
}

void PlayerPool::CallInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                             const std::string& eventName, const zavo::arg_t* args, int count) {
  CallHashInRange(position, range, dimension, NameHashRt(eventName), args, count);
}

void PlayerPool::CallInDimension(std::uint32_t dimension, const std::string& eventName, const zavo::arg_t* args,
                                 int count) {
  CallHashInDimension(dimension, NameHashRt(eventName), args, count);
}

void PlayerPool::CallFor(const std::vector<zavo::IPlayer*>& players, const std::string& eventName, bool reliable,
                         const zavo::arg_t* args, int count) {
  CallHashFor(players, NameHashRt(eventName), reliable, args, count);
}

void PlayerPool::CallHash(std::uint64_t eventHash, const zavo::arg_t* args, int count) {
  SendToAll(GameMessageId::TriggerClientEvent, true, CallWriter(eventHash, args, count));
}

void PlayerPool::CallHashInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                                 std::uint64_t eventHash, const zavo::arg_t* args, int count) {
  SendToIds(SelectInRange(position, range, dimension), GameMessageId::TriggerClientEvent, RELIABLE, true,
            CallWriter(eventHash, args, count));
}

void PlayerPool::CallHashInDimension(std::uint32_t dimension, std::uint64_t eventHash, const zavo::arg_t* args,
                                     int count) {
  SendToIds(SelectInDimension(dimension), GameMessageId::TriggerClientEvent, RELIABLE, true,
            CallWriter(eventHash, args, count));
}

void PlayerPool::CallHashFor(const std::vector<zavo::IPlayer*>& players, std::uint64_t eventHash, bool reliable,
                             const zavo::arg_t* args, int count) {
  // The one group send whose caller picks the reliability: with UNRELIABLE, a lost packet is not
  // sent again.
  SendToIds(SelectList(players), GameMessageId::TriggerClientEvent, reliable ? RELIABLE : UNRELIABLE, true,
            CallWriter(eventHash, args, count));
}

// --- natives ---

void PlayerPool::Invoke(std::uint64_t nativeHash, const zavo::arg_t* args, int count) {
  // Natives use the same payload writer as events. The message id is what tells them apart.
  SendToAll(GameMessageId::InvokeNative, false, CallWriter(nativeHash, args, count));
}

void PlayerPool::InvokeInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                               std::uint64_t nativeHash, const zavo::arg_t* args, int count) {
  SendToIds(SelectInRange(position, range, dimension), GameMessageId::InvokeNative, RELIABLE, false,
            CallWriter(nativeHash, args, count));
}

void PlayerPool::InvokeInDimension(std::uint32_t dimension, std::uint64_t nativeHash, const zavo::arg_t* args,
                                   int count) {
  SendToIds(SelectInDimension(dimension), GameMessageId::InvokeNative, RELIABLE, false,
            CallWriter(nativeHash, args, count));
}

void PlayerPool::InvokeFor(const std::vector<zavo::IPlayer*>& players, std::uint64_t nativeHash,
                           const zavo::arg_t* args, int count) {
  SendToIds(SelectList(players), GameMessageId::InvokeNative, RELIABLE, false, CallWriter(nativeHash, args, count));
}

// --- process-wide objects ---

PlayerPool& GetPlayerPoolObject() {
  // The lambda runs once, on the first call, so the limit is fixed from then on. Without a
  // configuration at that moment, the pool keeps the default of 100.
  static PlayerPool pool([] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr ? config->GetMaxPlayers() : kDefaultMaxPlayers;
  }());
  return pool;
}

zavo::IPlayerPool& GetPlayerPool() { return GetPlayerPoolObject(); }

namespace {
std::atomic<RakNet::RakPeer*> g_directSendPeer{nullptr};
}  // namespace

// The release store pairs with the acquire load in GetDirectSendPeer: a thread that sees the
// pointer also sees everything written before it was published. The pointer does not own the peer.
void SetDirectSendPeer(RakNet::RakPeer* peer) noexcept { g_directSendPeer.store(peer, std::memory_order_release); }

// Test the result for null before use, since the direct senders take a reference.
RakNet::RakPeer* GetDirectSendPeer() noexcept { return g_directSendPeer.load(std::memory_order_acquire); }

void TriggerClientEventForAll(RakNet::RakPeer& peer, std::uint64_t eventHash, const zavo::arg_t* args, int count) {
  RakNet::BitStream out;
  WriteClientEvent(out, eventHash, args, count);
  // For a broadcast, RakNet reads the address as the system to leave out. The unassigned address
  // leaves out nobody.
  peer.Send(&out, MEDIUM_PRIORITY, RELIABLE, 0, RakNet::AddressOrGUID(RakNet::UNASSIGNED_SYSTEM_ADDRESS), true);
}

void TriggerClientEventForPlayer(RakNet::RakPeer& peer, std::uint64_t eventHash, std::uint16_t playerId,
                                 const zavo::arg_t* args, int count) {
  RakNet::BitStream out;
  WriteClientEvent(out, eventHash, args, count);
  // The player id serves as the connection index, and with broadcast off the GUID names the
  // recipient.
  peer.Send(&out, MEDIUM_PRIORITY, RELIABLE, 0, RakNet::AddressOrGUID(peer.GetGUIDFromIndex(playerId)), false);
}

}  // namespace qor
