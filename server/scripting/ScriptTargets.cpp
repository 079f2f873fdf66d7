/*
 * Turns a script value into a set of receiving players and later sends one packet record to that
 * set. Reading settles the kind of target once. The recheck, meant for after script code may have
 * run, looks the players up again and leaves the kind as it was. Delivery picks its route by kind,
 * and a target of nobody has to go through it as well, because that is where the record is
 * dropped.
 */
#include "server/scripting/ScriptTargets.h"

#include "server/ServerConfig.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/EntityMessage.h"
#include "server/world/Player.h"
#include "server/world/RecipientList.h"

namespace js {

namespace {

// maxplayers before a configuration is loaded (its default).
constexpr std::size_t kDefaultMaxPlayers = 100;

std::size_t MaxPlayers() {
  const qor::ServerConfig* config = qor::GetServerConfig();
  return config != nullptr ? config->GetMaxPlayers() : kDefaultMaxPlayers;
}

using PlayerListArg = member_detail::Arg<const std::vector<qor::Player*>&>;

}  // namespace

ScriptTarget ReadScriptTarget(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                              bool nullIsEveryone) {
  ScriptTarget target;
  if (value->IsNull()) {
    if (nullIsEveryone) target.kind = ScriptTarget::Kind::Everyone;
  } else if (value->IsArray()) {
    // Converted first, so a bad element fails even when the list is too long.
    target.players = ToPlayerList(isolate, context, value);
    const std::uint32_t length = value.As<v8::Array>()->Length();
    // The length counts raw entries, including the non-objects that ToPlayerList skips, so [1, 2]
    // becomes a List without players. With maxplayers 100, 99 entries make a List and 100 leave
    // Nobody.
    if (length != 0 && length < MaxPlayers()) target.kind = ScriptTarget::Kind::List;
  } else if (value->IsObject()) {
    target.player = static_cast<qor::Player*>(&Unwrap(ScriptClass::Player, value));
    target.kind = ScriptTarget::Kind::One;
  }
  return target;
}

void RecheckScriptTarget(ScriptTarget& target, v8::Local<v8::Value> value) {
  if (target.kind == ScriptTarget::Kind::One) {
    target.player = static_cast<qor::Player*>(&Unwrap(ScriptClass::Player, value));
  } else if (value->IsArray()) {
    // The test is on the value and not the kind, so an Array turned down for its length is
    // refreshed too.
    PlayerListArg::Refresh(target.players, value);
  }
}

void DeliverToScriptTarget(server::OutgoingPacketInfo& record, const ScriptTarget& target) {
  switch (target.kind) {
    case ScriptTarget::Kind::Everyone:
      qor::DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
      return;
    case ScriptTarget::Kind::One:
      target.player->DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
      return;
    case ScriptTarget::Kind::List: {
      const std::size_t count = target.players.size();
      // Without players no ids are taken, and the call below gets a null pointer with count 0.
      std::uint16_t* ids = count != 0 ? qor::TakeIdList(count) : nullptr;
      for (std::size_t i = 0; i < count; ++i) ids[i] = target.players[i]->GetId();
      qor::DeliverToIdList(record, ids, count, MEDIUM_PRIORITY, RELIABLE);
      return;
    }
    case ScriptTarget::Kind::Nobody:
      record.Drop();
      return;
  }
}

}  // namespace js
