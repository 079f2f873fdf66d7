#include "server/world/ClientCalls.h"

#include "raknet/BitStream.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"

namespace qor {

void WriteCallPayload(RakNet::BitStream& out, std::uint64_t hash, const zavo::arg_t* args, int count) {
  out.Write(hash);
  WriteArguments(out, args, count);
}

void ProcedureExpiry::Pulse(std::uint64_t now) {
  if (now < nextCheck_) return;
  nextCheck_ = now + kInterval;
  const bool even = evenHalf_;
  evenHalf_ = !evenHalf_;
  const EntityRegistry<Player>& players = EntityRegistry<Player>::Get();
  // The count is read on every step: a rejection handler may add or remove
  // players (the last one then takes the freed position).
  for (std::size_t position = even ? 0 : 1; position < players.Count(); position += 2)
    players.LiveAt(static_cast<std::uint16_t>(position))->ExpirePendingProcs(now);
}

void ExpirePendingProcedures(std::uint64_t now) {
  static ProcedureExpiry expiry;
  expiry.Pulse(now);
}

}  // namespace qor
