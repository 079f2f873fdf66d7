// The members of `_players` that reach many players at once: chat text to
// everybody, to the players near a point or of one dimension; client events
// to everybody, to a list, near a point, near a point in a dimension or in a
// dimension, reliably or not; and the rescan of the client packages.
//
// A client event's name hash, count, codes and scalar values come from the
// shared buffer, copied before any script value is converted (a toString may
// rewrite the buffer); a count outside 0-65535 or a layout beyond the buffer
// fails with an Error and sends nothing. The message is written aside first
// and queued only when every argument converted, so script code run by a
// conversion never meets a half-written record. Dimensions are compared
// exactly here: -1 selects the players whose dimension has all bits set.

#include <span>
#include <string>
#include <vector>

#include "raknet/PacketPriority.h"
#include "server/ServerConfig.h"
#include "server/network/SendQueues.h"
#include "server/resources/ResourceTransfer.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptArguments.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ScriptPoolSupport.h"
#include "server/scripting/ScriptPools.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/EntityMessage.h"
#include "server/world/Player.h"
#include "server/world/TriggerCompression.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::Value;
using Vector = zavo::_vector3<float>;

constexpr char kBadEventCallText[] = "the shared buffer holds no event call that can be sent";

// Which players a selection keeps.
struct Selection {
  bool byDimension = false;
  std::uint32_t dimension = 0;
  bool byRange = false;
  Vector point{};
  float rangeSquared = 0;
};

// The range as a squared float: the square taken in double, then rounded.
float SquaredRange(double range) { return static_cast<float>(range * range); }

// The ids of the selected players in live-list order, in a list the next
// selection reuses.
std::span<const std::uint16_t> Select(const Selection& s) {
  static std::vector<std::uint16_t> scratch;
  const auto live = EntityRegistry<Player>::Get().Live();
  if (scratch.size() < live.size()) scratch.resize(live.size());
  std::size_t n = 0;
  for (Entity* player : live) {
    if (s.byDimension && player->GetDimension() != s.dimension) continue;
    if (s.byRange && !(pool::SquaredDistance(s.point, player->GetEffectivePosition()) < s.rangeSquared)) continue;
    scratch[n++] = player->GetId();
  }
  return {scratch.data(), n};
}

// The text of a value (its string form), cut at its first NUL.
std::string TextOf(Isolate* isolate, Local<v8::Context> context, Local<Value> value) {
  const v8::String::Utf8Value bytes(isolate, js::Checked(value->ToString(context)));
  std::string text(*bytes != nullptr ? *bytes : "", static_cast<std::size_t>(bytes.length()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

void SendChatToIds(std::span<const std::uint16_t> ids, const std::string& text) {
  if (ids.empty()) return;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::OutputChatBox);
  WriteWireText(*record.stream, text);
  DeliverToIds(record, ids, MEDIUM_PRIORITY, RELIABLE);
}

std::uint16_t MaxPlayers() {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr ? config->GetMaxPlayers() : 0;
}

void ReloadResources(const FunctionCallbackInfo<Value>& info) {
  js::GuardNative(info.GetIsolate(), [&] {
    const bool notify = info.Length() == 1 && info[0]->IsBoolean() ? info[0]->IsTrue() : true;
    server::ResourceTransfer::GetInstance()->Rescan(notify);
  });
}

void Broadcast(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    if (info.Length() < 1 || !info[0]->IsString()) return;
    const std::string text = TextOf(isolate, isolate->GetCurrentContext(), info[0]);
    server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::OutputChatBox);
    WriteWireText(*record.stream, text);
    DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
  });
}

// (position, range, text) or (position, range, dimension, text).
void BroadcastInRange(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    const int n = info.Length();
    if (!((n == 3 && info[2]->IsString()) || (n == 4 && info[3]->IsString()))) return;
    Local<v8::Context> context = isolate->GetCurrentContext();
    Selection s;
    s.byRange = true;
    s.point = js::ToVector(isolate, context, info[0]);
    s.rangeSquared = SquaredRange(pool::NumberOf(context, info[1]));
    if (n == 4) {
      s.byDimension = true;
      s.dimension = pool::Uint32Of(context, info[2]);
    }
    const std::string text = TextOf(isolate, context, info[n - 1]);
    SendChatToIds(Select(s), text);
  });
}

// (dimension, text).
void BroadcastInDimension(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    if (info.Length() != 2 || !info[1]->IsString()) return;
    Local<v8::Context> context = isolate->GetCurrentContext();
    Selection s;
    s.byDimension = true;
    s.dimension = pool::Uint32Of(context, info[0]);
    const std::string text = TextOf(isolate, context, info[1]);
    SendChatToIds(Select(s), text);
  });
}

