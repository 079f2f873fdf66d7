#pragma once
// The players a script names as the target of a message (blip routes,
// showing and hiding checkpoints and markers): an Array is a list of
// players, any other object one player, and, where the member allows it,
// null is every player; anything else is nobody. A list that is empty or has
// maxplayers entries or more reaches nobody. This is the scripts' rule, not
// the plug-ins' (PlayerList.h), where an empty list means everyone.

#include <v8.h>

#include <cstdint>
#include <vector>

#include "server/scripting/ScriptMembers.h"

namespace qor {
class Player;
}
namespace server {
struct OutgoingPacketInfo;
}

namespace js {

struct ScriptTarget {
  enum class Kind : std::uint8_t { Nobody, Everyone, One, List };
  Kind kind = Kind::Nobody;
  qor::Player* player = nullptr;       // Kind::One
  std::vector<qor::Player*> players;   // Kind::List, in Array order

  bool ReachesNobody() const { return kind == Kind::Nobody || (kind == Kind::List && players.empty()); }
};

// Reads the target; a player object or an object element of the Array that
// is not a live player fails with the expiry text.
ScriptTarget ReadScriptTarget(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                              bool nullIsEveryone);
// After later conversions ran script code: every player must still be live.
void RecheckScriptTarget(ScriptTarget& target, v8::Local<v8::Value> value);
// The receiver and the target (the call's first argument) again after
// conversions that may have run script code (`untied`: UnbindCount() before
// them): either may have been destroyed or have left meanwhile.
template <class Self>
Self& ReceiverAndTargetAgain(Self& self, std::uint64_t untied, const v8::FunctionCallbackInfo<v8::Value>& info,
                             ScriptTarget& target) {
  if (UnbindCount() == untied) return self;
  Self& again = ReceiverAgain(self, untied, info);
  RecheckScriptTarget(target, info[0]);
  return again;
}
// Addresses a record to the target (MEDIUM_PRIORITY, RELIABLE, channel 0):
// every player, the one player's address, or the listed ids in the send
// buffer ring; a list without players marks it dropped.
void DeliverToScriptTarget(server::OutgoingPacketInfo& record, const ScriptTarget& target);

}  // namespace js
