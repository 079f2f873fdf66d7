// Chat, notifications, code evaluation, client events, natives and procedure
// calls to one player's client, and the calls it has not answered yet.

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/MainLoop.h"
#include "server/PluginManager.h"
#include "server/common/NameHash.h"
#include "server/network/SendQueues.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/EntityMessage.h"
#include "server/world/Player.h"
#include "server/world/ClientCalls.h"
#include "server/world/RecipientList.h"
#include "server/world/StreamTables.h"
#include "server/world/TriggerCompression.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

// Added to g_currentTime when a call is registered. A call made at 50000 gets the deadline 60000,
// and because ExpirePendingProcs compares with a strict less-than, it still survives a pass at
// 60000 and is rejected at 60001.
constexpr std::uint64_t kProcedureTimeoutMs = 10000;

// Handed to the plugin manager as a plain byte, so handlers can tell a missed deadline from a
// cancellation.
enum RejectReason : std::uint8_t { kTimedOut = 0, kCancelled = 1 };

PacketReliability ReliabilityOf(bool reliable) { return reliable ? RELIABLE : UNRELIABLE; }

void SendText(const Player& player, GameMessageId id, std::string_view text) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(id);
  WriteWireText(*record.stream, text);
  player.DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

// The calls taken out of the list are rejected after it is consistent again,
// so a handler may call, cancel or answer procedures of the same player.
void Reject(Player& player, const std::vector<PendingProcedure>& calls, std::uint8_t reason) {
  if (calls.empty()) return;
  PluginManager* manager = PluginManager::GetInstance();
  for (const PendingProcedure& call : calls) manager->OnRejectRpc(&player, call.procedureHash, call.callId, reason);
}

// Moves the entries that match out of `list`, keeping both in order.
template <class Match>
std::vector<PendingProcedure> TakeMatching(std::vector<PendingProcedure>& list, Match&& match) {
  // `kept` trails `it` and marks where the next surviving entry goes. With call ids 1, 2, 3 and a
  // match on 2, entry 3 is copied over entry 2, the erase cuts the tail, and the result is 1, 3 in
  // the list and 2 in `taken`.
  std::vector<PendingProcedure> taken;
  auto kept = list.begin();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (match(*it)) {
      taken.push_back(*it);
    } else {
      *kept++ = *it;
    }
  }
  list.erase(kept, list.end());
  return taken;
}

}  // namespace

// One counter serves the calls to all players, so an id is not reused until the 32-bit range has
// gone round. The first id is 1; 2147483647 is followed by -2147483648, so callers must not treat
// a negative id as an error. The increment is not atomic.
std::int32_t NextProcCallId() {
  static std::int32_t counter = 0;
  // Wraps like the client's signed id instead of overflowing.
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1);
  return counter;
}

void Player::OutputChatBox(const std::string& text) { SendText(*this, GameMessageId::OutputChatBox, text); }

void Player::Notify(const std::string& text) { SendText(*this, GameMessageId::Notify, text); }

void Player::Eval(const std::string& code) { SendText(*this, GameMessageId::Eval, code); }

void Player::Call(const std::string& eventName, const zavo::arg_t* args, int count, bool reliable) {
  CallHash(NameHashRt(eventName), args, count, reliable);
}

void Player::CallHash(std::uint64_t eventHash, const zavo::arg_t* args, int count, bool reliable) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::TriggerClientEvent);
  WriteCallPayload(*record.stream, eventHash, args, count);
  // Has to follow the payload, since it works on what the stream already holds.
  CompressTriggerMessage(*record.stream);
  DeliverToSelf(record, MEDIUM_PRIORITY, ReliabilityOf(reliable));
}

void Player::CallToStreamed(bool includeSelf, const std::string& eventName, const zavo::arg_t* args, int count,
                            bool reliable) {
  CallToStreamedHash(includeSelf, NameHashRt(eventName), args, count, reliable);
}

void Player::CallToStreamedHash(bool includeSelf, std::uint64_t eventHash, const zavo::arg_t* args, int count,
                                bool reliable) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::TriggerClientEvent);
  WriteCallPayload(*record.stream, eventHash, args, count);
  CompressTriggerMessage(*record.stream);
  DeliverToStreamed(record, includeSelf, ReliabilityOf(reliable));
}