enum class Group { All, List, Range, RangeAndDimension, Dimension };

// The call arguments before the event's own values.
constexpr int LeadingArguments(Group g) {
  switch (g) {
    case Group::All: return 0;
    case Group::List: return 1;
    case Group::Range: return 2;
    case Group::RangeAndDimension: return 3;
    case Group::Dimension: return 1;
  }
  return 0;
}

template <Group group, PacketReliability reliability>
void CallGroup(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    constexpr int first = LeadingArguments(group);
    if (info.Length() < first) return;
    Local<v8::Context> context = isolate->GetCurrentContext();

    std::vector<std::uint16_t> listed;
    Selection s;
    if constexpr (group == Group::List) {
      const std::vector<Player*> players = js::ToPlayerList(isolate, context, info[0]);
      if (players.empty() || players.size() >= MaxPlayers()) return;
      listed.reserve(players.size());
      for (const Player* p : players) listed.push_back(p->GetId());
    }
    if constexpr (group == Group::Range || group == Group::RangeAndDimension) {
      s.byRange = true;
      s.point = js::ToVector(isolate, context, info[0]);
      s.rangeSquared = SquaredRange(pool::NumberOf(context, info[1]));
    }
    if constexpr (group == Group::RangeAndDimension) {
      s.byDimension = true;
      s.dimension = pool::Uint32Of(context, info[2]);
    }
    if constexpr (group == Group::Dimension) {
      s.byDimension = true;
      s.dimension = pool::Uint32Of(context, info[0]);
    }

    SharedBufferCall call;
    if (!call.Take()) throw std::runtime_error(kBadEventCallText);
    RakNet::BitStream payload;
    payload.Write(call.Hash());
    payload.Write(static_cast<std::uint16_t>(call.Count()));
    WriteSharedBufferArguments(payload, info, context, call, first);

    if constexpr (group == Group::All) {
      server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::TriggerClientEvent);
      record.stream->WriteBits(payload.GetData(), payload.GetNumberOfBitsUsed(), false);
      // Inside a batch the message stays as it is: compression replaces a
      // record's whole stream.
      if (!server::GetMessageBatch().IsOpen()) CompressTriggerMessage(*record.stream);
      DeliverToAll(record, MEDIUM_PRIORITY, reliability);
    } else {
      const std::span<const std::uint16_t> ids =
          group == Group::List ? std::span<const std::uint16_t>(listed) : Select(s);
      if (ids.empty()) return;
      server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::TriggerClientEvent);
      record.stream->WriteBits(payload.GetData(), payload.GetNumberOfBitsUsed(), false);
      CompressTriggerMessage(*record.stream);
      DeliverToIds(record, ids, MEDIUM_PRIORITY, reliability);
    }
  });
}

}  // namespace

void BindPlayerGroupCalls(Local<v8::Object> pool, node::Environment*, Isolate*) {
  DefinePoolFunction(pool, "reloadResources", ReloadResources);
  DefinePoolFunction(pool, "broadcast", Broadcast);
  DefinePoolFunction(pool, "broadcastInRange", BroadcastInRange);
  DefinePoolFunction(pool, "broadcastInDimension", BroadcastInDimension);
  DefinePoolFunction(pool, "_call", CallGroup<Group::All, RELIABLE>);
  DefinePoolFunction(pool, "_callFor", CallGroup<Group::List, RELIABLE>);
  DefinePoolFunction(pool, "_callInRange", CallGroup<Group::Range, RELIABLE>);
  DefinePoolFunction(pool, "_callInRangeAndDimension", CallGroup<Group::RangeAndDimension, RELIABLE>);
  DefinePoolFunction(pool, "_callInDimension", CallGroup<Group::Dimension, RELIABLE>);
  DefinePoolFunction(pool, "_callUnreliable", CallGroup<Group::All, UNRELIABLE>);
  DefinePoolFunction(pool, "_callForUnreliable", CallGroup<Group::List, UNRELIABLE>);
  DefinePoolFunction(pool, "_callInRangeUnreliable", CallGroup<Group::Range, UNRELIABLE>);
  DefinePoolFunction(pool, "_callInRangeAndDimensionUnreliable", CallGroup<Group::RangeAndDimension, UNRELIABLE>);
  DefinePoolFunction(pool, "_callInDimensionUnreliable", CallGroup<Group::Dimension, UNRELIABLE>);
}

}  // namespace qor