// Sends one record to everybody in this player's streaming row, and to the player too if asked. A
// missing row counts as empty. With three streamed players and includeSelf, four ids are taken and
// the player's own goes to ids[3].
void Player::DeliverToStreamed(server::OutgoingPacketInfo& record, bool includeSelf, PacketReliability reliability) {
  const std::size_t streamed = streamRow_ != nullptr ? streamRow_->players.size() : 0;
  // Nobody else is in range, so the record goes straight to the player and no id list is taken.
  if (streamed == 0 && includeSelf) {
    DeliverToSelf(record, MEDIUM_PRIORITY, reliability);
    return;
  }
  // A copy: the streaming pass may change the list before the flush.
  const std::size_t count = streamed + (includeSelf ? 1 : 0);
  std::uint16_t* ids = count != 0 ? TakeIdList(count) : nullptr;
  // The check also protects the dereference, because streamRow_ may be null when the count is
  // zero.
  if (streamed != 0) std::memcpy(ids, streamRow_->players.data(), streamed * sizeof(std::uint16_t));
  if (includeSelf) ids[streamed] = id_;
  DeliverToIdList(record, ids, count, MEDIUM_PRIORITY, reliability);
}

// Uses the same payload writer as events, but the stream is not passed through
// CompressTriggerMessage and delivery is reliable.
void Player::Invoke(std::uint64_t nativeHash, const zavo::arg_t* args, int count) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::InvokeNative);
  WriteCallPayload(*record.stream, nativeHash, args, count);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

std::int32_t Player::CallProc(const std::string& procedureName, const zavo::arg_t* args, int count) {
  return CallProcHash(NameHashRt(procedureName), args, count);
}

std::int32_t Player::CallProcHash(std::uint64_t procedureHash, const zavo::arg_t* args, int count) {
  const std::int32_t callId = NextProcCallId();
  // Registered before the message is queued, so the entry is there for any answer. The returned id
  // is what RemovePendingProc and the reject handler identify the call by.
  AddPendingProc(procedureHash, callId);
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::CallProcedure);
  RakNet::BitStream& out = *record.stream;
  out.Write(procedureHash);
  out.Write(callId);
  WriteArguments(out, args, count);
  CompressTriggerMessage(out);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  return callId;
}

void Player::AddPendingProc(std::uint64_t procedureHash, std::int32_t callId) {
  pendingProcedures_.push_back({procedureHash, g_currentTime + kProcedureTimeoutMs, callId});
}

// Answers a call the client made, so pendingProcedures_ is not touched. After the call id comes a
// status byte: 2 with a value following, 1 for no value, and 0 from RejectProc. The procedure hash
// is not sent.
void Player::ReplyProc(std::uint64_t, std::int32_t callId, const zavo::arg_t* value) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::ProcedureResult);
  RakNet::BitStream& out = *record.stream;
  out.Write(callId);
  if (value != nullptr) {
    out.Write(std::uint8_t{2});
    WriteArgument(out, *value);
  } else {
    out.Write(std::uint8_t{1});
  }
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::RejectProc(std::uint64_t, std::int32_t callId) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::ProcedureResult);
  record.stream->Write(callId);
  record.stream->Write(std::uint8_t{0});
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::CancelAllPendingProcs() {
  std::vector<PendingProcedure> calls;
  // Empties the member before any handler runs: a call that a handler starts lands in the new list
  // and is not cancelled by this pass.
  calls.swap(pendingProcedures_);
  Reject(*this, calls, kCancelled);
}

// Cancels every waiting call of this procedure, not just the newest; calls of other procedures
// keep their order.
void Player::CancelPendingProc(std::uint64_t procedureHash) {
  Reject(*this,
         TakeMatching(pendingProcedures_, [&](const PendingProcedure& c) { return c.procedureHash == procedureHash; }),
         kCancelled);
}

bool Player::HasAnyPendingProc() const { return !pendingProcedures_.empty(); }

bool Player::HasPendingProc(std::uint64_t procedureHash) const {
  return std::any_of(pendingProcedures_.begin(), pendingProcedures_.end(),
                     [&](const PendingProcedure& c) { return c.procedureHash == procedureHash; });
}

// Drops the entry without informing the plugin manager. False means no such call is waiting, for
// instance because it has already expired or been cancelled.
bool Player::RemovePendingProc(std::int32_t callId) {
  const std::size_t before = pendingProcedures_.size();
  std::erase_if(pendingProcedures_, [&](const PendingProcedure& c) { return c.callId == callId; });
  return pendingProcedures_.size() != before;
}

// Checks each entry rather than stopping at the first live one, and takes the expired ones out
// before their handlers run.
void Player::ExpirePendingProcs(std::uint64_t now) {
  if (pendingProcedures_.empty()) return;
  Reject(*this, TakeMatching(pendingProcedures_, [&](const PendingProcedure& c) { return c.deadline < now; }),
         kTimedOut);
}

}  // namespace qor
